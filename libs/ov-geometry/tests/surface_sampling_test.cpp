/*
 * Checks the numeric stages of surface sampling in the order they run: controls are padded, turned
 * into bicubic coefficients and evaluated into positions and two derivatives, or, for coarse
 * plans, sampled straight from the padded net. Expected values come from an independent
 * double-precision B-spline evaluation, from hand-worked small grids, or from the curve sampler
 * applied row by row. Grids are stored row by row throughout, so an index is row x columns +
 * column. Each test takes its sizes from a SurfacePlan, which must match the controls handed to
 * the padding step.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "ov-core/cancel.hpp"
#include "ov-geometry/curve_sampling.hpp"
#include "ov-geometry/surface_export.hpp"
#include "ov-geometry/surface_sampling.hpp"
#include "surface_fixtures.hpp"

namespace ov::geometry {
namespace {

using namespace surface_sampling;

// Dereferences the plan without checking it, so callers must pass a grid that plan_surface
// accepts. The control count is derived from the grid and therefore always agrees with it.
SurfacePlan plan_of(const SurfaceGrid& grid) {
  return *surface_export::plan_surface(grid, grid.rows * grid.columns);
}

using fixtures::open_grid;

// A wavy control net, not linear in either direction.
std::vector<Point3f> wavy_controls(std::uint64_t rows, std::uint64_t columns) {
  // Points are appended row by row, the order the padding step expects. The mixed terms in z make
  // a swap of rows and columns visible in the results.
  std::vector<Point3f> points;
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t c = 0; c < columns; ++c) {
      const auto x = static_cast<float>(c);
      const auto y = static_cast<float>(r);
      points.push_back({x + 0.3f * y, y, std::sin(x) * std::cos(0.7f * y) + 0.1f * x * y});
    }
  }
  return points;
}

// Uniform cubic B-spline basis functions and their derivatives, in f64.
std::array<double, 4> basis(double t) {
  // The four weights sum to 1 for any t; at t = 0 they are 1/6, 4/6, 1/6 and 0, so a patch corner
  // depends on only three points in each direction.
  const double s = 1 - t;
  return {s * s * s / 6, (3 * t * t * t - 6 * t * t + 4) / 6,
          (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6, t * t * t / 6};
}
// These weights sum to 0, so a constant net has no slope. At t = 0 they are -1/2, 0, 1/2 and 0,
// the central difference of the neighbouring points.
std::array<double, 4> basis_derivative(double t) {
  const double s = 1 - t;
  return {-s * s / 2, (3 * t * t - 4 * t) / 2, (-3 * t * t + 2 * t + 1) / 2, t * t / 2};
}

// The surface of patch (i, j) of a padded grid at (u, v), weights bu (rows) and bv (columns).
std::array<double, 3> reference(const std::vector<Point3f>& padded, std::uint64_t pc,
                                std::uint64_t i, std::uint64_t j, const std::array<double, 4>& bu,
                                const std::array<double, 4>& bv) {
  std::array<double, 3> p{};
  for (std::uint64_t m = 0; m < 4; ++m) {
    for (std::uint64_t n = 0; n < 4; ++n) {
      // Patch (i, j) uses the 4 x 4 padded points starting at its own indices, so i and j may be
      // at most the padded size minus 4. pc must be the padded column count, not the control
      // column count.
      const Point3f c = padded[(i + m) * pc + j + n];
      p[0] += bu[m] * bv[n] * c.x;
      p[1] += bu[m] * bv[n] * c.y;
      p[2] += bu[m] * bv[n] * c.z;
    }
  }
  return p;
}

void expect_near(Point3f got, const std::array<double, 3>& want, const char* what, std::uint64_t p,
                 std::uint64_t q) {
  // The allowance grows with the size of the expected vector because the samples are single
  // precision: for (1, 2, 0) it is 2e-5 x 4 = 8e-5. All three components share it, so a small one
  // next to a large one is not judged too strictly.
  const double tolerance =
      2e-5 * (1 + std::fabs(want[0]) + std::fabs(want[1]) + std::fabs(want[2]));
  EXPECT_NEAR(got.x, want[0], tolerance) << what << " at " << p << "," << q;
  EXPECT_NEAR(got.y, want[1], tolerance) << what << " at " << p << "," << q;
  EXPECT_NEAR(got.z, want[2], tolerance) << what << " at " << p << "," << q;
}

TEST(SurfaceSampling, PadsTwoByTwoWithPhantomRowsAndColumns) {
  const Point3f a{0, 0, 1}, b{1, 0, 2}, c{0, 1, 4}, d{1, 1, 9};
  const SurfacePlan plan = plan_of(open_grid(2, 2, 1, 1));
  const auto padded = try_padded_grid(plan, std::vector<Point3f>{a, b, c, d});
  ASSERT_TRUE(padded.has_value());
  ASSERT_EQ(padded->size(), 16u);
  // The controls fill the middle of the 4 x 4 padded grid, at indices 5, 6, 9 and 10. Phantoms
  // extend the net in a straight line, and a corner does so in both directions; small whole
  // numbers keep this arithmetic exact, so plain equality works.
  EXPECT_EQ((*padded)[5], a);
  EXPECT_EQ((*padded)[10], d);
  EXPECT_EQ((*padded)[4], (Point3f{-1, 0, 0}));   // 2a - b
  EXPECT_EQ((*padded)[1], (Point3f{0, -1, -2}));  // 2a - c
  EXPECT_EQ((*padded)[0], (Point3f{-1, -1, 1}));  // 4a - 2b - 2c + d
}

// Positions and both derivatives against a direct tensor-product evaluation, for open and
// closed grids with several step counts.
TEST(SurfaceSampling, EvaluatesTheTensorProductSpline) {
  struct Case {
    std::uint64_t rows, columns;
    std::int32_t row_sub, column_sub;
    bool row_closed, column_closed;
  };
  for (const Case& c : {Case{2, 2, 1, 1, false, false}, Case{5, 4, 3, 2, false, false},
                        Case{4, 6, 1, 5, true, false}, Case{3, 5, 4, 4, false, true}}) {
    SurfaceGrid grid = open_grid(c.rows, c.columns, c.row_sub, c.column_sub);
    grid.row_closed = c.row_closed;
    grid.column_closed = c.column_closed;
    const SurfacePlan plan = plan_of(grid);
    const auto padded = padded_grid(plan, wavy_controls(c.rows, c.columns));
    const auto coefficients = bicubic_coefficients(padded, plan.padded_rows, plan.padded_columns);
    const auto samples = evaluate(coefficients, plan.padded_rows, plan.padded_columns,
                                  plan.row_steps, plan.column_steps);
    ASSERT_EQ(samples.rows, plan.sampled_rows);
    ASSERT_EQ(samples.columns, plan.sampled_columns);
    ASSERT_EQ(samples.positions.size(), plan.sampled_rows * plan.sampled_columns);
    for (std::uint64_t p = 0; p < samples.rows; ++p) {
      for (std::uint64_t q = 0; q < samples.columns; ++q) {
        // The last sample lies on the far edge of the last patch, where the division gives one
        // patch too many. With 5 open rows and 3 steps there are 7 padded rows: sample 12 gives 12
        // / 3 = 4, is clamped to patch 3, and u becomes 4 - 3 = 1.
        const std::uint64_t i = std::min(p / plan.row_steps, plan.padded_rows - 4);
        const std::uint64_t j = std::min(q / plan.column_steps, plan.padded_columns - 4);
        const double u =
            static_cast<double>(p) / static_cast<double>(plan.row_steps) - static_cast<double>(i);
        const double v = static_cast<double>(q) / static_cast<double>(plan.column_steps) -
                         static_cast<double>(j);
        const std::uint64_t at = p * samples.columns + q;
        const std::uint64_t pc = plan.padded_columns;
        expect_near(samples.positions[at], reference(padded, pc, i, j, basis(u), basis(v)),
                    "position", p, q);
        // Derivatives are per unit of the patch parameter, not per sample, so the step counts do
        // not scale them.
        expect_near(samples.row_derivatives[at],
                    reference(padded, pc, i, j, basis_derivative(u), basis(v)), "row derivative", p,
                    q);
        expect_near(samples.column_derivatives[at],
                    reference(padded, pc, i, j, basis(u), basis_derivative(v)), "column derivative",
                    p, q);
      }
    }
  }
}

TEST(SurfaceSampling, FlushesNegligibleCoefficientsToExactZero) {
  // Only padded point (2, 2) is non-zero: coefficient (1, 1) is exactly 0.25 times it.
  auto coefficient_11 = [](Point3f corner) {
    std::vector<Point3f> padded(16);
    padded[10] = corner;
    return bicubic_coefficients(padded, 4, 4).coefficients[5];
  };
  EXPECT_EQ(coefficient_11({0.0002f, -0.00036f, 0}), (Point3f{0, 0, 0}));  // (0.00005, -0.00009, 0)
  // Multiplying by 0.25 changes only the float's exponent, so 0.0004f lands exactly on 0.0001f and
  // tests the boundary itself. The next line shows that the comparison uses the magnitude, since
  // -0.0001 is kept too.
  EXPECT_EQ(coefficient_11({0.0004f, 0, 0}), (Point3f{0.0001f, 0, 0}));    // not below 0.0001: kept
  EXPECT_EQ(coefficient_11({0, 0, -0.0004f}), (Point3f{0, 0, -0.0001f}));

  // A 2 x 2 grid with phantoms is bilinear: every u^2, u^3, v^2, v^3 term comes out exactly 0,
  // and its corners sample to the four controls.
  const SurfacePlan plan = plan_of(open_grid(2, 2, 1, 1));
  const std::vector<Point3f> controls{
      {0, 0, 0.3f}, {1.5f, 0, 0.1f}, {0, 2, -0.2f}, {1.5f, 2.5f, 0.7f}};
  const auto padded = padded_grid(plan, controls);
  const auto coefficients = bicubic_coefficients(padded, 4, 4);
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t l = 0; l < 4; ++l) {
      if (k >= 2 || l >= 2) {
        // Controls such as 0.3f are already rounded, so the cancelling terms may leave a tiny
        // residue; flushing is what lets this compare with exact zero.
        EXPECT_EQ(coefficients.coefficients[k * 4 + l], (Point3f{})) << k << "," << l;
      }
    }
  }
  // One step per patch samples just the four corners, in control order. Each lands on its control
  // because the phantom 2a - b cancels the neighbour: (2a - b + 4a + b) / 6 = a.
  const auto samples = evaluate(coefficients, 4, 4, 1, 1);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(samples.positions[i].x, controls[i].x, 1e-6);
    EXPECT_NEAR(samples.positions[i].y, controls[i].y, 1e-6);
    EXPECT_NEAR(samples.positions[i].z, controls[i].z, 1e-6);
  }
}

TEST(SurfaceSampling, CoarseWithSingleStepsIsTheInnerNetWithCentralDifferences) {
  const SurfacePlan plan = plan_of(open_grid(4, 5, 0, 0));
  const auto padded = padded_grid(plan, wavy_controls(4, 5));
  const auto samples = coarse_points(padded, plan.padded_rows, plan.padded_columns, 1, 1);
  ASSERT_EQ(samples.rows, 4u);
  ASSERT_EQ(samples.columns, 5u);
  const std::uint64_t pc = plan.padded_columns;
  auto P = [&](std::uint64_t r, std::uint64_t c) { return padded[r * pc + c]; };
  auto half = [](Point3f a, Point3f b) {
    return Point3f{(a.x - b.x) * 0.5f, (a.y - b.y) * 0.5f, (a.z - b.z) * 0.5f};
  };
  for (std::uint64_t p = 0; p < 4; ++p) {
    for (std::uint64_t q = 0; q < 5; ++q) {
      const std::uint64_t at = p * 5 + q;
      EXPECT_EQ(samples.positions[at], P(p + 1, q + 1));
      // The neighbours lie two rows apart, hence the half. Padding guarantees that both exist even
      // for the outermost samples, so no one-sided difference is needed.
      EXPECT_EQ(samples.row_derivatives[at], half(P(p + 2, q + 1), P(p, q + 1)));
      EXPECT_EQ(samples.column_derivatives[at], half(P(p + 1, q + 2), P(p + 1, q)));
    }
  }
}

TEST(SurfaceSampling, CoarseRefinesAlongTheSteppedDirection) {
  // Rows refined three times across their columns; rows themselves follow the control polygon.
  const SurfacePlan plan = plan_of(open_grid(4, 5, 0, 3));
  const auto padded = padded_grid(plan, wavy_controls(4, 5));
  const std::uint64_t pr = plan.padded_rows;
  const std::uint64_t pc = plan.padded_columns;
  const auto samples = coarse_points(padded, pr, pc, 1, 3);
  ASSERT_EQ(samples.rows, pr - 2);
  ASSERT_EQ(samples.columns, 3 * (pc - 3) + 1);
  // Refines one padded row with the curve sampler, giving 3 x (7 - 3) + 1 = 13 points here. The
  // surface code must reproduce these bit for bit, as the comparisons below are exact.
  auto row_curve = [&](std::uint64_t r) {
    const std::vector<Point3f> row(padded.begin() + static_cast<std::ptrdiff_t>(r * pc),
                                   padded.begin() + static_cast<std::ptrdiff_t>((r + 1) * pc));
    return curve_sampling::knot_points(curve_sampling::sample_padded(row, 3));
  };
  const std::uint64_t columns = samples.columns;
  for (std::uint64_t p = 0; p < samples.rows; ++p) {
    // Sample row p lies on padded row p + 1, because the first and last padded rows serve only as
    // neighbours for the differences.
    const auto above = row_curve(p);
    const auto here = row_curve(p + 1);
    const auto below = row_curve(p + 2);
    for (std::uint64_t q = 0; q < columns; ++q) {
      EXPECT_EQ(samples.positions[p * columns + q], here[q]);
      const Point3f d = samples.row_derivatives[p * columns + q];
      EXPECT_EQ(d.x, (below[q].x - above[q].x) * 0.5f);
      if (q > 0 && q + 1 < columns) {
        // Neighbouring samples are a third of a parameter unit apart, so the half difference is
        // multiplied by the 3 steps to become a slope per unit.
        EXPECT_EQ(samples.column_derivatives[p * columns + q].z,
                  (here[q + 1].z - here[q - 1].z) * 0.5f * 3.0f);
      }
    }
    // The ends across the refined direction take the padded row's own differences.
    EXPECT_EQ(samples.column_derivatives[p * columns].z,
              (padded[(p + 1) * pc + 2].z - padded[(p + 1) * pc].z) * 0.5f);
    // Padded points are a whole unit apart, so the end slopes need no factor of 3. With 7 padded
    // columns the last one uses columns 6 and 4, either side of the final inner column 5.
    EXPECT_EQ(samples.column_derivatives[p * columns + columns - 1].z,
              (padded[(p + 1) * pc + pc - 1].z - padded[(p + 1) * pc + pc - 3].z) * 0.5f);
  }
}

TEST(SurfaceSampling, CancelledBeforeTheCallReturnsNothing) {
  core::CancelFlag cancel;
  cancel.cancel();
  const SurfacePlan plan = plan_of(open_grid(3, 3, 2, 2));
  const auto padded = padded_grid(plan, wavy_controls(3, 3));
  // Built without the flag, so the evaluation below gets valid input and its refusal can come only
  // from the cancellation.
  const auto coefficients = bicubic_coefficients(padded, 5, 5);
  EXPECT_FALSE(try_bicubic_coefficients(padded, 5, 5, &cancel).has_value());
  EXPECT_FALSE(try_evaluate(coefficients, 5, 5, 2, 2, &cancel).has_value());
  EXPECT_FALSE(try_coarse_points(padded, 5, 5, 1, 2, &cancel).has_value());
  EXPECT_FALSE(try_coarse_points(padded, 5, 5, 1, 1, &cancel).has_value());
  // Counts that overflow are refused the same way, before anything is allocated.
  EXPECT_FALSE(try_evaluate(coefficients, 5, 5, std::uint64_t{1} << 62, 3).has_value());
  // No flag is passed here, so the size alone causes the refusal: two column patches of 2^62 steps
  // give 2^63 + 1 samples, and three such rows no longer fit in 64 bits.
  EXPECT_FALSE(try_coarse_points(padded, 5, 5, 1, std::uint64_t{1} << 62).has_value());
}

}  // namespace
}  // namespace ov::geometry
