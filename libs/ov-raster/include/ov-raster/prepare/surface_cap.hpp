// Flat caps over the open boundaries of a surface: each boundary curve is computed exactly from
// the padded control grid, filled as a polygon and prepared as an object of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ov-raster/geometry/surface.hpp"
#include "ov-raster/prepare/prepared_object.hpp"
#include "ov-raster/prepare/row_bounds.hpp"

namespace ov::raster {

// The boundary curves of an open direction, in cap order: rows open gives the curves through
// padded rows 1 and rows - 2 (the second reversed), columns open those through padded columns 1
// (reversed) and columns - 2. Sampled with the stored subdivisions; the repeated closing point
// of a curve around a closed direction is dropped.
std::vector<std::vector<Point3f>> surface_cap_curves(const ControlGrid& padded,
                                                     std::uint32_t row_steps,
                                                     std::uint32_t column_steps, bool rows_closed,
                                                     bool columns_closed);

// The ceiling of the largest projected row of the points; nothing for fewer than 3 points or a
// non-finite row.
std::optional<std::int32_t> curve_max_row(const Mat4& to_screen, std::span<const Point3f> points);

// What a cap is prepared with, beside its curve.
struct CapContext {
  Mat4 view;       // the object's view matrix
  Mat4 to_screen;  // view x projection
  Mat4 frame;      // the object frame matrix of the record
  std::uint32_t material_index = 0;
  Colour diffuse{};
  std::int32_t first = 0;
  std::int32_t last = 0;
};

// One cap over a closed curve of model points: Newell normal, texture coordinates over the
// curve's box in the object frame, the polygon triangulated and put through the triangle plans.
// Nothing for fewer than 3 points, an untriangulable polygon or no triangle in the rows; an
// error from the triangle plans.
std::expected<std::optional<PreparedObject>, std::string> prepare_surface_cap(
    const CapContext& context, std::span<const Point3f> curve);

}  // namespace ov::raster
