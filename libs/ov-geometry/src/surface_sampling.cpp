// Padding, bicubic coefficients and evaluation of a surface control grid.
#include "ov-geometry/surface_sampling.hpp"

#include <array>
#include <cmath>
#include <new>

#include "ov-core/stop.hpp"
#include "ov-geometry/surface.hpp"
#include "surface_sampling_support.hpp"

namespace ov::geometry::surface_sampling {
namespace {

// The uniform cubic B-spline basis in power form: row k holds the weights of t^k.
constexpr float kSixth = 1.0f / 6.0f;
constexpr float kTwoThirds = 2.0f / 3.0f;
// Column n weighs the n-th of four neighbouring controls. Row 0 sums to 1 and the other rows to 0,
// so four equal controls give that same point for t from 0 to 1.
constexpr std::array<std::array<float, 4>, 4> kBasis{{
    {kSixth, kTwoThirds, kSixth, 0.0f},
    {-0.5f, 0.0f, 0.5f, 0.0f},
    {0.5f, -1.0f, 0.5f, 0.0f},
    {-kSixth, 0.5f, -0.5f, kSixth},
}};

// kWeights[kl][mn] = M[k][m] * M[l][n], formed in f64: the weight of control (m, n) in
// coefficient (k, l). A compile-time table, so that the loops below unroll into straight-line
// code that skips the zero weights and interleaves the sixteen independent sums.
constexpr std::array<std::array<double, 16>, 16> coefficient_weights() {
  std::array<std::array<double, 16>, 16> w{};
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t l = 0; l < 4; ++l) {
      for (std::size_t m = 0; m < 4; ++m) {
        for (std::size_t n = 0; n < 4; ++n) {
          // The surface weight is the product of one weight per direction: for k = l = 0 and m = n
          // = 1 it is 2/3 * 2/3, about 0.444. Both flattened indices put the row direction first,
          // the order in which patch_coefficients gathers its controls.
          w[k * 4 + l][m * 4 + n] =
              static_cast<double>(kBasis[k][m]) * static_cast<double>(kBasis[l][n]);
        }
      }
    }
  }
  return w;
}
constexpr std::array<std::array<double, 16>, 16> kWeights = coefficient_weights();

// True only if all three axes are strictly within the limit. A NaN axis fails its comparison, so
// such a point is kept and not zeroed.
bool negligible(Point3f p) {
  return std::fabs(p.x) < 0.0001f && std::fabs(p.y) < 0.0001f && std::fabs(p.z) < 0.0001f;
}

// The 16 coefficients of the patch whose first control is padded point (i, j); each sums its
// non-zero terms in (m, n) order.
void patch_coefficients(std::span<const Point3f> padded, std::uint64_t padded_columns,
                        std::uint64_t i, std::uint64_t j, Point3f* out) {
  // Local copy of the 4 x 4 window of controls. The caller must keep i + 3 and j + 3 inside the
  // padded grid, because nothing here checks them.
  std::array<Point3f, 16> p;
  for (std::uint64_t m = 0; m < 4; ++m) {
    for (std::uint64_t n = 0; n < 4; ++n) p[m * 4 + n] = padded[(i + m) * padded_columns + j + n];
  }
#pragma GCC unroll 16
  for (std::size_t kl = 0; kl < 16; ++kl) {
    Point3f sum;
#pragma GCC unroll 16
    for (std::size_t mn = 0; mn < 16; ++mn) {
      const double w = kWeights[kl][mn];
      // Twelve of the 16 basis entries are non-zero, so 144 of the 256 products remain. Skipping
      // is also not the same as adding zero: 0 times an infinite control would be NaN and spoil a
      // coefficient in which that control has no part.
      if (w == 0) continue;
      // Each product is rounded to f32 before it joins an f32 sum, so reordering the terms or
      // summing in f64 can change the last bits of the coefficients.
      sum.x += static_cast<float>(w * p[mn].x);
      sum.y += static_cast<float>(w * p[mn].y);
      sum.z += static_cast<float>(w * p[mn].z);
    }
    // The point is snapped as a whole: (0.00005, 0, 0) becomes zero, while (0.00005, 0, 0.2) keeps
    // its small x.
    out[kl] = negligible(sum) ? Point3f{} : sum;
  }
}

