// Edge and segment hit tests of the candidate points of one face.

#include "mesh-kernel/robust/intersection_graph_hits.hpp"

#include <cmath>

#include "detail.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/graph_geom.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust::intersection_graph {
namespace {

// Finds which candidate points of a face lie on its three triangle edges, and which lie on the
// segments recorded for it. Both tasks turn work item n into a face and its id list through
// face_list, then try near_segment on doubles and run the exact test only on points that pass.
// Hits come out grouped by edge or segment, in id-list order within each.
constexpr double k_min_normal = 2.2250738585072014e-308;  // 2^-1022
constexpr double k_filter = 1.7763568394002505e-15;       // 2^-49

struct FaceList {
  std::size_t operand;
  std::uint64_t face;
  // Refers to the list that find returned, not a copy, so it is valid only as long as that list.
  const std::vector<std::uint32_t>& ids;
};

FaceList face_list(const HitTaskInput& input, std::size_t n) {
  const WorkEntry& entry = at(input.work, static_cast<std::int64_t>(n));
  // Must precede the lookup below, since the operand indexes candidates here and triangles or
  // segments in the callers.
  if (entry.operand > 1) internal_error("hit task operand must be 0 or 1");
  const CandidateLists* lists = input.candidates[entry.operand];
  if (lists == nullptr) internal_error("filtered to Some");
  const std::vector<std::uint32_t>* list = lists->find(entry.face);
  if (list == nullptr) internal_error("filtered to Some");
  return {static_cast<std::size_t>(entry.operand), entry.face, *list};
}

// The floating filters of on_segment_filtered: false only when c is not on the segment.
bool near_segment(const Point3d& ca, const Point3d& aa, const Point3d& ba) {
  for (int k = 0; k < 3; ++k) {
    // A NaN comparison keeps a's value.
    const double lo = ba[k] < aa[k] ? ba[k] : aa[k];
    const double hi = ba[k] > aa[k] ? ba[k] : aa[k];
    // The absolute term keeps the padding above zero when the bound is 0, where the relative term
    // vanishes.
    const double lo_pad = lo - (std::fabs(lo) * 1e-15 + k_min_normal);
    const double hi_pad = hi + (std::fabs(hi) * 1e-15 + k_min_normal);
    if (ca[k] < lo_pad || ca[k] > hi_pad) return false;
  }
  const double dx = ba[0] - aa[0], dy = ba[1] - aa[1], dz = ba[2] - aa[2];
  const double rx = ca[0] - aa[0], ry = ca[1] - aa[1], rz = ca[2] - aa[2];
  const double sx = std::fabs(ca[0]) + std::fabs(aa[0]) + std::fabs(ba[0]);
  const double sy = std::fabs(ca[1]) + std::fabs(aa[1]) + std::fabs(ba[1]);
  const double sz = std::fabs(ca[2]) + std::fabs(aa[2]) + std::fabs(ba[2]);
  // Each cross product component of direction and offset is zero on the line, so it may only
  // exceed zero by a rounding allowance scaled by the coordinates. With a = (0,0,0), b = (2,2,0),
  // c = (1,0,0), the box passes, but the z component is 2 against a limit of 6 * 2^-49.
  if (!(std::fabs(dz * ry - dy * rz) <= k_filter * sy * sz)) return false;
  if (!(std::fabs(dx * rz - dz * rx) <= k_filter * sz * sx)) return false;
  if (!(std::fabs(dy * rx - dx * ry) <= k_filter * sx * sy)) return false;
  // The projection t runs from 0 at a to the squared length at b: for b = (2,2,0) and c = (1,1,0)
  // from the origin, t is 4 of 8.
  const double t = rx * dx + ry * dy + rz * dz;
  const double e = (sx * sx + sy * sy + sz * sz) * k_filter;
  return -e <= t && t <= 2 * e + (dx * dx + dy * dy + dz * dz);
}

}  // namespace

bool on_segment_filtered(const Point3d& ca, const Point3d& aa, const Point3d& ba,
                         const ExactPoint3& ce, const ExactPoint3& ae, const ExactPoint3& be) {
  return near_segment(ca, aa, ba) && graph_geom::point_on_segment(ce, ae, be);
}

std::vector<EdgeHit> edge_hits_task(const HitTaskInput& input, std::size_t n) {
  const FaceList f = face_list(input, n);
  const Triangle9& t = at(input.triangles[f.operand], static_cast<std::int64_t>(f.face));
  std::array<Point3d, 3> corner;
  std::array<ExactPoint3, 3> exact;
  for (int k = 0; k < 3; ++k) {
    corner[k] = detail::corner(t, k);
    exact[k] = rational::point3_from_f64(corner[k][0], corner[k][1], corner[k][2]);
  }
  std::vector<EdgeHit> hits;
  for (int k = 0; k < 3; ++k) {
    const int m = (k + 1) % 3;
    const EdgeKey key = EdgeKey::of(corner[k], corner[m]);
    for (const std::uint32_t id : f.ids) {
      const Point3d& ca = at(input.points_f64, id);
      const ExactPoint3& ce = at(input.points, id);
      // Cheap box rejection comes first inside the filter; the corner identity is exact. The
      // edge's ends are doubles, which the exact test reads as they are.
      if (!near_segment(ca, corner[k], corner[m]) ||
          !graph_geom::point_on_segment_f64(ce, corner[k], corner[m]))
        continue;
      // The corners carry no point id, so a candidate that coincides with an edge end is
      // recognised by exact coordinates and left out.
      if (ce == exact[k] || ce == exact[m]) continue;
      hits.push_back({key, id});
    }
  }
  return hits;
}

std::vector<SegmentHit> segment_hits_task(const HitTaskInput& input, std::size_t n) {
  const FaceList f = face_list(input, n);
  const SegmentInstances* inst = input.segments[f.operand];
  if (inst == nullptr) internal_error(message::k_index_out_of_range);
  const auto face = static_cast<std::int64_t>(f.face);
  const std::uint64_t begin = at(inst->offsets, face);
  // Offsets delimit each face's run of pairs, so there must be an entry past the last face.
  // Offsets 0, 2, 5 give face 1 the pairs 2 to 4; equal offsets give no hits.
  const std::uint64_t end = at(inst->offsets, face + 1);
  std::vector<SegmentHit> hits;
  for (std::uint64_t k = begin; k < end; ++k) {
    const auto [s, e] = at(inst->pairs, static_cast<std::int64_t>(k));
    const SegmentKey key = segment_key(s, e);
    const Point3d& aa = at(input.points_f64, s);
    const Point3d& ba = at(input.points_f64, e);
    const ExactPoint3& ae = at(input.points, s);
    const ExactPoint3& be = at(input.points, e);
    for (const std::uint32_t id : f.ids) {
      // Segment ends index the same point tables as the candidates, so they are skipped by id.
      if (id == s || id == e) continue;
      if (on_segment_filtered(at(input.points_f64, id), aa, ba, at(input.points, id), ae, be))
        hits.push_back({key.first, key.second, id});
    }
  }
  return hits;
}

}  // namespace ov::kernel::robust::intersection_graph
