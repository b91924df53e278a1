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

}  // namespace ov::raster