// Patch index and parameter of sample q of a direction with `patches` patches and `steps`
// samples per patch: the last sample lies at 1 of the last patch.
struct SampleParameter {
  std::uint64_t patch;
  // Runs from 0 to 1 within the patch; 1 is used only for the very last sample of the direction.
  double t;
};
// With 3 patches of 4 steps, sample 5 is patch 1 at 0.25 and sample 8, on a joint, is patch 2 at
// 0. Sample 12 would come out as patch 3, which does not exist, hence the special case for the
// end.
SampleParameter sample_parameter(std::uint64_t q, std::uint64_t patches, std::uint64_t steps) {
  if (q == patches * steps) return {patches - 1, 1.0};
  const std::uint64_t patch = q / steps;
  return {patch, static_cast<double>(q) / static_cast<double>(steps) - static_cast<double>(patch)};
}

// Where sample q of a row lies: its patch column and the powers (v, v², v³) and (2v, 3v²) of
// its parameter.
struct ColumnPowers {
  std::uint64_t patch;
  // These depend on the column alone, so evaluate_grid computes them once and reuses them for
  // every sample row.
  double v, v2, v3, two_v, three_v2;
};

// A row-folded patch: sum_k u^k C(k, l) and sum_k (d u^k / du) C(k, l) for l = 0..3, per axis.
struct FoldedPatch {
  // Indexed [axis][l], which lets power_sum and derivative_sum take the four coefficients of one
  // axis as a contiguous array. This part serves both the positions and the column derivatives.
  double a[3][4];
  // Filled only when derivatives are requested; it feeds the row derivatives.
  double d[3][4];
};

// c0 + w1 c1 + w2 c2 + w3 c3 in f64, rounded once to f32.
float power_sum(const double* c, double w1, double w2, double w3) {
  return static_cast<float>(((c[0] + w1 * c[1]) + w2 * c[2]) + w3 * c[3]);
}

// w1 c1 + w2 c2 + w3 c3: the derivative of power_sum by its parameter, given its powers.
float derivative_sum(const double* c, double w1, double w2, double w3) {
  // The constant c[0] drops out of the derivative. For a parameter v the caller passes 1, 2v and
  // 3v² as the weights.
  return static_cast<float>((w1 * c[1] + w2 * c[2]) + w3 * c[3]);
}

}  // namespace

