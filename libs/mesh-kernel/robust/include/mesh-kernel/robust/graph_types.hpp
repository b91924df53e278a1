#pragma once
// Records shared by the phases of the intersection graph build and the later stages of the
// robust Boolean: the result graph, the per-triangle cut records, coplanar pairs, work lists,
// the registry of candidate points and the two split registries. The build owns every record
// except its result and drops them when it returns.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/exact/rational.hpp"
#include "mesh-kernel/robust/exact_points.hpp"
#include "mesh-kernel/types_kernel_mesh.hpp"

namespace ov::kernel::robust {

// One output triangle of the graph. The cyclic order of `v` keeps the source triangle's
// orientation.
struct GraphFace {
  std::uint64_t source = 0;          // index of the input triangle in its operand's soup
  std::array<std::uint32_t, 3> v{};  // point ids
  std::uint8_t operand = 0;          // 0 for P, 1 for Q
  friend bool operator==(const GraphFace&, const GraphFace&) = default;
};

// The exact intersection structure of two soups: cut, re-triangulated faces over one shared
// point list. `points_f64` holds every id's doubles; an id first met as an input corner keeps
// that corner's doubles, which are its exact point, any other the nearest doubles of its exact
// coordinates. `points_rounded` marks (1) the ids of the second kind (empty: none), and only
// those keep a stored exact point: `rounded_exact[k]` is the exact point of `rounded_ids[k]`,
// the ids in increasing order. exact_points() reads every id's exact point.
struct IntersectionGraph {
  std::vector<GraphFace> faces;
  std::vector<std::array<double, 3>> points_f64;
  std::vector<std::uint8_t> points_rounded;
  std::vector<std::uint32_t> rounded_ids;
  std::vector<ExactPoint3> rounded_exact;

  std::size_t point_count() const { return points_f64.size(); }
  ExactPointsView exact_points() const {
    return {points_f64, points_rounded, rounded_ids, rounded_exact};
  }
};

// Axis-aligned box of one triangle: minimum x, y, z then maximum x, y, z (a NaN operand is
// ignored by the minimum and maximum).
struct TriangleBox {
  std::array<double, 3> min{};
  std::array<double, 3> max{};
  static TriangleBox of(const Triangle9& t);
};

// A cut point or segment of one triangle, tagged with the cut that made it.
struct CutPoint {
  ExactPoint3 point;
  std::uint64_t tag = 0;
};
struct CutSegment {
  ExactPoint3 start;
  ExactPoint3 end;
  std::uint64_t tag = 0;
};

// The cuts of one triangle; entries are only appended, never changed or reordered.
struct FaceCuts {
  std::vector<CutPoint> points;
  std::vector<CutSegment> segments;
  bool empty() const { return points.empty() && segments.empty(); }
};

// A coplanar P–Q pair with its convex overlap polygon (three or more corners).
struct CoplanarPair {
  std::uint64_t p_face = 0;
  std::uint64_t q_face = 0;
  std::vector<ExactPoint3> polygon;
};

// The mesh an operand's soup was made from (soup::triangles_of): corner c of soup triangle t is
// vertex halfedges[3t + c].start_vert, and the soup holds that vertex's position bit for bit.
// With it the corners that no cut touches are named by vertex, not by their coordinates. Empty
// halfedges: the soup alone.
struct SoupMesh {
  std::span<const Halfedge> halfedges;
  std::span<const Vec3> positions;
  bool empty() const { return halfedges.empty(); }
};

// An entry of a work list: (operand, face). Lists hold all entries of P in ascending face
// order, then all of Q.
struct WorkEntry {
  std::uint64_t operand = 0;
  std::uint64_t face = 0;
  friend bool operator==(const WorkEntry&, const WorkEntry&) = default;
};
using WorkList = std::vector<WorkEntry>;

// Gives each distinct exact point a dense u32 candidate id (0, 1, 2, ... in order of first
// interning). Ids are internal to the build.
class CandidateRegistry {
 public:
  // The id of an equal point already present, or the next id after adding the point.
  std::uint32_t intern(const ExactPoint3& point);
  std::size_t size() const { return ids_.size(); }
  const std::unordered_map<ExactPoint3, std::uint32_t, ExactPointHash>& entries() const {
    return ids_;
  }

 private:
  std::unordered_map<ExactPoint3, std::uint32_t, ExactPointHash> ids_;
};

// The candidate id lists of one operand's cut faces: faces ascending, lists[k] that of
// faces[k]. Only cut faces have one, so the lists cost nothing per uncut face.
struct CandidateLists {
  std::vector<std::uint64_t> faces;
  std::vector<std::vector<std::uint32_t>> lists;
  // The list of `face`, or null when the face has none.
  const std::vector<std::uint32_t>* find(std::uint64_t face) const;
  bool empty() const { return faces.empty(); }
};

// The cut segments of one operand as id pairs: face f's pairs are
// pairs[offsets[f] .. offsets[f + 1]], each face's segments in their cut-record order, start
// and end in the segment's own order.
struct SegmentInstances {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::vector<std::uint64_t> offsets{0};
};

// A triangle edge independent of its direction: both corners' bit patterns (every zero
// coordinate taken as +0.0), the corner with the smaller patterns (x, then y, then z, read as
// unsigned integers) first. Not numeric order for negative coordinates.
struct EdgeKey {
  std::array<std::uint64_t, 6> bits{};
  static EdgeKey of(const Point3d& a, const Point3d& b);
  friend bool operator==(const EdgeKey&, const EdgeKey&) = default;
};
struct EdgeKeyHash {
  std::size_t operator()(const EdgeKey& k) const noexcept;
};

// A segment by its two end ids, the smaller first.
using SegmentKey = std::pair<std::uint32_t, std::uint32_t>;
inline SegmentKey segment_key(std::uint32_t a, std::uint32_t b) {
  return a < b ? SegmentKey{a, b} : SegmentKey{b, a};
}
struct SegmentKeyHash {
  std::size_t operator()(const SegmentKey& k) const noexcept;
};

// A list of ids in order of first arrival, each id once. While filling, repeats are found by
// looking through the list while it is short (most lists hold a few ids, and a set per list
// cost more than the search) and through a hash set once it is longer; finish() drops the set
// and trims the list.
class OrderedIdList {
 public:
  void add(std::uint32_t id) {
    if (ids_.size() < k_searched) {
      if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return;
      ids_.push_back(id);
      if (ids_.size() == k_searched) seen_.insert(ids_.begin(), ids_.end());
      return;
    }
    if (seen_.insert(id).second) ids_.push_back(id);
  }
  void finish() {
    std::unordered_set<std::uint32_t>().swap(seen_);
    ids_.shrink_to_fit();
  }
  const std::vector<std::uint32_t>& ids() const { return ids_; }

 private:
  static constexpr std::size_t k_searched = 16;
  std::vector<std::uint32_t> ids_;
  std::unordered_set<std::uint32_t> seen_;
};

// Candidate ids lying on each triangle edge (one registry per operand), and on each cut
// segment (one registry for both operands).
using EdgeRegistry = std::unordered_map<EdgeKey, OrderedIdList, EdgeKeyHash>;
using SegmentRegistry = std::unordered_map<SegmentKey, OrderedIdList, SegmentKeyHash>;

namespace graph_types {

// The registry's points ordered by id. Every position must be filled; a gap is InternalError
// "ids are dense in 0..len" (intern never leaves one).
std::vector<ExactPoint3> points_by_id(const CandidateRegistry& registry);

}  // namespace graph_types
}  // namespace ov::kernel::robust
