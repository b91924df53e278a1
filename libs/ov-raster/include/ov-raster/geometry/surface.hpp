// The boundary treatment shared by surface objects and Block sides: after a control grid has been
// sampled, a closed direction gets its seam copied exactly and an open direction gets its outer
// sample rows (columns) replaced by points of the exact boundary curve. All arithmetic in f32.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ov-geometry/point.hpp"

namespace ov::raster {

using geometry::Point3f;

// A control grid of `rows` x `columns` points, row-major.
struct ControlGrid {
  std::span<const Point3f> points;
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
  Point3f at(std::uint64_t r, std::uint64_t c) const { return points[r * columns + c]; }
};

// The curve point at the knot of `mid` of a uniform cubic B-spline: ((4 mid) + before) + after,
// each step rounded to f32, times the f32 nearest 1/6.
Point3f knot_point(Point3f before, Point3f mid, Point3f after);

// Knot points across the rows at row r (1 <= r <= rows - 2), one per column.
std::vector<Point3f> bspline_row_points(const ControlGrid& grid, std::uint64_t r);
// Knot points across the columns at column c (1 <= c <= columns - 2), one per row.
std::vector<Point3f> bspline_column_points(const ControlGrid& grid, std::uint64_t c);

// The points of one boundary curve from knot points K (at least 2): s > 0 samples K as a padded
// control list with s steps per span and returns its knot points; s = 0 drops K's first and last
// point. Closed: the last point becomes the first.
std::vector<Point3f> boundary_curve_points(std::span<const Point3f> knots, std::uint32_t s,
                                           bool closed);

// Settles the boundaries of `samples` (sampled_rows x sampled_columns, row-major) sampled from
// `grid` with h row and l column steps: seam copies for closed directions, exact boundary curves
// for open ones (columns last, so they own the corners). A curve shorter than the line it would
// replace leaves that line as sampled; a longer one gives its first points.
void stitch_grid_boundaries(std::vector<Point3f>& samples, std::uint64_t sampled_rows,
                            std::uint64_t sampled_columns, const ControlGrid& grid, std::uint64_t h,
                            std::uint64_t l, bool rows_closed, bool columns_closed);

}  // namespace ov::raster