// Controls beyond rows x columns are ignored. Only a failed allocation yields an empty result; a
// control span that is too short goes to core::require.
std::optional<std::vector<Point3f>> try_padded_grid(const SurfacePlan& plan,
                                                    std::span<const Point3f> controls) {
  // The two range checks come first so that the product cannot wrap: two 32-bit factors fit in 64
  // bits. They also make the narrowing casts below lossless.
  core::require(plan.rows <= 0xFFFFFFFFu && plan.columns <= 0xFFFFFFFFu &&
                    controls.size() >= plan.rows * plan.columns,
                "surface controls shorter than rows x columns");
  try {
    return surface::padded_controls(
        controls.first(plan.rows * plan.columns), static_cast<std::uint32_t>(plan.rows),
        static_cast<std::uint32_t>(plan.columns), plan.row_start_flag, plan.row_end_flag,
        plan.row_closed, plan.column_start_flag, plan.column_end_flag, plan.column_closed);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Cancellation, a coefficient count that overflows and a failed allocation all give an empty
// result, so a caller that must tell them apart has to look at its cancel flag.
std::optional<BicubicCoefficients> try_bicubic_coefficients(std::span<const Point3f> padded,
                                                            std::uint64_t padded_rows,
                                                            std::uint64_t padded_columns,
                                                            const core::CancelFlag* cancel) {
  support::require_padded_grid(padded, padded_rows, padded_columns);
  if (core::is_cancelled(cancel)) return std::nullopt;
  // A patch spans four consecutive controls and neighbouring patches share three of them, so n
  // padded points give n - 3 patches. A 6 x 5 grid has 3 x 2 patches and 96 coefficients. The
  // check above rules out a wrap below zero.
  const std::uint64_t patch_rows = padded_rows - 3;
  const std::uint64_t patch_columns = padded_columns - 3;
  std::uint64_t count = 0;
  if (__builtin_mul_overflow(patch_rows, patch_columns, &count) ||
      __builtin_mul_overflow(count, 16, &count)) {
    return std::nullopt;
  }
  try {
    BicubicCoefficients result;
    result.coefficients.resize(count);
    result.patch_rows = patch_rows;
    result.patch_columns = patch_columns;
    result.padded_columns = padded_columns;
    for (std::uint64_t i = 0; i < patch_rows; ++i) {
      if (core::is_cancelled(cancel)) return std::nullopt;
      for (std::uint64_t j = 0; j < patch_columns; ++j) {
        // Long patch rows are polled every 64 patches, so that cancelling does not have to wait
        // for the end of a row.
        if (j % 64 == 63 && core::is_cancelled(cancel)) return std::nullopt;
        // Patches lie row by row in blocks of 16. evaluate_grid finds its blocks with the same
        // index formula, so the two must change together.
        patch_coefficients(padded, padded_columns, i, j,
                           &result.coefficients[(i * patch_columns + j) * 16]);
      }
    }
    return result;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

namespace {

// Evaluates in two stages: for each sample row the patches are folded at u into cubics in v, and
// then each sample of the row evaluates its cubic at v. The work in u is thus shared by all
// samples of a patch in that row. Parts is a template argument, so the derivative branches vanish
// at compile time when only positions are wanted.
template <support::SampleParts Parts>
std::optional<SurfaceSamples> evaluate_grid(const BicubicCoefficients& coefficients,
                                            std::uint64_t padded_rows, std::uint64_t padded_columns,
                                            std::uint64_t row_steps, std::uint64_t column_steps,
                                            const core::CancelFlag* cancel) {
  core::require(padded_rows >= 4 && padded_columns >= 4 && row_steps >= 1 && column_steps >= 1,
                "surface evaluation needs 4 x 4 padded points and steps of at least 1");
  const std::uint64_t patch_rows = padded_rows - 3;
  const std::uint64_t patch_columns = padded_columns - 3;
  std::uint64_t count = 0;
  core::require(coefficients.patch_rows == patch_rows &&
                    coefficients.patch_columns == patch_columns &&
                    !__builtin_mul_overflow(patch_rows * 16, patch_columns, &count) &&
                    coefficients.coefficients.size() == count,
                "surface coefficients do not match the padded grid");
  if (core::is_cancelled(cancel)) return std::nullopt;
  // Neighbouring patches share their joint sample: 2 patches of 4 steps give 9 samples, not 10.
  const auto size = support::sample_grid_size(patch_rows, patch_columns, row_steps, column_steps);
  if (!size) return std::nullopt;
  try {
    SurfaceSamples out = support::allocate_samples(*size, Parts);
    const std::uint64_t columns = out.columns;
    std::vector<ColumnPowers> powers(columns);
    for (std::uint64_t q = 0; q < columns; ++q) {
      const auto [patch, v] = sample_parameter(q, patch_columns, column_steps);
      powers[q] = {patch, v, v * v, v * v * v, 2 * v, 3 * v * v};
    }
    // One entry per patch column, overwritten for each sample row, so the scratch memory does not
    // grow with the number of rows.
    std::vector<FoldedPatch> folded(patch_columns);
    for (std::uint64_t p = 0; p < out.rows; ++p) {
      if (core::is_cancelled(cancel)) return std::nullopt;
      const auto [s, u] = sample_parameter(p, patch_rows, row_steps);
      const double u2 = u * u;
      const double u3 = u2 * u;
      for (std::uint64_t j = 0; j < patch_columns; ++j) {
        // Within a block, coefficient (k, l) is at 4k + l, so c[l], c[4 + l], c[8 + l] and c[12 +
        // l] are the four powers of u for one power of v.
        const Point3f* c = &coefficients.coefficients[(s * patch_columns + j) * 16];
        FoldedPatch& f = folded[j];
        for (std::size_t l = 0; l < 4; ++l) {
          for (std::size_t axis = 0; axis < 3; ++axis) {
            const double k0 = c[l][axis], k1 = c[4 + l][axis], k2 = c[8 + l][axis],
                         k3 = c[12 + l][axis];
            f.a[axis][l] = ((k0 + u * k1) + u2 * k2) + u3 * k3;
            // Differentiates by the patch parameter u, so the result is a rate per patch and does
            // not depend on row_steps.
            if constexpr (Parts == support::SampleParts::WithDerivatives)
              f.d[axis][l] = (k1 + 2 * u * k2) + 3 * u2 * k3;
          }
        }
      }
      Point3f* position = &out.positions[p * columns];
      for (std::uint64_t q = 0; q < columns; ++q) {
        if (q % 1024 == 1023 && core::is_cancelled(cancel)) return std::nullopt;
        const ColumnPowers& w = powers[q];
        const FoldedPatch& f = folded[w.patch];
        position[q] = {power_sum(f.a[0], w.v, w.v2, w.v3), power_sum(f.a[1], w.v, w.v2, w.v3),
                       power_sum(f.a[2], w.v, w.v2, w.v3)};
        if constexpr (Parts == support::SampleParts::WithDerivatives) {
          const std::uint64_t at = p * columns + q;
          // The u derivative is already folded into f.d, so the ordinary powers of v finish the
          // job, just as for the position.
          out.row_derivatives[at] = {power_sum(f.d[0], w.v, w.v2, w.v3),
                                     power_sum(f.d[1], w.v, w.v2, w.v3),
                                     power_sum(f.d[2], w.v, w.v2, w.v3)};
          // Here u is folded as a plain value and the derivative is taken in v, again per patch
          // and not per sample.
          out.column_derivatives[at] = {derivative_sum(f.a[0], 1, w.two_v, w.three_v2),
                                        derivative_sum(f.a[1], 1, w.two_v, w.three_v2),
                                        derivative_sum(f.a[2], 1, w.two_v, w.three_v2)};
        }
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<SurfaceSamples> try_evaluate(const BicubicCoefficients& coefficients,
                                           std::uint64_t padded_rows, std::uint64_t padded_columns,
                                           std::uint64_t row_steps, std::uint64_t column_steps,
                                           const core::CancelFlag* cancel) {
  return evaluate_grid<support::SampleParts::WithDerivatives>(
      coefficients, padded_rows, padded_columns, row_steps, column_steps, cancel);
}

// Shares the template with try_evaluate, which keeps the positions of both identical.
std::optional<SurfaceSamples> support::try_evaluate_positions(
    const BicubicCoefficients& coefficients, std::uint64_t padded_rows,
    std::uint64_t padded_columns, std::uint64_t row_steps, std::uint64_t column_steps,
    const core::CancelFlag* cancel) {
  return evaluate_grid<support::SampleParts::PositionsOnly>(
      coefficients, padded_rows, padded_columns, row_steps, column_steps, cancel);
}

std::vector<Point3f> padded_grid(const SurfacePlan& plan, std::span<const Point3f> controls) {
  return core::value_or_stop(try_padded_grid(plan, controls),
                             "surface control-grid allocation failed");
}

// No cancel flag is passed, so an empty result stems from an overflowing count or a failed
// allocation; both are reported with the one message.
BicubicCoefficients bicubic_coefficients(std::span<const Point3f> padded, std::uint64_t padded_rows,
                                         std::uint64_t padded_columns) {
  return core::value_or_stop(try_bicubic_coefficients(padded, padded_rows, padded_columns),
                             "bicubic coefficient allocation failed");
}

SurfaceSamples evaluate(const BicubicCoefficients& coefficients, std::uint64_t padded_rows,
                        std::uint64_t padded_columns, std::uint64_t row_steps,
                        std::uint64_t column_steps) {
  return core::value_or_stop(
      try_evaluate(coefficients, padded_rows, padded_columns, row_steps, column_steps),
      "surface evaluation allocation failed");
}

// At least one of row_steps and column_steps must be 1, a condition that try_coarse_points checks.
SurfaceSamples coarse_points(std::span<const Point3f> padded, std::uint64_t padded_rows,
                             std::uint64_t padded_columns, std::uint64_t row_steps,
                             std::uint64_t column_steps) {
  return core::value_or_stop(
      try_coarse_points(padded, padded_rows, padded_columns, row_steps, column_steps),
      "coarse surface allocation failed");
}

}  // namespace ov::geometry::surface_sampling
