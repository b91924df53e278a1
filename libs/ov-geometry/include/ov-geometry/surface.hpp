// VidirUVO surfaces: tensor-product uniform cubic B-splines over a rows x columns grid of
// controls. Grids are row-major (point (r, c) at r·columns + c); row flags add whole rows,
// column flags add points inside every row. Both functions are pure, allocate only their
// result and may run on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ov-geometry/point.hpp"

namespace ov::geometry::surface {

// The grid words of a JCD Surface, in their stored order.
struct SurfaceGridWords {
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  std::uint32_t row_start_flag = 0;
  std::uint32_t row_end_flag = 0;
  std::uint32_t row_closed = 0;
  std::uint32_t row_subdivision = 0;
  std::uint32_t row_spare = 0;
  std::uint32_t column_start_flag = 0;
  std::uint32_t column_end_flag = 0;
  std::uint32_t column_closed = 0;
  std::uint32_t column_subdivision = 0;
  std::uint32_t column_spare = 0;
  std::uint32_t orientation = 0;
  bool operator==(const SurfaceGridWords&) const = default;
};

// Canonical controls and grid words of a surface primitive on the unit scale.
struct PrimitiveSurface {
  std::vector<Point3f> controls;
  SurfaceGridWords grid;
};

// The grid padded in both directions by the curve padding rules, so that every 4 x 4 window is
// one bicubic patch. Per direction (flags count when non-zero): closed adds 1 wrap at the start
// (the last row/point) and 2 at the end (the first two); open adds a phantom 2·p0 - p1 at the
// start unless its start flag is set and 2·p(n-1) - p(n-2) at the end unless its end flag is set.
// Columns are padded inside each input row first, then whole padded rows (corners included);
// phantoms are (a + a) - b in f32. Result: (rows + row pads) x (columns + column pads) points.
// Broken preconditions that stop the program: points.size() != rows·columns, or fewer than 2
// points in a direction that gets a phantom or a wrap.
std::vector<Point3f> padded_controls(std::span<const Point3f> points, std::uint32_t rows,
                                     std::uint32_t columns, std::uint32_t row_start_flag,
                                     std::uint32_t row_end_flag, std::uint32_t row_closed,
                                     std::uint32_t column_start_flag, std::uint32_t column_end_flag,
                                     std::uint32_t column_closed);

// The canonical grid of a primitive: kind 1 cone, 2 sphere, any other value the cylinder.
// Cylinder and cone: 6 rows (angle k·60°) x 2 columns (z = -1 and z = +1; the cone's top column
// is the apex (0, 0, 1)). Sphere: 6 x 6, profile columns from -60° to 240°. Every coordinate is
// bit-exact: stored surfaces are recognised by exact comparison with these grids.
PrimitiveSurface primitive_surface_controls(std::uint8_t kind);

}  // namespace ov::geometry::surface
