#pragma once
// Solid: the kernel's triangle solid with halfedge connectivity, per-face references, a
// relation map, normals and a face box hierarchy. Every kernel operation returns one; a
// failure is an empty solid whose status is not NoError.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <vector>

#include "mesh-kernel/box.hpp"
#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/collider.hpp"
#include "mesh-kernel/import_policy.hpp"
#include "mesh-kernel/measure.hpp"
#include "mesh-kernel/solid_status.hpp"
#include "mesh-kernel/types_kernel_mesh.hpp"
#include "mesh-kernel/vec.hpp"

namespace ov::kernel {

// A once-initialised cell holding one bool: unset, or set for good. Readers on several
// threads see either no value or the one value stored; a second store is ignored.
class OnceBool {
 public:
  OnceBool() = default;
  OnceBool(const OnceBool&) = delete;
  OnceBool& operator=(const OnceBool&) = delete;
  OnceBool(OnceBool&& other) noexcept : state_(other.state_.load(std::memory_order_acquire)) {}
  OnceBool& operator=(OnceBool&& other) noexcept {
    state_.store(other.state_.load(std::memory_order_acquire), std::memory_order_release);
    return *this;
  }

  std::optional<bool> get() const {
    const std::uint8_t s = state_.load(std::memory_order_acquire);
    if (s == kUnset) return std::nullopt;
    return s == kTrue;
  }
  // Stores v unless a value is already stored; returns the value the cell holds afterwards.
  bool set(bool v) const {
    std::uint8_t expected = kUnset;
    const std::uint8_t wanted = v ? kTrue : kFalse;
    if (state_.compare_exchange_strong(expected, wanted, std::memory_order_acq_rel)) return v;
    return expected == kTrue;
  }
  // Back to unset; only for the solid's owner (resets and rebuilt halfedges).
  void reset() { state_.store(kUnset, std::memory_order_release); }

 private:
  static constexpr std::uint8_t kUnset = 0, kFalse = 1, kTrue = 2;
  mutable std::atomic<std::uint8_t> state_{kUnset};
};

// A value record with one owner at a time: it moves between operations and is copied only by
// clone(). It may be read from several threads at once; the only field written through a
// shared reference is the self_intersection cell.
//
// Invariants with status NoError: halfedge.size() is a multiple of 3 and F = size / 3 is the
// face count; tri_ref has F entries; face_normal has F entries or none; for every live
// halfedge h with pair p: p's pair is h, p starts where h ends and ends where h starts.
// Removal is by marking: a removed vertex has x NaN, a removed halfedge a negative start
// vertex; sort::finish compacts.
class Solid {
 public:
  std::vector<Vec3> vert_pos;
  std::vector<Halfedge> halfedge;
  std::vector<double> properties;                       // num_prop values per property vertex
  std::vector<Vec3> vert_normal;                        // one per vertex, or empty
  std::vector<Vec3> face_normal;                        // one per face, or empty
  std::vector<std::array<double, 4>> halfedge_tangent;  // one per halfedge, usually empty
  std::vector<TriRef> tri_ref;                          // one per face
  std::map<std::int32_t, Relation> relations;           // ascending mesh id
  std::int32_t original_id = -1;  // mesh id under which this solid is an original mesh, or -1
  Collider collider;              // over the faces; rebuilt by sort::finish
  Box bbox;                       // box of the live vertex positions
  double epsilon = -1.0;          // merge precision; -1 unset
  double tolerance = -1.0;        // simplification tolerance, >= epsilon once set; -1 unset
  std::uint64_t num_prop = 0;     // properties per property vertex beyond x, y, z
  OnceBool self_intersection;     // cached self-intersection answer, or unset
  bool face_source = false;       // set by composition, read by the robust engine
  bool soup = false;  // welded from non-manifold input; only the robust engine may combine it
  SolidStatus status = SolidStatus::NoError;

  Solid() = default;
  Solid(Solid&&) noexcept = default;
  Solid& operator=(Solid&&) noexcept = default;
  Solid(const Solid&) = delete;  // copies only through clone()
  Solid& operator=(const Solid&) = delete;

  // Every field at its default and the given status.
  static Solid invalid(SolidStatus status);
  // invalid(Cancelled).
  static Solid cancelled() { return invalid(SolidStatus::Cancelled); }
  // invalid(NoError): the empty solid of the Boolean and composition shortcuts.
  static Solid empty() { return invalid(SolidStatus::NoError); }

