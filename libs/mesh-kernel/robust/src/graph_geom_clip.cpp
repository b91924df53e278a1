/*
 * Clips exact segments to a polygon and carries one face's cuts over to another list. The clip
 * runs in the two coordinates left after dropping the dominant axis of the polygon's normal. Each
 * surviving piece keeps its source tag, and that tag also decides whether it is a duplicate.
 */
#include "mesh-kernel/robust/graph_geom_clip.hpp"

#include <algorithm>

#include "clip_region_detail.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/clip_region.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust::graph_geom {

std::optional<std::pair<ExactPoint3, ExactPoint3>> clip_segment_to_polygon(
    const ExactPoint3& a, const ExactPoint3& b, std::span<const ExactPoint3> polygon) {
  if (polygon.size() < 3) internal_error(message::k_index_out_of_range);
  // The first three corners alone fix the axis, so they must not be collinear: their normal would
  // be zero.
  const int axis =
      predicates::dominant_axis(predicates::triangle_normal(polygon[0], polygon[1], polygon[2]));
  const std::vector<ExactPoint2> ccw = clip_region_detail::project_counter_clockwise(polygon, axis);
  return clip_region_detail::clip_projected(ccw, {}, axis, a, b);
}

void copy_clipped_cuts(std::span<const ExactPoint3> polygon, const FaceCuts& source,
                       FaceCuts& target) {
  // source and target must be different objects, since push_back may move the list being walked.
  for (const CutSegment& s : source.segments) {
    auto piece = clip_segment_to_polygon(s.start, s.end, polygon);
    if (!piece) continue;
    const bool duplicate =
        std::any_of(target.segments.begin(), target.segments.end(), [&](const CutSegment& t) {
          return t.tag == s.tag && ((t.start == piece->first && t.end == piece->second) ||
                                    (t.start == piece->second && t.end == piece->first));
        });
    if (!duplicate)
      target.segments.push_back({std::move(piece->first), std::move(piece->second), s.tag});
  }
  for (const CutPoint& p : source.points) {
    // A point is tested as a segment of zero length.
    if (!clip_segment_to_polygon(p.point, p.point, polygon)) continue;
    const bool duplicate =
        std::any_of(target.points.begin(), target.points.end(),
                    [&](const CutPoint& t) { return t.tag == p.tag && t.point == p.point; });
    if (!duplicate) target.points.push_back({p.point, p.tag});
  }
}

}  // namespace ov::kernel::robust::graph_geom
