/*
 * Rewrites the edges of a sampled surface grid so that closed directions meet exactly and open
 * ones follow curves computed from the control grid. stitch_grid_boundaries drives the work: it
 * takes the control row or column one in from the edge, smooths it across the edge direction when
 * that direction is subdivided, samples along it with boundary_curve_points and writes the result
 * over the samples. The smoothing rests on knot_point, the value of a uniform cubic B-spline at a
 * knot.
 */
#include "ov-raster/geometry/surface.hpp"

#include "ov-core/stop.hpp"
#include "ov-geometry/curve_sampling.hpp"

namespace ov::raster {
namespace {

constexpr float kSixth = 0.16666667f;

// Weighs the three controls 1, 4, 1 and divides by six: 0, 3, 0 gives 12 / 6 = 2. The steps keep a
// fixed order because another order can round differently in float.
float knot_value(float before, float mid, float after) {
  const float four = 4.0f * mid;
  const float with_before = four + before;
  const float sum = with_before + after;
  return sum * kSixth;
}

std::vector<Point3f> boundary_source(const ControlGrid& grid, bool along_row, std::uint64_t line,
                                     bool knots) {
  if (knots) return along_row ? bspline_row_points(grid, line) : bspline_column_points(grid, line);
  std::vector<Point3f> out;
  if (along_row) {
    out.reserve(grid.columns);
    for (std::uint64_t c = 0; c < grid.columns; ++c) out.push_back(grid.at(line, c));
  } else {
    out.reserve(grid.rows);
    for (std::uint64_t r = 0; r < grid.rows; ++r) out.push_back(grid.at(r, line));
  }
  return out;
}

}  // namespace

Point3f knot_point(Point3f before, Point3f mid, Point3f after) {
  return {knot_value(before.x, mid.x, after.x), knot_value(before.y, mid.y, after.y),
          knot_value(before.z, mid.z, after.z)};
}

// Smooths across rows and gives one point per column, so r must lie in 1..rows - 2.
std::vector<Point3f> bspline_row_points(const ControlGrid& grid, std::uint64_t r) {
  core::require(r >= 1 && r + 2 <= grid.rows, "knot row needs a neighbour on both sides");
  std::vector<Point3f> out;
  out.reserve(grid.columns);
  for (std::uint64_t c = 0; c < grid.columns; ++c) {
    out.push_back(knot_point(grid.at(r - 1, c), grid.at(r, c), grid.at(r + 1, c)));
  }
  return out;
}

std::vector<Point3f> bspline_column_points(const ControlGrid& grid, std::uint64_t c) {
  core::require(c >= 1 && c + 2 <= grid.columns, "knot column needs a neighbour on both sides");
  std::vector<Point3f> out;
  out.reserve(grid.rows);
  for (std::uint64_t r = 0; r < grid.rows; ++r) {
    out.push_back(knot_point(grid.at(r, c - 1), grid.at(r, c), grid.at(r, c + 1)));
  }
  return out;
}

// The first and last knots are padding: with s = 0, five knots give the middle three, and fewer
// than three give an empty curve.
std::vector<Point3f> boundary_curve_points(std::span<const Point3f> knots, std::uint32_t s,
                                           bool closed) {
  std::vector<Point3f> out;
  if (s > 0) {
    const auto refined = geometry::curve_sampling::sample_padded(knots, s);
    out = geometry::curve_sampling::knot_points(refined);
  } else if (knots.size() >= 2) {
    out.assign(knots.begin() + 1, knots.end() - 1);
  }
  // The last point becomes an exact copy of the first, so rounding cannot leave a crack at the
  // seam.
  if (closed && !out.empty()) out.back() = out.front();
  return out;
}

void stitch_grid_boundaries(std::vector<Point3f>& samples, std::uint64_t sampled_rows,
                            std::uint64_t sampled_columns, const ControlGrid& grid, std::uint64_t h,
                            std::uint64_t l, bool rows_closed, bool columns_closed) {
  const std::uint64_t U = sampled_rows;
  const std::uint64_t C = sampled_columns;
  core::require(samples.size() == U * C, "sample grid size does not match its counts");
  // Leaving here keeps U - 1 and C - 1 below from wrapping around at zero.
  if (U == 0 || C == 0) return;
  if (rows_closed) {
    for (std::uint64_t c = 0; c < C; ++c) samples[(U - 1) * C + c] = samples[c];
  }
  if (columns_closed) {
    for (std::uint64_t r = 0; r < U; ++r) samples[r * C + C - 1] = samples[r * C];
  }
  if (!rows_closed && grid.rows >= 3) {
    // The outermost control rows are padding, so the edges come from rows 1 and rows - 2. With
    // three rows both edges use row 1, which still has a neighbour on each side.
    const std::uint64_t pairs[2][2] = {{0, 1}, {U - 1, grid.rows - 2}};
    for (const auto& pair : pairs) {
      // h belongs to the row direction and l to the column direction: this edge is smoothed across
      // rows when h is above 0 and subdivided along its length by l.
      const auto source = boundary_source(grid, true, pair[1], h > 0);
      const auto curve =
          boundary_curve_points(source, static_cast<std::uint32_t>(l), columns_closed);
      // A curve too short to fill the edge is skipped whole, so the edge is never partly
      // overwritten.
      if (curve.size() < C) continue;
      for (std::uint64_t c = 0; c < C; ++c) samples[pair[0] * C + c] = curve[c];
    }
  }
  // Columns come second, so where both directions are open the corner samples end up with the
  // column values.
  if (!columns_closed && grid.columns >= 3) {
    const std::uint64_t pairs[2][2] = {{0, 1}, {C - 1, grid.columns - 2}};
    for (const auto& pair : pairs) {
      const auto source = boundary_source(grid, false, pair[1], l > 0);
      const auto curve = boundary_curve_points(source, static_cast<std::uint32_t>(h), rows_closed);
      if (curve.size() < U) continue;
      for (std::uint64_t r = 0; r < U; ++r) samples[r * C + pair[0]] = curve[r];
    }
  }
}

}  // namespace ov::raster
