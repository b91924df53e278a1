// The snap index's grid registration and limits, circle detection on closed rings, and the
// sampling frame of a surface.
#include "kz-exporter/ui/snap_tool.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace ov::exporter {
namespace {

using geometry::Point3f;

SnapEntry screen_item(std::array<float, 2> a, std::array<float, 2> b) {
  SnapEntry e;
  e.screen_start = a;
  e.screen_end = b;
  e.kind = 1;
  return e;
}

TEST(SnapTool, GridRegistrationAndClipping) {
  SnapViewIndex index = SnapViewIndex::empty(200, 100);
  EXPECT_EQ(index.columns, 10u);  // ⌈264 ÷ 32⌉ + 1
  EXPECT_EQ(index.rows, 7u);      // ⌈164 ÷ 32⌉ + 1
  EXPECT_EQ(index.cells.size(), 70u);

  // Sampled 8 times (n = 7): columns 1, 2, 3 and 4 of row 1, one registration each.
  ASSERT_TRUE(snap_tool::clip_to_viewport(index, screen_item({0, 10}, {100, 10})));
  EXPECT_EQ(index.entries.size(), 1u);
  EXPECT_EQ(index.registrations, 4u);
  for (std::uint64_t column = 0; column < index.columns; ++column) {
    const bool hit = column >= 1 && column <= 4;
    EXPECT_EQ(index.cells[column + index.columns].size(), hit ? 1u : 0u) << column;
  }

  // Entirely left of x = -32: nothing, and success. A point at x = -32 exactly is inside.
  ASSERT_TRUE(snap_tool::clip_to_viewport(index, screen_item({-80, 5}, {-33, 50})));
  EXPECT_EQ(index.entries.size(), 1u);
  ASSERT_TRUE(snap_tool::clip_to_viewport(index, screen_item({-32, 5}, {-32, 5})));
  EXPECT_EQ(index.entries.size(), 2u);
  EXPECT_EQ(index.cells[0 + index.columns].back(), 1u);
  // Stored unclipped, registered only along the clipped part.
  const SnapEntry long_item = screen_item({-1000, 40}, {1000, 40});
  ASSERT_TRUE(snap_tool::clip_to_viewport(index, long_item));
  EXPECT_EQ(index.entries.back().screen_start[0], -1000);
}

TEST(SnapTool, IndexLimits) {
  SnapViewIndex index = SnapViewIndex::empty(64, 64);
  index.entries.resize(snap_tool::kMaxEntries);
  EXPECT_EQ(snap_tool::clip_to_viewport(index, screen_item({1, 1}, {1, 1})).error(),
            "当前视口捕捉目标过多");
  EXPECT_TRUE(snap_tool::clip_to_viewport(index, screen_item({-90, 1}, {-90, 1})));  // outside

  SnapViewIndex full = SnapViewIndex::empty(64, 64);
  full.registrations = snap_tool::kMaxRegistrations;
  EXPECT_EQ(snap_tool::clip_to_viewport(full, screen_item({1, 1}, {1, 1})).error(),
            "当前视口捕捉索引超过容量");
  EXPECT_EQ(full.entries.size(), 1u);  // appended before the overflow
}

std::vector<Point3f> ring_points(float radius, Point3f centre) {
  std::vector<Point3f> points;
  for (int i = 0; i < 12; ++i) {
    const double a = 2 * std::numbers::pi * i / 12;
    points.push_back({centre.x + radius * static_cast<float>(std::cos(a)),
                      centre.y + radius * static_cast<float>(std::sin(a)), centre.z});
  }
  points.push_back(points.front());
  return points;
}

TEST(SnapTool, CircleDetection) {
  const auto ring = ring_points(1, {5, -2, 3});
  const auto centre = snap_tool::detect_circle(ring);
  ASSERT_TRUE(centre);
  EXPECT_NEAR(centre->x, 5, 1e-5);
  EXPECT_NEAR(centre->y, -2, 1e-5);
  EXPECT_NEAR(centre->z, 3, 1e-5);
  EXPECT_FALSE(snap_tool::detect_circle(std::span(ring).first(7)));

  // The point at index 2 moved outwards: 0.03 leaves the 2.5 % band, 0.02 stays in it.
  for (const auto& [by, found] : {std::pair{0.03f, false}, std::pair{0.02f, true}}) {
    auto moved = ring_points(1, {0, 0, 0});
    const float scale = (1 + by) / 1;
    moved[2] = {moved[2].x * scale, moved[2].y * scale, 0};
    EXPECT_EQ(snap_tool::detect_circle(moved).has_value(), found) << by;
  }
  auto open = ring_points(1, {0, 0, 0});
  open.pop_back();
  open.pop_back();  // ends 30 degrees short of its start
  EXPECT_FALSE(snap_tool::detect_circle(open));
  auto line = std::vector<Point3f>(9, Point3f{1, 1, 1});
  EXPECT_FALSE(snap_tool::detect_circle(line));
  auto nan = ring;
  nan[3].y = std::nanf("");
  EXPECT_FALSE(snap_tool::detect_circle(nan));
}

jcd::Surface grid(std::uint32_t columns, std::uint32_t rows, std::int32_t subdivision, float width,
                  float depth) {
  jcd::Surface s;
  s.columns = columns;
  s.rows = rows;
  s.row_subdivision = s.column_subdivision = subdivision;
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < columns; ++c)
      s.points.push_back({width * static_cast<float>(c) / static_cast<float>(columns - 1),
                          depth * static_cast<float>(r) / static_cast<float>(rows - 1), 0, 0});
  return s;
}

TEST(SnapTool, SurfaceSamplingFrame) {
  // A flat 10 × 20 surface in z = 0 is framed in the xy plane at 256 ÷ 10.
  const auto frame = snap_tool::sample_surface(grid(2, 2, 0, 10, 20));
  ASSERT_TRUE(frame) << frame.error();
  const float s = 25.6f;
  EXPECT_EQ(frame->m, (std::array<float, 16>{s, 0, 0, 0, 0, s, 0, 0, 0, 0, 0, 0, -s * 5.0f,
                                             -s * 10.0f, 0, 1}));
  // 103 × 103 × 6 = 63,654 samples are too many.
  EXPECT_EQ(snap_tool::sample_surface(grid(100, 100, 8, 1, 1)).error(),
            "单个曲面捕捉采样超过安全容量");
  auto broken = grid(3, 2, 0, 1, 1);
  broken.points.pop_back();
  EXPECT_EQ(snap_tool::sample_surface(broken).error(), "曲面捕捉采样参数无效");
  EXPECT_EQ(snap_tool::sample_surface(grid(2, 2, 4097, 1, 1)).error(), "曲面捕捉采样参数无效");
  auto infinite = grid(2, 2, 0, 1, 1);
  infinite.points[1].z = INFINITY;
  EXPECT_EQ(snap_tool::sample_surface(infinite).error(), "曲面捕捉坐标无效");
  // A degenerate (point) surface keeps scale 1 in the yz plane.
  auto point = grid(2, 2, 0, 0, 0);
  const auto flat = snap_tool::sample_surface(point);
  ASSERT_TRUE(flat);
  EXPECT_EQ((*flat)[4], 1.0f);  // row y, first column
  EXPECT_EQ((*flat)[9], 1.0f);  // row z, second column
}

}  // namespace
}  // namespace ov::exporter
