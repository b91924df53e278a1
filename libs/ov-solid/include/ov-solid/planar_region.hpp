#pragma once
// Exact triangulation of a flat region: one outer ring and holes, as f64 (u, v) points.

#include <array>
#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "ov-solid/profile.hpp"
#include "ov-solid/solid_error.hpp"

namespace ov::solid {

struct TrimRegionMesh {
  // Every point of every oriented ring, ring after ring in input order.
  std::vector<Point2> points;
  // Indices into points; their signed areas sum to the region's area (counter-clockwise).
  std::vector<std::array<std::uint32_t, 3>> triangles;
};

// Triangles covering exactly the region of ring 0 minus the holes (rings 1..). In order:
//   "planar region requires finite simple rings, <=128 rings and <=8192 points" (1..128 rings,
//     <= 8192 points, >= 3 per ring, coordinates finite within +-1e12);
//   the messages of validate_profile_contours (on a copy; the input is never changed);
//   "inner trim rings must be disjoint holes inside the outer ring";
//   "trim triangulation returned invalid indices";
//   "trim region triangulation failed area/coverage check" (no triangle, area <= 0, or the
//     triangles' area off by more than 1e-10 relatively).
std::expected<TrimRegionMesh, SolidError> repair_planar_region(const std::vector<Ring>& rings);

}  // namespace ov::solid
