#pragma once
// Which candidate points of a cut face lie on the face's triangle edges and on its cut
// segments, so neighbouring faces split shared edges at the same points and every piece of a
// cut segment ends at the points lying on it. Floating filters discard points clearly off a
// segment; the exact point-on-segment test decides every remaining point, so answers are exact.
//
// The tasks are pure functions of one shared, read-only input and may run concurrently.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/exact/rational.hpp"
#include "mesh-kernel/robust/graph_types.hpp"

namespace ov::kernel::robust {

// A candidate point lying inside a triangle edge.
struct EdgeHit {
  EdgeKey key;
  std::uint32_t point = 0;
  friend bool operator==(const EdgeHit&, const EdgeHit&) = default;
};

// A candidate point lying inside a cut segment instance (its two end ids, smaller first).
struct SegmentHit {
  std::uint32_t lower = 0;
  std::uint32_t higher = 0;
  std::uint32_t point = 0;
  friend bool operator==(const SegmentHit&, const SegmentHit&) = default;
};

// What both hit tasks read (operand 0 is P, 1 is Q); unchanged while a loop runs. The edge task
// needs `triangles`, the segment task `segments`; both need the rest.
struct HitTaskInput {
  std::span<const WorkEntry> work;                      // the faces with a candidate list
  std::array<const CandidateLists*, 2> candidates{};    // the cut faces' candidate ids
  std::array<std::span<const Triangle9>, 2> triangles;  // the soups
  std::array<const SegmentInstances*, 2> segments{};    // cut segments as id pairs
  std::span<const ExactPoint3> points;                  // candidate points by id
  std::span<const Point3d> points_f64;                  // their nearest doubles
};

namespace intersection_graph {

// Whether c lies on the closed segment a–b: padded box, collinearity and range filters on the
// doubles (ca, aa, ba), then graph_geom::point_on_segment on the exact points (ce, ae, be).
// Callers exclude the segment's own ends before asking.
bool on_segment_filtered(const Point3d& ca, const Point3d& aa, const Point3d& ba,
                         const ExactPoint3& ce, const ExactPoint3& ae, const ExactPoint3& be);

// The candidates of face work[n] lying on its edges: edge k = 0, 1, 2 (corner k to k + 1 mod 3)
// in turn, candidates in list order; a candidate exactly equal to one of the edge's corners is
// not a hit. Errors: an operand other than 0 or 1, a face or id outside its list, or a missing
// candidate list ("filtered to Some") are InternalError; so is a non-finite corner
// ("robust engine: coordinate must be finite").
std::vector<EdgeHit> edge_hits_task(const HitTaskInput& input, std::size_t n);

// The candidates of face work[n] lying on its cut segment instances: instances in order,
// candidates in list order; an instance's own end ids are not hits. Errors as edge_hits_task,
// and missing offsets for the face.
std::vector<SegmentHit> segment_hits_task(const HitTaskInput& input, std::size_t n);

}  // namespace intersection_graph
}  // namespace ov::kernel::robust
