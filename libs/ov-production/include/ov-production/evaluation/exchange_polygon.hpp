// Triangulation of one facet polygon for the production export, keeping the polygon's own vertex
// numbering: a triangle passes unchanged, a planar polygon is triangulated exactly in its plane,
// a polygon that is not planar falls back to the scene's facet triangulator.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ov-session/session_error.hpp"
#include "ov-geometry/point.hpp"
#include "ov-solid/representation.hpp"

namespace ov::production {

using IndexTriangle32 = std::array<std::uint32_t, 3>;

// Largest distance (mm) of a vertex from the plane through the first vertex for a planar polygon.
inline constexpr double kPolygonPlanarity = 0.000001;

// The triangles of `polygon` (indices into `positions`; `source_points` is the source object's own
// vertex list of the same numbering, used only by the fallback). Three indices come back as
// given. Planar polygons are projected along the dominant axis of their Newell normal and
// triangulated exactly; the triangles turn like the normal. Errors, after "生产导出：": an index
// outside `positions` "多边形顶点索引越界"; a zero Newell normal (fewer than three corners, or
// all on one line) "多边形没有有效平面"; the region repair's or the fallback's own text; a corner
// the repair returns that is not one of the polygon's "多边形三角化产生了未知顶点".
std::expected<std::vector<IndexTriangle32>, session::SessionError> triangulate_exchange_polygon(
    std::span<const solid::Point3> positions, std::span<const std::uint32_t> polygon,
    std::span<const geometry::Point3f> source_points);

}  // namespace ov::production