  // Clears the solid in place: bbox the empty box; positions, halfedges, normals and tangents
  // emptied; tri_ref, relations and collider replaced by empty ones; original_id -1; soup
  // false; self_intersection unset; status set. properties, num_prop, epsilon, tolerance and
  // face_source are kept.
  void reset_with_status(SolidStatus s);

  // A deep copy of every field; the self-intersection answer travels with it when cached.
  Solid clone() const;

  // Success when the soup flag is clear; otherwise the failure value invalid(NotManifold) for
  // the caller to return. Does not inspect the geometry or the status.
  std::expected<void, Solid> require_manifold() const;

  // Gives every relation a fresh mesh id in place: one block of n ids is reserved, the k-th
  // relation in ascending key order gets first + k (wrapping), and every TriRef whose mesh_id
  // was an old key follows it. Nothing happens without relations.
  void reassign_mesh_ids();

  // The connected components (vertices joined by edges), each a finished solid of its own, in
  // the order of their lowest vertex index. A soup-flagged solid gives one NotManifold solid;
  // no vertices gives an empty list (NoError) or one clone (other status); one component gives
  // one clone. Components get the source's tolerance, epsilon -1 and clear flags; a label whose
  // vertices no face uses gives no solid.
  std::vector<Solid> decompose() const;

  // Enclosed volume (Measure::Volume; positive for outward faces) or surface area of the live
  // faces, summed in face order with a compensated sum. Fewer than 3 halfedges: 0.
  double volume_or_area(Measure measure) const;

  // Builds a checked solid from an exchange mesh (see solid_kernel_mesh.hpp for the rules).
  // SoupPolicy::Weld welds non-manifold input into a soup-flagged solid instead of refusing it;
  // SwapPolicy::Skip leaves the degenerate-triangle swap pass out of the clean-up.
  static Solid from_kernel_mesh(const KernelMesh& mesh, SoupPolicy soup, SwapPolicy swaps);

  // Writes the solid out as an exchange mesh (see solid_kernel_mesh.hpp). normal_channel is the
  // index, among the extra properties, of the first of three values holding a normal, or < 0.
  KernelMesh to_kernel_mesh(std::int32_t normal_channel) const;

  // A simplified copy: the edge passes of edge_op::simplify_topology (every vertex counts as
  // new) within `tolerance`, then sort::finish. A tolerance of exactly 0 means the solid's own;
  // a larger one first regroups the coplanar faces with it, a smaller or NaN one changes
  // nothing. The result carries the solid's own tolerance and an unset self-intersection
  // cell. A soup-flagged solid gives invalid(NotManifold); fewer than 3 halfedges a clone.
  Solid simplify(double tolerance) const;

  // Sweeps planar rings along +z; see constructors.hpp.
  static Solid extrude(const Polygons& polygons, double height, std::int32_t divisions,
                       double twist_degrees, double scale_top_x, double scale_top_y);

  // True when the solid has a non-finite vertex coordinate, or two non-degenerate triangles
  // that coincide or meet in a segment or an area (a single point, or an edge or corner they
  // share, does not count). Exact; the answer is computed once and cached in
  // self_intersection (first store wins). A set `cancel` (null: none) seen before the search
  // or between its candidate pairs answers true without caching; a cached answer ignores
  // `cancel`. Splits its candidate pairs over the pool from 4,096 triangles on (the answer is
  // the same on any number of threads); safe to call from several threads at once.
  bool self_intersects(const CancelFlag* cancel = nullptr) const;

  // The Boolean of a and b (see boolean_entry.hpp): the engine is chosen by `engine`
  // (Automatic: the robust engine for soup-flagged or self-intersecting operands, else the
  // fast one); the result's face_source is a's OR b's. cancel null: none.
  static Solid boolean(const Solid& a, const Solid& b, BooleanOp op, BooleanEngine engine,
                       const CancelFlag* cancel = nullptr);

  // The fast floating-point Boolean of a and b, a whole solid or a status saying it would not
  // be one (see boolean_fast.hpp). cancel null: none.
  static Solid boolean_fast(const Solid& a, const Solid& b, BooleanOp op,
                            const CancelFlag* cancel = nullptr);

  // Puts several solids into one without any Boolean (see compose.hpp); works on copies.
  static Solid compose(const std::vector<const Solid*>& solids);
  // The work of compose on the given solids, which are only read.
  static Solid compose_vec(const std::vector<const Solid*>& solids);

  // Face count: halfedge.size() / 3.
  std::size_t num_faces() const { return halfedge.size() / 3; }
};

}  // namespace ov::kernel
