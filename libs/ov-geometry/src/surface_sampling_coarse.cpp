// The coarse surface sampler: control polygon across the step-1 direction, B-spline curves
// along the other, derivatives by central differences.
#include <new>

#include "ov-core/stop.hpp"
#include "ov-geometry/curve_sampling.hpp"
#include "ov-geometry/surface_sampling.hpp"
#include "surface_sampling_support.hpp"

namespace ov::geometry::surface_sampling {
namespace {

// Central difference scaled to a rate per patch, the unit try_evaluate uses too. With 4 steps, the
// two neighbours lie 2/4 of a patch apart, and multiplying by 0.5 * 4 divides by that distance.
Point3f half_difference(Point3f a, Point3f b, float steps) {
  return {(a.x - b.x) * 0.5f * steps, (a.y - b.y) * 0.5f * steps, (a.z - b.z) * 0.5f * steps};
}

}  // namespace

// Builds an intermediate grid that is one point wider than the samples on each side, reads
// positions from its interior and derivatives from neighbouring points, then replaces the
// derivatives at the ends of the refined direction.
std::optional<SurfaceSamples> try_coarse_points(std::span<const Point3f> padded,
                                                std::uint64_t padded_rows,
                                                std::uint64_t padded_columns,
                                                std::uint64_t row_steps, std::uint64_t column_steps,
                                                const core::CancelFlag* cancel) {
  support::require_padded_grid(padded, padded_rows, padded_columns);
  core::require(row_steps >= 1 && column_steps >= 1 && (row_steps == 1 || column_steps == 1),
                "coarse surface sampling needs one direction with a single step");
  if (core::is_cancelled(cancel)) return std::nullopt;
  const std::uint64_t pr = padded_rows;
  const std::uint64_t pc = padded_columns;
  const auto size = support::sample_grid_size(pr - 3, pc - 3, row_steps, column_steps);
  // The step limit protects the narrowing to 32 bits for basis_table below.
  if (!size || row_steps > 0xFFFFFFFFu || column_steps > 0xFFFFFFFFu) return std::nullopt;
  // The intermediate grid I has one more row and column on each side of the samples.
  std::uint64_t ir = 0;
  std::uint64_t ic = 0;
  std::uint64_t intermediate = 0;
  // For 9 x 4 samples the intermediate grid is 11 x 6, or 66 points. The sizes are checked before
  // anything is allocated.
  if (__builtin_add_overflow(size->rows, 2, &ir) || __builtin_add_overflow(size->columns, 2, &ic) ||
      __builtin_mul_overflow(ir, ic, &intermediate) ||
      intermediate > std::vector<Point3f>().max_size()) {
    return std::nullopt;
  }
  const auto rs = static_cast<float>(row_steps);
  const auto cs = static_cast<float>(column_steps);
  auto P = [&](std::uint64_t r, std::uint64_t c) { return padded[r * pc + c]; };
  try {
    std::vector<Point3f> grid;
    if (row_steps == 1 && column_steps == 1) {
      // With a single step both ways there are pr - 2 sample rows, so ir equals pr and likewise ic
      // equals pc: the padded grid already is the intermediate grid.
      grid.assign(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(pr * pc));
    } else {
      // The resize zeroes the grid, and the loop below leaves the first and last point of each
      // refined line at zero. Derivatives that read those points are overwritten at the end.
      grid.resize(ir * ic);
      const bool along_rows = row_steps == 1;  // refine each padded row across its columns
      const std::uint64_t lines = along_rows ? pr : pc;
      const std::uint64_t length = along_rows ? pc : pr;
      const auto steps = static_cast<std::uint32_t>(along_rows ? column_steps : row_steps);
      // The lines share one step count, so a single table serves them all.
      const std::vector<Mat4> table = curve_sampling::basis_table(steps);
      std::vector<Point3f> line(length);
      for (std::uint64_t k = 0; k < lines; ++k) {
        if (core::is_cancelled(cancel)) return std::nullopt;
        for (std::uint64_t i = 0; i < length; ++i) line[i] = along_rows ? P(k, i) : P(i, k);
        const std::vector<Point3f> knots =
            curve_sampling::knot_points(curve_sampling::refine_controls(table, line));
        for (std::uint64_t i = 0; i < knots.size(); ++i) {
          // The shift by one along the refined direction leaves room for the border. Across it,
          // line k keeps its index, so the outer padded lines become the border there.
          grid[along_rows ? k * ic + i + 1 : (i + 1) * ic + k] = knots[i];
        }
      }
    }
    auto I = [&](std::uint64_t r, std::uint64_t c) { return grid[r * ic + c]; };
    SurfaceSamples out = support::allocate_samples(*size);
    const std::uint64_t rows = out.rows;
    const std::uint64_t columns = out.columns;
    for (std::uint64_t p = 0; p < rows; ++p) {
      if (core::is_cancelled(cancel)) return std::nullopt;
      for (std::uint64_t q = 0; q < columns; ++q) {
        if (q % 1024 == 1023 && core::is_cancelled(cancel)) return std::nullopt;
        const std::uint64_t at = p * columns + q;
        out.positions[at] = I(p + 1, q + 1);
        // Sample (p, q) is at (p + 1, q + 1) in the intermediate grid, so both neighbours exist
        // even for the first and last row.
        out.row_derivatives[at] = half_difference(I(p + 2, q + 1), I(p, q + 1), rs);
        out.column_derivatives[at] = half_difference(I(p + 1, q + 2), I(p + 1, q), cs);
      }
    }
    // The ends of a step-1 direction take the padded grid's own differences.
    if (row_steps == 1) {
      for (std::uint64_t p = 0; p < rows; ++p) {
        if (core::is_cancelled(cancel)) return std::nullopt;
        // Replaces a difference that read the unwritten border column. Half of control 2 minus
        // control 0 is the cubic B-spline derivative at the start of a line; the factor is 1
        // because controls are one patch apart. Sample row p matches padded row p + 1, as rows
        // have a single step.
        out.column_derivatives[p * columns] = half_difference(P(p + 1, 2), P(p + 1, 0), 1.0f);
        out.column_derivatives[p * columns + columns - 1] =
            half_difference(P(p + 1, pc - 1), P(p + 1, pc - 3), 1.0f);
      }
    }
    if (column_steps == 1) {
      // The same correction with the directions swapped: the columns have a single step, so the
      // first and last sample rows need it.
      for (std::uint64_t q = 0; q < columns; ++q) {
        if (q % 1024 == 1023 && core::is_cancelled(cancel)) return std::nullopt;
        out.row_derivatives[q] = half_difference(P(2, q + 1), P(0, q + 1), 1.0f);
        out.row_derivatives[(rows - 1) * columns + q] =
            half_difference(P(pr - 1, q + 1), P(pr - 3, q + 1), 1.0f);
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace ov::geometry::surface_sampling
