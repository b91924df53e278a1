/*
 * Checks that SeparationBounds::from_points gives the same bounds however the points are split up,
 * and that each bound is exactly the double a term-by-term reference yields. The first test
 * compares a run on one thread with a run on up to eight and with joined sets of 1000 points, then
 * puts a NaN into the input. The second test feeds one point at a time and recomputes the ranges
 * after the first three with std::nextafter, comparing bit patterns.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ov-solid/reference_separation.hpp"

namespace ov::solid {
namespace {

std::vector<ov::kernel::Vec3> spiral(std::size_t n) {
  std::vector<ov::kernel::Vec3> points;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = 0.001 * static_cast<double>(i);
    points.push_back({std::cos(t) * (1 + t), std::sin(t) * 0.3 - t, 0.01 * t * t});
  }
  return points;
}

void expect_same(const SeparationBounds& a, const SeparationBounds& b) {
  for (std::size_t d = 0; d < SeparationBounds::kDirections; ++d) {
    EXPECT_EQ(a.ranges[d].min, b.ranges[d].min) << d;
    EXPECT_EQ(a.ranges[d].max, b.ranges[d].max) << d;
  }
}

// Many points are bounded in blocks on the pool: the bounds are those of the points taken in
// small sets and joined, on any number of threads.
TEST(SeparationBounds, ManyPointsBoundAsTheirPartsJoined) {
  const std::vector<ov::kernel::Vec3> points = spiral(100'000);
  auto on = [&](int threads, std::span<const ov::kernel::Vec3> p) {
    tbb::task_arena arena(threads);
    return arena.execute([&] { return SeparationBounds::from_points(p); });
  };
  const SeparationBounds one = on(1, points);
  expect_same(on(8, points), one);

  SeparationBounds joined;
  // (+inf, -inf) is the neutral start of the join: the first part replaces both ends in each
  // direction, whereas a start at 0 would pull 0 into the bounds.
  joined.ranges.fill({std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity()});
  // 100,000 points make 100 full parts. subspan needs first + 1000 to stay within the points, so
  // their number must remain a multiple of 1000.
  for (std::size_t first = 0; first < points.size(); first += 1000) {
    const SeparationBounds part =
        SeparationBounds::from_points(std::span(points).subspan(first, 1000));
    for (std::size_t d = 0; d < SeparationBounds::kDirections; ++d) {
      joined.ranges[d].min = std::min(joined.ranges[d].min, part.ranges[d].min);
      joined.ranges[d].max = std::max(joined.ranges[d].max, part.ranges[d].max);
    }
  }
  expect_same(one, joined);

  // One non-finite point anywhere: every direction is unbounded.
  std::vector<ov::kernel::Vec3> broken = points;
  // Ordinary comparisons with NaN are false, so a min/max fold could drop it silently; the ranges
  // that do not use y have to open up as well.
  broken[77'777].y = std::numeric_limits<double>::quiet_NaN();
  const SeparationBounds all = on(8, broken);
  for (const auto& r : all.ranges) {
    EXPECT_EQ(r.min, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(r.max, std::numeric_limits<double>::infinity());
  }
}

// The bounds of single points, rounded outwards by one step after each term as
// std::nextafter does it: signs, zero sums, subnormals, the largest doubles and their
// overflow to infinity.
TEST(SeparationBounds, EachTermIsRoundedOutwardsAsNextafterRoundsIt) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kTiny = std::numeric_limits<double>::denorm_min();
  const int dirs[13][3] = {{1, 0, 0},  {0, 1, 0},  {0, 0, 1},  {1, 1, 0},  {1, -1, 0},
                           {1, 0, 1},  {1, 0, -1}, {0, 1, 1},  {0, 1, -1}, {1, 1, 1},
                           {1, -1, 1}, {-1, 1, 1}, {-1, -1, 1}};
  const std::vector<ov::kernel::Vec3> points{
      {0, 0, 0},          {-0.0, 0.0, -0.0},         {1, -1, 0.5},        {-2.5, 2.5, -2.5},
      {kTiny, -kTiny, 0}, {1e-310, 3e-320, -1e-315}, {kMax, kMax, -kMax}, {-kMax, kMax, kMax},
      {0.1, 0.2, -0.3},   {1e300, -1e300, 1e-300},   {3, -3, 0},          {-1e-17, 1, -1}};
  for (std::size_t k = 0; k < points.size(); ++k) {
    const ov::kernel::Vec3& p = points[k];
    const SeparationBounds b = SeparationBounds::from_points(std::span(&p, 1));
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_EQ(b.ranges[static_cast<std::size_t>(axis)].min, p[axis]) << k;
      EXPECT_EQ(b.ranges[static_cast<std::size_t>(axis)].max, p[axis]) << k;
    }
    for (std::size_t d = 3; d < SeparationBounds::kDirections; ++d) {
      double lower = 0.0;
      double upper = 0.0;
      for (int axis = 0; axis < 3; ++axis) {
        const int c = dirs[d][axis];
        // A zero coefficient adds no term and so no rounding step. For the point (0, 0, 0),
        // direction (1, 1, 0) takes two steps and gives [-2 kTiny, 2 kTiny], while (1, 1, 1) takes
        // three.
        if (c == 0) continue;
        const double term = c > 0 ? p[axis] : -p[axis];
        // With (kMax, kMax, -kMax) along (1, 1, 0), upper reaches infinity at the first term and
        // stays there; lower overflows at the second sum and steps back from infinity to kMax.
        lower = std::nextafter(lower + term, -kInf);
        upper = std::nextafter(upper + term, kInf);
      }
      // Bits are compared because == would accept 0.0 for -0.0.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(b.ranges[d].min), std::bit_cast<std::uint64_t>(lower))
          << k << ' ' << d;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(b.ranges[d].max), std::bit_cast<std::uint64_t>(upper))
          << k << ' ' << d;
    }
  }
}

}  // namespace
}  // namespace ov::solid
