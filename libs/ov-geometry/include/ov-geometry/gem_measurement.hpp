// Girdle measurement of round gemstones: the girdle plane of a vertex cloud by principal axes,
// accepted only when the outline in that plane is round.
//
// Nothing here reports errors: every refusal is an absent result, which the stone schedule
// counts as an unmeasured stone. All functions are pure and may run on any thread.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "ov-geometry/transform.hpp"

namespace ov::geometry {

// The girdle of a round stone: two axes spanning its plane and its diameter in model units.
// For a measured girdle the axes are orthonormal eigenvectors of the vertex cloud's scatter
// matrix and axis_u x axis_v is the third (excluded) eigenvector: a right-handed frame.
struct GemGirdle {
  std::array<double, 3> axis_u{};
  std::array<double, 3> axis_v{};
  double diameter = 0;

  // The diameter of this girdle under an instance placement (row-vector points), provided the
  // placement scales the girdle plane uniformly. Absent when an element is not finite or m11
  // is not 0; when the mapped axes are (nearly) null (mean squared length <= 1e-16); when their
  // squared lengths differ, or their dot product exceeds, 1e-4 of that mean (anisotropic scale
  // or shear of the girdle plane); or when the size sqrt(mean)·diameter is not positive and
  // finite (a stored diameter of 0 or below).
  std::optional<double> placed_size(const Mat4& placement) const;

  bool operator==(const GemGirdle&) const = default;
};

namespace gem_measurement {

// The girdle of a gem's vertex cloud (duplicates allowed). Needs 8..600,000 points, all
// finite. The scatter matrix about the centroid is diagonalised by a 3x3 Jacobi iteration
// (at most 64 rotations); the planes spanned by two eigenvectors are tried in turn, first the
// one normal to the smallest spread, then normal to the middle and to the largest, and the
// first plane whose projected outline passes measure_round_outline gives the girdle.
// Absent when no plane passes.
std::optional<GemGirdle> measure_gem(std::span<const Point3f> points);

// The round outline of points in their local xy plane (z is ignored): axes (1, 0, 0) and
// (0, 1, 0) and diameter 2R, R the mean distance of the convex hull's vertices from the centre
// of their bounding box. Absent when there are fewer than 8 points or a coordinate is not
// finite; when fewer than 8 distinct points or hull vertices remain (collinear points do not
// count as vertices); when R <= 1e-8; when any vertex's distance differs from R by more than
// 1.5 %; or when two angularly neighbouring vertices, seen from the centre, are more than
// 1.02·π/4 (45.9°) apart.
std::optional<GemGirdle> measure_round_outline(std::span<const Point3f> points);

}  // namespace gem_measurement
}  // namespace ov::geometry
