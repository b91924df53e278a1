// Surface objects (kind 3): a uniform cubic B-spline control grid prepared for a band of image
// rows as a sampled triangle grid with exact boundary rows, followed by flat caps over its open
// boundaries so that the depth-interval Boolean sees a closed solid.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ov-core/cancel.hpp"
#include "ov-geometry/surface_export.hpp"
#include "ov-geometry/surface_sampling.hpp"
#include "ov-raster/prepare/prepared_object.hpp"
#include "ov-raster/prepare/row_bounds.hpp"

namespace ov::raster {

// The 48-byte head of a surface payload, checked: rows and columns 2..1024, both subdivisions at
// least 1, the control points all present.
struct SurfaceHead {
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  std::int32_t row_steps = 0;
  std::int32_t column_steps = 0;
  std::uint32_t row_start = 0;
  std::uint32_t column_start = 0;
  std::uint32_t row_end = 0;
  std::uint32_t column_end = 0;
  std::uint32_t rows_closed = 0;
  std::uint32_t columns_closed = 0;
  std::uint64_t padded_rows = 0;
  std::uint64_t padded_columns = 0;
  std::vector<Point3f> controls;  // rows x columns
};

// Nothing when the payload breaks the rules above.
std::optional<SurfaceHead> read_surface_head(std::span<const std::uint8_t> payload);

// The padding plan of a head (flags and counts only).
geometry::SurfacePlan surface_padding_plan(const SurfaceHead& head);

// The projected rows of a control grid and the subdivisions to sample it with: both halved
// (rounding up) when the points span at most 127 rows.
struct SurfaceRowRange {
  std::uint64_t row_steps = 0;
  std::uint64_t column_steps = 0;
  std::int32_t first = INT32_MAX;
  std::int32_t last = INT32_MIN;
};
SurfaceRowRange surface_row_range(std::uint64_t row_steps, std::uint64_t column_steps,
                                  std::span<const Point3f> points, const Mat4& to_screen);

// The view-space normal of sample (r, c): the cross product of the column and row derivatives,
// a vanishing derivative (every component below 1e-4) borrowed from the neighbouring sample,
// turned into view space and normalised.
Point3f grid_normal(std::uint64_t r, std::uint64_t c, const geometry::SurfaceSamples& samples,
                    const Mat4& view);

// Closed directions: the first row (column) of attributes copied over the last.
void copy_closed_seams(std::vector<VertexAttributes>& attributes, std::uint64_t rows,
                       std::uint64_t columns, bool rows_closed, bool columns_closed);

// Normals that are exactly (0, 0, 0), negative zeros included.
std::uint64_t count_zero_normals(std::span<const VertexAttributes> attributes);
// The normals of the first three samples, e.g. "[[0.0, 0.0, 1.0], [0.0, 0.0, 1.0]]".
std::string first_normals(std::span<const VertexAttributes> attributes);
// A float in its shortest round-trip form with at least one fractional digit, in exponent form
// below 1e-4 (non-zero) and from 1e16 on.
std::string debug_float(float v);

// The diagnostic line of a sampled surface, newline included.
std::string grid_dump_line(std::uint32_t material, std::int32_t rows, std::int32_t columns,
                           std::uint64_t sampled_rows, std::uint64_t sampled_columns,
                           std::span<const VertexAttributes> attributes);

// The surface record (when it has triangles) then its caps, for rows first..last; an empty list
// when the surface cannot be seen there (a malformed payload, outside the band with a two-row
// margin, fewer than 4 padded rows or columns, sampling beyond surface_sampling_budget_ok,
// nothing produced). An error when memory cannot be
// admitted or allocated, on cancellation, or from the triangle plans of a cap.
std::expected<std::vector<PreparedObject>, std::string> prepare_surface_object(
    const SnapshotView& view, const ObjectRecord& record, const Colour& diffuse, std::int32_t first,
    std::int32_t last, const core::CancelFlag* cancel = nullptr);

}  // namespace ov::raster
