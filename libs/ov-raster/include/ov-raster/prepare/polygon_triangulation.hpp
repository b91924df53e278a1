// Splits one planar-ish polygon of 3-D points into triangles: facet polygons in material shading
// and the flat caps of open surface borders. The polygon is seen in the coordinate plane most
// nearly parallel to its first corner and cut by repeatedly taking the corner that comes first
// along a sweep axis: that corner and its neighbours form an ear unless another corner lies in
// it, in which case the polygon is split by a diagonal to the first such corner.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ov-core/cancel.hpp"
#include "ov-geometry/point.hpp"

namespace ov::raster {

using geometry::Point3f;

// The most containment tests one polygon may spend. Self-intersecting or otherwise hopeless
// polygons stop here instead of running for hours; a polygon that does counts as not
// triangulated.
inline constexpr std::uint64_t kPolygonTriangulationWork = 100'000'000;

// Index triples (tip, next, previous) into `points`, n - 2 of them for a simple polygon; nothing
// for fewer than 3 points, after more than max(32, 4 n^2) iterations, past
// kPolygonTriangulationWork containment tests, or when `cancel` is seen (read every 1024 steps).
std::optional<std::vector<std::array<std::uint32_t, 3>>> triangulate_projected_polygon(
    std::span<const Point3f> points, const core::CancelFlag* cancel = nullptr);

// The working lists of one cut: the cycle records (vertex, next, previous), the sweep list
// threaded through them and the sweep order. Kept by a caller that cuts many polygons so that
// their memory is reused from one polygon to the next; the contents between calls mean nothing.
struct PolygonCutScratch {
  std::vector<std::uint32_t> vertex;
  std::vector<std::uint32_t> next;
  std::vector<std::uint32_t> prev;
  std::vector<std::uint32_t> sweep_next;
  std::vector<std::uint32_t> sweep_prev;
  std::vector<std::uint32_t> order;
  std::uint32_t sweep_head = 0;
};

// The index of the first of three sweep coordinates as std::stable_sort with `<` orders them
// (the tip of a triangle), NaN included: the first two ordered, then the third merged in from
// the back, as the library's merge does; without a sort's scratch buffer.
inline std::uint32_t stable_first_of_three(float a, float b, float c) {
  const float s[3] = {a, b, c};
  const std::uint32_t front = b < a ? 1u : 0u;
  return c < s[1 - front] && c < s[front] ? 2u : front;
}

// The triples of triangulate_projected_polygon appended to `out`, true when it gives them; on
// false `out` is left as it was. The same triples in the same order, cut with `scratch`.
bool append_polygon_triangles(std::span<const Point3f> points, PolygonCutScratch& scratch,
                              std::vector<std::array<std::uint32_t, 3>>& out,
                              const core::CancelFlag* cancel = nullptr);

}  // namespace ov::raster
