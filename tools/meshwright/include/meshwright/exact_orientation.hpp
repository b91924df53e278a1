#pragma once
// Settles the direction of a triangle whose double-precision normal could not be normalised:
// its edge cross product is formed exactly with floating-point expansions, so the result has a
// direction exactly when the three positions are not collinear.

#include "meshwright/vector_math.hpp"

namespace ov::meshwright {

// True when (p1 - p0) x (p2 - p0), computed exactly and then unitized, has a direction; `normal`
// then holds that unit vector. False when an edge difference is zero, infinite or NaN in every
// coordinate of its largest part (`normal` untouched), or when the positions are collinear
// (`normal` as `unitize` leaves a vector it cannot scale).
bool exact_orientation_predicate(const Vec3& p0, const Vec3& p1, const Vec3& p2, Vec3& normal);

}  // namespace ov::meshwright
