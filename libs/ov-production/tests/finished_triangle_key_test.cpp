/*
 * Checks the canonical key by which finished triangles are compared. Each corner is first put on
 * the job's rounding grid, if it has one, then range-checked and narrowed to float. The three
 * corners are then rotated so that the one with the smallest bit pattern leads. Rotated copies of
 * a triangle therefore share a key, while a reversed one keeps its own because the winding is
 * preserved.
 */
#include "ov-production/files/finished_triangle_key.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace ov::production {
namespace {

ProductionJob job_with(bool grid, bool native, ProductionPrecision precision) {
  ProductionJob job;
  job.grid = grid;
  job.native = native;
  job.precision = precision;
  return job;
}

const ProductionJob& plain_job() {
  static const ProductionJob job = job_with(false, false, {ProductionPrecision::Grid{}});
  // With neither grid nor native set, and no tolerance, this job has no rounding step, so
  // coordinates are only narrowed to float.
  return job;
}

FinishedTriangleKey key_of(const ProductionJob& job, const std::array<SourcePoint, 3>& t) {
  auto key = finished_triangle_key(job, t);
  EXPECT_TRUE(key.has_value());
  // On a refusal the expectation above records the failure, and an empty key lets the test carry
  // on.
  return key.value_or(FinishedTriangleKey{});
}

TEST(FinishedTriangleKey, RotationsAgreeAndReversalDiffers) {
  const SourcePoint a{1, 2, 3}, b{-1, 0, 0}, c{0.5, 4, 1};
  const auto key = key_of(plain_job(), {a, b, c});
  EXPECT_EQ(key_of(plain_job(), {b, c, a}), key);
  EXPECT_EQ(key_of(plain_job(), {c, a, b}), key);
  // Reversed, the rotation gives c, b, a where the original gives c, a, b.
  EXPECT_NE(key_of(plain_job(), {a, c, b}), key);
  // A negative coordinate has the sign bit set, so (0.5, …) leads, then (1, …) then (−1, …).
  EXPECT_EQ(key.corners, (std::array<FinishedPoint, 3>{{{0.5f, 4, 1}, {1, 2, 3}, {-1, 0, 0}}}));
}

TEST(FinishedTriangleKey, TiesTakeTheEarlierCornerAndSignedZerosAgree) {
  const SourcePoint a{0, 0, 0}, b{1, 0, 0};
  // The first and last corners tie for the lead. Starting from the first gives a, b, a; starting
  // from the last would give a, a, b.
  EXPECT_EQ(key_of(plain_job(), {a, b, a}).corners,
            (std::array<FinishedPoint, 3>{{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}}));
  const auto negative = key_of(plain_job(), {SourcePoint{-0.0, 0, -0.0}, b, {0, 1, 0}});
  EXPECT_EQ(negative, key_of(plain_job(), {SourcePoint{0, 0, 0}, b, {0, 1, 0}}));
  // Since -0.0 == 0.0 holds for floats, only the bits show that the sign was removed. With the
  // sign bit set, this corner would not lead.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(negative.corners[0][0]), 0u);
}

TEST(FinishedTriangleKey, RoundingStepOfTheJob) {
  EXPECT_EQ(finished_rounding_step(job_with(true, false, {ProductionPrecision::Grid{}})), 0.0001);
  EXPECT_EQ(finished_rounding_step(job_with(false, true, {ProductionPrecision::Tolerance{0.005}})),
            0.0001);
  // A tenth of 0.01 would be 0.001, and the step stays at 0.0001. For 1e-5 a tenth is finer than
  // that and is used instead.
  EXPECT_EQ(finished_rounding_step(job_with(false, false, {ProductionPrecision::Tolerance{0.01}})),
            0.0001);
  EXPECT_EQ(finished_rounding_step(job_with(false, false, {ProductionPrecision::Tolerance{1e-5}})),
            0.1 * 1e-5);
  EXPECT_EQ(finished_rounding_step(plain_job()), std::nullopt);
}

TEST(FinishedTriangleKey, PointsOnTheGridAndInRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    SourcePoint in;
    std::optional<double> step;
    std::optional<FinishedPoint> out;  // none: refused
  } cases[] = {
      {{1.00004, 0, 0}, 0.0001, FinishedPoint{1.0f, 0, 0}},
      {{1.00006, 0, 0}, 0.0001, FinishedPoint{static_cast<float>(10001 * 0.0001), 0, 0}},
      {{-1.00006, 0, 0}, 0.0001, FinishedPoint{static_cast<float>(-10001 * 0.0001), 0, 0}},
      {{1.00004, 0, 0}, std::nullopt, FinishedPoint{static_cast<float>(1.00004), 0, 0}},
      {{100000.0, -100000.0, 0}, std::nullopt, FinishedPoint{100000.0f, -100000.0f, 0}},
      {{100000.5, 0, 0}, std::nullopt, std::nullopt},
      {{0, -100000.5, 0}, 0.0001, std::nullopt},
      {{0, 0, nan}, std::nullopt, std::nullopt},
      {{inf, 0, 0}, 0.0001, std::nullopt},
  };
  for (const auto& c : cases) {
    auto point = finished_point(c.in, c.step);
    if (c.out) {
      ASSERT_TRUE(point.has_value()) << c.in[0] << " " << c.in[1] << " " << c.in[2];
      EXPECT_EQ(*point, *c.out) << c.in[0];
    } else {
      ASSERT_FALSE(point.has_value()) << c.in[0] << " " << c.in[1] << " " << c.in[2];
      EXPECT_EQ(point.error().message(),
                "command: 生产导出：成品坐标越界或 f32 存储误差超过 0.01 mm");
    }
  }
  // One bad corner, here the last, is enough to refuse the whole key.
  EXPECT_FALSE(finished_triangle_key(plain_job(), {SourcePoint{0, 0, 0}, {1, 0, 0}, {0, nan, 0}})
                   .has_value());
}

}  // namespace
}  // namespace ov::production
