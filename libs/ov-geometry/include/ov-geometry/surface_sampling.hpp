// Evaluation of a surface's uniform cubic B-spline control grid on the sampled grid of its
// plan: padding, power-basis coefficients of every bicubic patch, positions with both partial
// derivatives, and the coarse sampler used when a subdivision is 0 or less.
//
// Each step comes as a fallible form (nothing on allocation failure, an overflowing count or
// cancellation; partial results are released) and as a wrapper without cancellation that stops
// the program with a fixed message instead. All sizes are bounded by the plan (surface_export)
// before these functions allocate. Reentrant; the cancellation flag is only read.
// Summation order and intermediate roundings beyond those stated here are not part of the
// contract: compare results with a tolerance, except the coefficient flush and the counts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ov-core/cancel.hpp"
#include "ov-geometry/point.hpp"
#include "ov-geometry/surface_export.hpp"

namespace ov::geometry {

// Power-basis coefficients, 16 per patch, patches row-major. Coefficient k * 4 + l of a patch
// multiplies u^k * v^l (u across rows, v across columns, both 0..1 over the patch).
struct BicubicCoefficients {
  std::vector<Point3f> coefficients;
  std::uint64_t patch_rows = 0;     // padded_rows - 3
  std::uint64_t patch_columns = 0;  // padded_columns - 3
  std::uint64_t padded_columns = 0;
};

// Positions and both partial derivatives (per unit of the patch parameter) on the sampled grid,
// each rows x columns, row-major.
struct SurfaceSamples {
  std::vector<Point3f> positions;
  std::vector<Point3f> row_derivatives;     // d/du, across rows
  std::vector<Point3f> column_derivatives;  // d/dv, across columns
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
};

namespace surface_sampling {

// The control grid padded by the plan's flags: padded_rows x padded_columns points. Columns are
// padded inside every control row first (closed: the last point before, the first two after;
// open with a zero flag: the phantom 2 * end - neighbour, in f32 as (a + a) - b), then whole
// padded rows the same way, so the corners combine both rules.
// Nothing when memory cannot be had. controls shorter than rows * columns stops the program.
std::optional<std::vector<Point3f>> try_padded_grid(const SurfacePlan& plan,
                                                    std::span<const Point3f> controls);

// The 16 coefficients of every patch (4 x 4 window of the padded grid): coefficient (k, l) is
// the sum over m, n of (M[k][m] * M[l][n]) * P(m, n), each weight and term formed in f64 and
// each term rounded to f32 before it joins the f32 sum (M: the uniform cubic B-spline basis in
// power form). A coefficient point whose |x|, |y| and |z| are all below 0.0001 becomes exactly
// (0, 0, 0). The flag is checked before each patch row and every 64th patch.
// Nothing on allocation failure, a count that overflows, or cancellation. padded_rows and
// padded_columns below 4, or a padded grid shorter than their product, stop the program.
std::optional<BicubicCoefficients> try_bicubic_coefficients(
    std::span<const Point3f> padded, std::uint64_t padded_rows, std::uint64_t padded_columns,
    const core::CancelFlag* cancel = nullptr);

// Positions and derivatives at (padded_rows - 3) * row_steps + 1 rows and
// (padded_columns - 3) * column_steps + 1 columns: sample q across columns lies in patch column
// q / column_steps at v = q / column_steps - that patch column, the last one at v = 1 of the
// last patch (rows alike). The flag is checked before each row and every 1024th point.
// Nothing on an overflowing count, allocation failure or cancellation. Steps of 0, or
// coefficients that do not match the padded counts, stop the program.
std::optional<SurfaceSamples> try_evaluate(const BicubicCoefficients& coefficients,
                                           std::uint64_t padded_rows, std::uint64_t padded_columns,
                                           std::uint64_t row_steps, std::uint64_t column_steps,
                                           const core::CancelFlag* cancel = nullptr);

// The sampler of coarse plans, at the same sample counts as try_evaluate. Along a direction
// with steps above 1 the padded rows (or columns) are refined as B-spline curves and sampled
// at their knots; across the direction with step 1 the samples are the padded points from the
// second to the second-to-last. Derivatives are central differences times 0.5 times the steps,
// and at the ends of a step-1 direction the padded grid's own differences times 0.5.
// With both steps 1 the positions are the inner padded control net.
// Nothing on an overflowing count, allocation failure or cancellation. Both steps above 1
// (never a coarse plan) or steps of 0 stop the program, as do the preconditions of
// try_bicubic_coefficients on the padded grid.
std::optional<SurfaceSamples> try_coarse_points(std::span<const Point3f> padded,
                                                std::uint64_t padded_rows,
                                                std::uint64_t padded_columns,
                                                std::uint64_t row_steps, std::uint64_t column_steps,
                                                const core::CancelFlag* cancel = nullptr);

// The wrappers: the same results, but a failure stops the program with
// "surface control-grid allocation failed", "bicubic coefficient allocation failed",
// "surface evaluation allocation failed" or "coarse surface allocation failed".
std::vector<Point3f> padded_grid(const SurfacePlan& plan, std::span<const Point3f> controls);
BicubicCoefficients bicubic_coefficients(std::span<const Point3f> padded, std::uint64_t padded_rows,
                                         std::uint64_t padded_columns);
SurfaceSamples evaluate(const BicubicCoefficients& coefficients, std::uint64_t padded_rows,
                        std::uint64_t padded_columns, std::uint64_t row_steps,
                        std::uint64_t column_steps);
SurfaceSamples coarse_points(std::span<const Point3f> padded, std::uint64_t padded_rows,
                             std::uint64_t padded_columns, std::uint64_t row_steps,
                             std::uint64_t column_steps);

}  // namespace surface_sampling
}  // namespace ov::geometry
