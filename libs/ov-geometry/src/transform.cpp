/*
 * Multiplies, inverts and applies 4 x 4 matrices stored row by row in 16 floats. The determinant
 * recurses through smaller blocks cut out by minor_of, and the inverse builds on both. Blocks
 * smaller than 4 x 4 sit in the top left corner and keep the stride of 4. Arithmetic is done in
 * f64 with roundings to f32 at fixed points, so moving a cast can change results.
 */
#include "ov-geometry/transform.hpp"

#include <cmath>

#include "ov-core/stop.hpp"

namespace ov::geometry::transform {
namespace {

// The single-precision constant 1e-10 widened: a block whose |det| is not above it is singular.
constexpr double kSingularDeterminant = static_cast<double>(1e-10f);

// Copies the (n-1) x (n-1) block of m without row `skip_row` and column `skip_col` into a
// zeroed stride-4 buffer, rows and columns kept in order.
Mat4 minor_of(const Mat4& m, int n, int skip_row, int skip_col) {
  // Removing row 0 and column 1 of a 3 x 3 block moves element (2, 2) to (1, 1), index 5.
  Mat4 minor{};
  int out_row = 0;
  for (int r = 0; r < n; ++r) {
    if (r == skip_row) continue;
    int out_col = 0;
    for (int c = 0; c < n; ++c) {
      if (c == skip_col) continue;
      minor[4 * out_row + out_col] = m[4 * r + c];
      ++out_col;
    }
    ++out_row;
  }
  return minor;
}

}  // namespace

Mat4 mat4_mul(const Mat4& a, const Mat4& b) {
  Mat4 c;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double sum = static_cast<double>(a[4 * i]) * static_cast<double>(b[j]);
      sum += static_cast<double>(a[4 * i + 1]) * static_cast<double>(b[4 + j]);
      sum += static_cast<double>(a[4 * i + 2]) * static_cast<double>(b[8 + j]);
      sum += static_cast<double>(a[4 * i + 3]) * static_cast<double>(b[12 + j]);
      c[4 * i + j] = static_cast<float>(sum);
    }
  }
  return c;
}

double determinant(const Mat4& m, int n) {
  core::require(n >= 0 && n <= 4, "determinant block size must be 0..4");
  switch (n) {
    case 0:
      return 0.0;
    case 1:
      return static_cast<double>(m[0]);
    case 2:
      return static_cast<double>(m[0]) * static_cast<double>(m[5]) -
             static_cast<double>(m[1]) * static_cast<double>(m[4]);
    default:
      break;
  }
  // Expansion down column 0 with a running sum rounded to f32 at every step.
  float sum = 0.0f;
  for (int r = 0; r < n; ++r) {
    const double d = determinant(minor_of(m, n, r, 0), n - 1);
    const double term = static_cast<double>(m[4 * r]) * (r % 2 == 0 ? d : -d);
    // The f32 rounding after each term makes the result depend on the order of the rows.
    sum = static_cast<float>(static_cast<double>(sum) + term);
  }
  return static_cast<double>(sum);
}

bool invert(const Mat4& m, int n, Mat4& out) {
  core::require(n >= 0 && n <= 4, "inverse block size must be 0..4");
  if (n == 0) return false;
  const double det = determinant(m, n);
  // Written as a negated comparison so that a NaN determinant is rejected as well. On failure, out
  // stays untouched.
  if (!(std::fabs(det) > kSingularDeterminant)) return false;
  const double inv = static_cast<double>(1.0f / static_cast<float>(det));
  // Starting from out preserves its elements outside the n x n block. Writing to a copy also lets
  // out be the same matrix as m.
  Mat4 result = out;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double c = determinant(minor_of(m, n, i, j), n - 1);
      if ((i + j) % 2 != 0) c = -c;
      // The indices are swapped on purpose: the inverse takes the transposed cofactors, so
      // cofactor (i, j) goes to row j, column i.
      result[4 * j + i] = static_cast<float>(c * inv);
    }
  }
  out = result;
  return true;
}

Point3f transform_point_with_perspective(const Mat4& m, Point3f p) {
  const double x = p.x;
  const double y = p.y;
  const double z = p.z;
  // The point is a row vector, so output axis c uses column c of the matrix, and the translation
  // sits in elements 12 to 14.
  const auto row = [&](int c) {
    return static_cast<float>(((x * static_cast<double>(m[c]) + y * static_cast<double>(m[4 + c])) +
                               z * static_cast<double>(m[8 + c])) +
                              static_cast<double>(m[12 + c]));
  };
  const Point3f q{row(0), row(1), row(2)};
  const double s = m[11];
  if (s == 0.0) return q;
  // The divisor uses the already transformed z: with s = 0.5 and q.z = 0 it is 1.25, which scales
  // the point by 0.8; at q.z = s the point is unchanged.
  const double f = 1.0 / ((s - static_cast<double>(q.z)) * s + 1.0);
  return Point3f{static_cast<float>(f * q.x), static_cast<float>(f * q.y),
                 static_cast<float>(f * q.z)};
}

}  // namespace ov::geometry::transform
