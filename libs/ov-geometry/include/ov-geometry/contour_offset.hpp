// Moves every point of a 3-D contour sideways by a distance within a reference plane, keeping
// one result point per input point so the caller's indexing stays valid.
#pragma once

#include <expected>
#include <span>
#include <vector>

#include "ov-geometry/transform.hpp"

namespace ov::geometry::contour_offset {

// Offsets the contour by `distance` in the plane whose normal is Z (basis entries 8..10), with
// X (entries 0..2) as the fallback side direction when the tangent runs along Z. A positive
// distance moves points to the right of the direction of travel seen from the tip of Z (outward
// for a contour running anticlockwise in that view).
//
// Runs of near points (every coordinate within 0.0001 of the run's first point) merge into one
// control with a multiplicity. Each control moves along the bisector of its edges by distance
// times a corner factor: smooth 3 / (c + 2) for a single control (except at the ends of a closed
// contour whose first and last controls are near), miter sqrt(2 / (c + 1)) otherwise, c being
// the cosine of the turn, clamped at -0.866. Every input point maps to its run's offset control;
// on a closed contour whose last run repeats the first point, that run maps to the first
// offset point. A distance of 0 returns every point at its run's first point.
//
// Errors, in check order (no points on failure):
//   "offset contour requires 2..=1,000,000 points"
//   "offset contour requires finite coordinates and reference basis"   (distance, any point
//                                                                       coordinate, any of the
//                                                                       16 basis entries)
//   "offset contour collapses to fewer than two distinct controls"
//   "contour offset produced non-finite coordinates"
// Whether a contour runs back from its last point to its first.
enum class Closure : std::uint8_t { Open, Closed };

std::expected<std::vector<Point3f>, GeometryError> offset_contour(std::span<const Point3f> points,
                                                                  float distance, Closure closure,
                                                                  const Mat4& basis);

}  // namespace ov::geometry::contour_offset
