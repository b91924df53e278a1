// Padding, bicubic coefficients and evaluation of a surface control grid.
#include "ov-geometry/surface_sampling.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "ov-geometry/surface.hpp"
#include "precondition.hpp"
#include "surface_sampling_support.hpp"

namespace ov::geometry::surface_sampling {
namespace {

using support::cancelled;

// The uniform cubic B-spline basis in power form: row k holds the weights of t^k.
constexpr float kSixth = 1.0f / 6.0f;
constexpr float kTwoThirds = 2.0f / 3.0f;
constexpr std::array<std::array<float, 4>, 4> kBasis{{
    {kSixth, kTwoThirds, kSixth, 0.0f},
    {-0.5f, 0.0f, 0.5f, 0.0f},
    {0.5f, -1.0f, 0.5f, 0.0f},
    {-kSixth, 0.5f, -0.5f, kSixth},
}};

// The non-zero weights M[k][m] * M[l][n] (formed in f64) of coefficient (k, l), with the
// control (m, n) each applies to.
struct Term {
  int control;  // m * 4 + n
  double weight;
};
struct CoefficientTerms {
  std::array<Term, 16> terms;
  int count = 0;
};

std::array<CoefficientTerms, 16> coefficient_terms() {
  std::array<CoefficientTerms, 16> table{};
  for (int k = 0; k < 4; ++k) {
    for (int l = 0; l < 4; ++l) {
      CoefficientTerms& t = table[static_cast<std::size_t>(k * 4 + l)];
      for (int m = 0; m < 4; ++m) {
        for (int n = 0; n < 4; ++n) {
          const double w = static_cast<double>(kBasis[static_cast<std::size_t>(k)][static_cast<std::size_t>(m)]) *
                           static_cast<double>(kBasis[static_cast<std::size_t>(l)][static_cast<std::size_t>(n)]);
          if (w != 0) t.terms[static_cast<std::size_t>(t.count++)] = {m * 4 + n, w};
        }
      }
    }
  }
  return table;
}

bool negligible(Point3f p) {
  return std::fabs(p.x) < 0.0001f && std::fabs(p.y) < 0.0001f && std::fabs(p.z) < 0.0001f;
}

// The 16 coefficients of the patch whose first control is padded point (i, j).
void patch_coefficients(std::span<const Point3f> padded, std::uint64_t padded_columns, std::uint64_t i,
                        std::uint64_t j, const std::array<CoefficientTerms, 16>& table, Point3f* out) {
  std::array<Point3f, 16> p;
  for (std::uint64_t m = 0; m < 4; ++m) {
    for (std::uint64_t n = 0; n < 4; ++n) p[m * 4 + n] = padded[(i + m) * padded_columns + j + n];
  }
  for (std::size_t kl = 0; kl < 16; ++kl) {
    Point3f sum;
    const CoefficientTerms& t = table[kl];
    for (int e = 0; e < t.count; ++e) {
      const Term term = t.terms[static_cast<std::size_t>(e)];
      const Point3f c = p[static_cast<std::size_t>(term.control)];
      sum.x += static_cast<float>(term.weight * c.x);
      sum.y += static_cast<float>(term.weight * c.y);
      sum.z += static_cast<float>(term.weight * c.z);
    }
    out[kl] = sum;
  }
  for (std::size_t kl = 0; kl < 16; ++kl) {
    if (negligible(out[kl])) out[kl] = Point3f{};
  }
}

// Patch index and parameter of sample q of a direction with `patches` patches and `steps`
// samples per patch: the last sample lies at 1 of the last patch.
struct SampleParameter {
  std::uint64_t patch;
  double t;
};
SampleParameter sample_parameter(std::uint64_t q, std::uint64_t patches, std::uint64_t steps) {
  if (q == patches * steps) return {patches - 1, 1.0};
  const std::uint64_t patch = q / steps;
  return {patch, static_cast<double>(q) / static_cast<double>(steps) - static_cast<double>(patch)};
}

// Powers of the column parameter: (1, v, v², v³) and (0, 1, 2v) in f32, 3v² in f64.
struct ColumnPowers {
  std::uint64_t patch;
  float v, v2, v3, two_v;
  double three_v2;
};

Point3f weighted(const Point3f* c, double w0, double w1, double w2, double w3) {
  return {static_cast<float>(((w0 * c[0].x + w1 * c[1].x) + w2 * c[2].x) + w3 * c[3].x),
          static_cast<float>(((w0 * c[0].y + w1 * c[1].y) + w2 * c[2].y) + w3 * c[3].y),
          static_cast<float>(((w0 * c[0].z + w1 * c[1].z) + w2 * c[2].z) + w3 * c[3].z)};
}

template <typename T>
T or_stop(std::optional<T> result, const char* message) {
  if (!result) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
  }
  return std::move(*result);
}

}  // namespace

