// The knot-point reduction of curve_sampling::knot_points, done in place so that bounded
// samplers of large curves need one output buffer only.
#pragma once

#include <vector>

#include "ov-geometry/transform.hpp"

namespace ov::geometry::detail {

// Replaces Q0..Q(m-1) by its m-2 knot points (empty for m < 3). Point i-1 of the result only
// needs Q[i-1], which nothing later reads, so a forward pass is safe.
void knot_points_in_place(std::vector<Point3f>& points);

}  // namespace ov::geometry::detail
