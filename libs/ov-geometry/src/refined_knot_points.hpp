// The bounded curve sampler's fused pass: refinement and knot-point reduction in one sweep,
// without the intermediate refined polygon.
#pragma once

#include <span>
#include <vector>

#include "ov-geometry/transform.hpp"

namespace ov::geometry::detail {

// Fills `out` with knot_points(refine_controls(matrices, controls)), bit for bit, and returns
// whether every coordinate of the result is finite. Same preconditions as refine_controls.
bool refined_knot_points(std::span<const Mat4> matrices, std::span<const Point3f> controls,
                         std::vector<Point3f>& out);

}  // namespace ov::geometry::detail
