/*
 * Pins down the numeric behaviour of the 4 x 4 matrix routines, including where they round to
 * single precision. Determinant and inverse take a size, and the inverse reports refusal through
 * its return value. Many expectations are exact, so reordering the arithmetic or changing an
 * intermediate type can fail a test even when the result is mathematically equal.
 */
#include "ov-geometry/transform.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace ov::geometry {
namespace {

using transform::determinant;
using transform::invert;
using transform::mat4_mul;
using transform::transform_point_with_perspective;

float bits(std::uint32_t b) { return std::bit_cast<float>(b); }

// Uniform cubic B-spline basis: row r holds the coefficients of t^r.
const Mat4 kBasis{{bits(0x3E2AAAAB), bits(0x3F2AAAAB), bits(0x3E2AAAAB), 0,  //
                   -0.5f, 0, 0.5f, 0,                                        //
                   0.5f, -1, 0.5f, 0,                                        //
                   -bits(0x3E2AAAAB), 0.5f, -0.5f, bits(0x3E2AAAAB)}};

TEST(Transform, ProductWithIdentityIsExactAndRoundsOnce) {
  const Mat4 a{{1.5f, -2, 3e-7f, 4, 5, 6e20f, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  EXPECT_EQ(mat4_mul(a, Mat4::identity()), a);
  EXPECT_EQ(mat4_mul(Mat4::identity(), a), a);

  // (1e8 + 1) - 1e8 in f64 is 1; a single-precision running sum would give 0.
  Mat4 row{};
  // Near 1e8 neighbouring floats are 8 apart, so adding 1 in single precision is lost.
  row[0] = 1e8f;
  row[1] = 1;
  row[2] = -1e8f;
  Mat4 ones{};
  // Fills column 0, so element 0 of the product is the plain sum of row's first four entries.
  for (int r = 0; r < 4; ++r) ones[4 * r] = 1;
  EXPECT_EQ(mat4_mul(row, ones)[0], 1.0f);
}

TEST(Transform, DeterminantKeepsTheSinglePrecisionRunningSum) {
  EXPECT_EQ(determinant(Mat4::identity(), 4), 1.0);
  // Size 0 yields 0, not the 1 of an empty product, which fits invert refusing that size below.
  EXPECT_EQ(determinant(Mat4::identity(), 0), 0.0);
  Mat4 zero_row = Mat4::identity();
  zero_row[8] = zero_row[9] = zero_row[10] = zero_row[11] = 0;
  EXPECT_EQ(determinant(zero_row, 4), 0.0);
  // 2 x 2 is an exact f64 product difference.
  const Mat4 two{{3, 1e-8f, 0, 0, 1e-8f, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  EXPECT_EQ(determinant(two, 2), 9.0 - static_cast<double>(1e-8f) * static_cast<double>(1e-8f));
  // Exact value 1 - 1e-8; the expansion rounds 1 - 1e-8 to f32 and gets 1.
  Mat4 m = Mat4::identity();
  // Floats just below 1 are about 6e-8 apart, so 1 - 1e-8 rounds back to 1. The size 2 call uses
  // only the upper left block and keeps the difference in f64.
  m[1] = 1e-8f;
  m[4] = 1;
  EXPECT_EQ(determinant(m, 4), 1.0);
  EXPECT_EQ(determinant(m, 2), 1.0 - static_cast<double>(1e-8f));
}

TEST(Transform, InvertRefusesAtTheSinglePrecisionThreshold) {
  Mat4 m = Mat4::identity();
  m[0] = 1e-10f;
  // A refused inversion must leave the output untouched; the sevens would reveal a partial write.
  const Mat4 sentinel{{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}};
  Mat4 out = sentinel;
  EXPECT_FALSE(invert(m, 4, out));
  EXPECT_EQ(out, sentinel);
  EXPECT_FALSE(invert(m, 0, out));

  // 1e-10 is refused and 2e-10 accepted, which brackets the determinant threshold. The accepted
  // inverse has 1 / 2e-10, about 5e9, in element 0.
  m[0] = 2e-10f;
  ASSERT_TRUE(invert(m, 4, out));
  EXPECT_EQ(out[0], static_cast<float>(1.0f / 2e-10f));
  EXPECT_EQ(out[5], 1.0f);
  EXPECT_EQ(out[15], 1.0f);
  EXPECT_EQ(out[1], 0.0f);
}

TEST(Transform, InvertOfTheSplineBasisGivesTheStoredTable) {
  // These words include rounding error: 0x3F7FFFFF is the float just below 1, where exact
  // arithmetic gives 1. Comparing bits also fixes the sign of zero, as 0x80000000 is -0.0.
  const std::uint32_t expected[16] = {0x3F7FFFFF, 0xBF7FFFFF, 0x3F2AAAAB, 0x80000000,  //
                                      0x3F7FFFFF, 0x312AAAA9, 0xBEAAAAAB, 0x00000000,  //
                                      0x3F7FFFFF, 0x3F7FFFFF, 0x3F2AAAAB, 0x80000000,  //
                                      0x3F7FFFFF, 0x3FFFFFFE, 0x406AAAA9, 0x40BFFFFF};
  Mat4 out{};
  ASSERT_TRUE(invert(kBasis, 4, out));
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i]), expected[i]) << "element " << i;
}

TEST(Transform, PointTransformWithAndWithoutPerspective) {
  Mat4 m = Mat4::identity();
  m[0] = 2;
  // Elements 12 to 14 are the translation, so points act as row vectors: x = 1 * 2 + 1 = 3, y = 2
  // - 1 = 1, z = 3 + 0.25.
  m[12] = 1;
  m[13] = -1;
  m[14] = 0.25f;
  EXPECT_EQ(transform_point_with_perspective(m, {1, 2, 3}), (Point3f{3, 1, 3.25f}));

  Mat4 p = Mat4::identity();
  p[11] = 0.5f;  // z' = 0, so the factor is 1 / (0.5 * 0.5 + 1) = 0.8
  const Point3f q = transform_point_with_perspective(p, {1, 2, 0});
  EXPECT_EQ(q, (Point3f{static_cast<float>(0.8), static_cast<float>(2 * (1 / 1.25)), 0}));

  // A NaN here must reach all three coordinates, z included. The check uses isnan because NaN
  // never compares equal to itself.
  p[11] = std::nanf("");
  const Point3f n = transform_point_with_perspective(p, {1, 2, 3});
  EXPECT_TRUE(std::isnan(n.x) && std::isnan(n.y) && std::isnan(n.z));
}

}  // namespace
}  // namespace ov::geometry
