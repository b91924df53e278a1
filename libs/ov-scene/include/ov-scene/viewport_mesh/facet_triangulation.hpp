// Triangles of one facet polygon that keep the facet's own vertex indices: convex polygons are
// fanned, concave ones are triangulated exactly in a 2-D projection and mapped back.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ov-geometry/point.hpp"

namespace ov::scene {

using IndexTriangle = std::array<std::uint64_t, 3>;

// Appends one triangle per vertex minus two (convex), or the exact triangulation's (concave).
// Errors: "GPU viewport requires polygon faces of at least three vertices", "facet index out of
// range" (before anything is appended), "nonplanar concave facet uses CPU contour rendering",
// "concave facet triangulation: " + the triangulator's message, "concave triangulation inserted an
// unmapped vertex".
std::expected<void, std::string> triangulate_facet_polygon(
    std::span<const geometry::Point3f> points, std::span<const std::int32_t> polygon,
    std::vector<IndexTriangle>& out);

}  // namespace ov::scene
