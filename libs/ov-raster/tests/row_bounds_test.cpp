/*
 * Checks the helpers that turn coordinates into last rows, and the direction helpers, against
 * hand-computed values. Rows are rounded up except for a small excess, and the integer helpers
 * saturate at the int32 limits.
 */
#include "ov-raster/prepare/row_bounds.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ov::raster {
namespace {

// The identity matrix leaves y unchanged, so each input is directly a row.
std::int32_t bound_of(std::vector<float> rows) {
  std::vector<Point3f> points;
  for (float y : rows) points.push_back({0, y, 0});
  return points_last_row(Mat4::identity(), points);
}

TEST(RowBounds, PointSetBound) {
  struct Case {
    std::vector<float> rows;
    std::int32_t bound;
  };
  // An excess of 0.00005 is forgiven while 0.0002 adds a row, and NaN rows do not take part.
  const Case cases[] = {
      {{10.00005f}, 10},
      {{10.0002f}, 11},
      {{10.5f}, 11},
      {{11.0f}, 11},
      // The same rule for every point: a later partial row is not dropped.
      {{3.0f, 10.5f}, 11},
      {{10.5f, 3.0f}, 11},
      {{3.0f, NAN}, 3},
      {{NAN, 4.5f}, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(bound_of(c.rows), c.bound) << c.rows.back();
  EXPECT_EQ(points_last_row(Mat4::identity(), {}), INT32_MIN);
}

TEST(RowBounds, SnappedCeilingAndTruncation) {
  EXPECT_EQ(snapped_ceil_row(10.0005f), 10);
  // This tolerance is wider than that of points_last_row, which already rounds 10.0002 up to 11.
  EXPECT_EQ(snapped_ceil_row(10.002f), 11);
  EXPECT_EQ(snapped_ceil_row(NAN), 0);
  EXPECT_EQ(trunc_row(-2.5), -2);
  EXPECT_EQ(trunc_row(1e30), INT32_MAX);
  EXPECT_EQ(trunc_row(-1e30), INT32_MIN);
  EXPECT_EQ(minus_one(INT32_MIN), INT32_MIN);
}

TEST(RowBounds, DirectionsGetTheProjectiveCorrection) {
  Mat4 view = Mat4::identity();
  EXPECT_EQ(view_direction(view, {0, 0, 1}), (Point3f{0, 0, 1}));
  view[3] = 0.5f;  // f = 1 / ((0.5 - 1) 0.5 + 1) = 4/3
  const Point3f n = view_direction(view, {0, 0, 1});
  EXPECT_FLOAT_EQ(n.z, 1.0f / 0.75f);
  EXPECT_EQ(normalised_direction({0, 3, 4}), (Point3f{0, 0.6f, 0.8f}));
  // A vector this short comes back unscaled.
  EXPECT_EQ(normalised_direction({0, 0, 1e-6f}), (Point3f{0, 0, 1e-6f}));
}

}  // namespace
}  // namespace ov::raster
