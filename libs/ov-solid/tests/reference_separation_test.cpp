#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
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
  joined.ranges.fill({std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity()});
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
  broken[77'777].y = std::numeric_limits<double>::quiet_NaN();
  const SeparationBounds all = on(8, broken);
  for (const auto& r : all.ranges) {
    EXPECT_EQ(r.min, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(r.max, std::numeric_limits<double>::infinity());
  }
}

}  // namespace
}  // namespace ov::solid
