// The point types of the geometry layer: single-precision model points, double-precision
// control and world points, and parameter-domain points.
#pragma once

#include <cstddef>

namespace ov::geometry {

// Single-precision point: curves, surfaces, meshes and contours. Stored contiguously, 12 bytes.
struct Point3f {
  float x = 0;
  float y = 0;
  float z = 0;
  // Coordinate by axis index 0 (x), 1 (y) or 2 (z).
  constexpr float operator[](std::size_t axis) const { return axis == 0 ? x : axis == 1 ? y : z; }
  bool operator==(const Point3f&) const = default;
};
static_assert(sizeof(Point3f) == 12);

// Double-precision point: NURBS controls and B-rep world points.
struct Point3d {
  double x = 0;
  double y = 0;
  double z = 0;
  bool operator==(const Point3d&) const = default;
};

// A point of a surface's parameter domain (trim loops).
struct Point2d {
  double u = 0;
  double v = 0;
  bool operator==(const Point2d&) const = default;
};

}  // namespace ov::geometry