std::optional<std::vector<Point3f>> try_padded_grid(const SurfacePlan& plan, std::span<const Point3f> controls) {
  ov::geometry::detail::require(plan.rows <= 0xFFFFFFFFu && plan.columns <= 0xFFFFFFFFu &&
                                    controls.size() >= plan.rows * plan.columns,
                                "surface controls shorter than rows x columns");
  try {
    return surface::padded_controls(controls.first(plan.rows * plan.columns), static_cast<std::uint32_t>(plan.rows),
                                    static_cast<std::uint32_t>(plan.columns), plan.row_start_flag, plan.row_end_flag,
                                    plan.row_closed, plan.column_start_flag, plan.column_end_flag,
                                    plan.column_closed);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<BicubicCoefficients> try_bicubic_coefficients(std::span<const Point3f> padded,
                                                            std::uint64_t padded_rows, std::uint64_t padded_columns,
                                                            const std::atomic<bool>* cancel) {
  support::require_padded_grid(padded, padded_rows, padded_columns);
  if (cancelled(cancel)) return std::nullopt;
  const std::uint64_t patch_rows = padded_rows - 3;
  const std::uint64_t patch_columns = padded_columns - 3;
  std::uint64_t count = 0;
  if (__builtin_mul_overflow(patch_rows, patch_columns, &count) || __builtin_mul_overflow(count, 16, &count)) {
    return std::nullopt;
  }
  static const std::array<CoefficientTerms, 16> table = coefficient_terms();
  try {
    BicubicCoefficients result;
    result.coefficients.resize(count);
    result.patch_rows = patch_rows;
    result.patch_columns = patch_columns;
    result.padded_columns = padded_columns;
    for (std::uint64_t i = 0; i < patch_rows; ++i) {
      if (cancelled(cancel)) return std::nullopt;
      for (std::uint64_t j = 0; j < patch_columns; ++j) {
        if (j % 64 == 63 && cancelled(cancel)) return std::nullopt;
        patch_coefficients(padded, padded_columns, i, j, table, &result.coefficients[(i * patch_columns + j) * 16]);
      }
    }
    return result;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<SurfaceSamples> try_evaluate(const BicubicCoefficients& coefficients, std::uint64_t padded_rows,
                                           std::uint64_t padded_columns, std::uint64_t row_steps,
                                           std::uint64_t column_steps, const std::atomic<bool>* cancel) {
  ov::geometry::detail::require(padded_rows >= 4 && padded_columns >= 4 && row_steps >= 1 && column_steps >= 1,
                                "surface evaluation needs 4 x 4 padded points and steps of at least 1");
  const std::uint64_t patch_rows = padded_rows - 3;
  const std::uint64_t patch_columns = padded_columns - 3;
  std::uint64_t count = 0;
  ov::geometry::detail::require(coefficients.patch_rows == patch_rows &&
                                    coefficients.patch_columns == patch_columns &&
                                    !__builtin_mul_overflow(patch_rows * 16, patch_columns, &count) &&
                                    coefficients.coefficients.size() == count,
                                "surface coefficients do not match the padded grid");
  if (cancelled(cancel)) return std::nullopt;
  const auto size = support::sample_grid_size(patch_rows, patch_columns, row_steps, column_steps);
  if (!size) return std::nullopt;
  try {
    SurfaceSamples out = support::allocate_samples(*size);
    const std::uint64_t columns = out.columns;
    std::vector<ColumnPowers> powers(columns);
    for (std::uint64_t q = 0; q < columns; ++q) {
      const auto [patch, v] = sample_parameter(q, patch_columns, column_steps);
      powers[q] = {patch, static_cast<float>(v), static_cast<float>(v * v), static_cast<float>(v * v * v),
                   static_cast<float>(2 * v), 3 * v * v};
    }
    // Per patch of the current row: the row-folded coefficients sum_k u^k C(k, l) (4) and
    // sum_k (d u^k / du) C(k, l) (4), each in f32.
    std::vector<Point3f> folded(patch_columns * 8);
    for (std::uint64_t p = 0; p < out.rows; ++p) {
      if (cancelled(cancel)) return std::nullopt;
      const auto [s, u] = sample_parameter(p, patch_rows, row_steps);
      const double u2 = u * u;
      const double u3 = u2 * u;
      for (std::uint64_t j = 0; j < patch_columns; ++j) {
        const Point3f* c = &coefficients.coefficients[(s * patch_columns + j) * 16];
        Point3f* f = &folded[j * 8];
        for (std::size_t l = 0; l < 4; ++l) {
          const Point3f column[4] = {c[l], c[4 + l], c[8 + l], c[12 + l]};
          f[l] = weighted(column, 1, u, u2, u3);
          f[4 + l] = weighted(column, 0, 1, 2 * u, 3 * u2);
        }
      }
      Point3f* position = &out.positions[p * columns];
      Point3f* row_derivative = &out.row_derivatives[p * columns];
      Point3f* column_derivative = &out.column_derivatives[p * columns];
      for (std::uint64_t q = 0; q < columns; ++q) {
        if (q % 1024 == 1023 && cancelled(cancel)) return std::nullopt;
        const ColumnPowers& w = powers[q];
        const Point3f* f = &folded[w.patch * 8];
        position[q] = weighted(f, 1, w.v, w.v2, w.v3);
        row_derivative[q] = weighted(f + 4, 1, w.v, w.v2, w.v3);
        column_derivative[q] = weighted(f, 0, 1, w.two_v, w.three_v2);
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::vector<Point3f> padded_grid(const SurfacePlan& plan, std::span<const Point3f> controls) {
  return or_stop(try_padded_grid(plan, controls), "surface control-grid allocation failed");
}

BicubicCoefficients bicubic_coefficients(std::span<const Point3f> padded, std::uint64_t padded_rows,
                                         std::uint64_t padded_columns) {
  return or_stop(try_bicubic_coefficients(padded, padded_rows, padded_columns), "bicubic coefficient allocation failed");
}

SurfaceSamples evaluate(const BicubicCoefficients& coefficients, std::uint64_t padded_rows,
                        std::uint64_t padded_columns, std::uint64_t row_steps, std::uint64_t column_steps) {
  return or_stop(try_evaluate(coefficients, padded_rows, padded_columns, row_steps, column_steps),
                 "surface evaluation allocation failed");
}

SurfaceSamples coarse_points(std::span<const Point3f> padded, std::uint64_t padded_rows,
                             std::uint64_t padded_columns, std::uint64_t row_steps, std::uint64_t column_steps) {
  return or_stop(try_coarse_points(padded, padded_rows, padded_columns, row_steps, column_steps),
                 "coarse surface allocation failed");
}

}  // namespace ov::geometry::surface_sampling
