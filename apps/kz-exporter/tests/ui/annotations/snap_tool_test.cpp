// The snap index's grid registration and limits, circle detection on closed rings, the
// sampling frame of a surface, and the search around the pointer.
#include "kz-exporter/ui/annotations/snap_tool.hpp"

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

// An index of a `side` x `side` image with items entered as the capture enters them, model
// points one thousandth of their pixels.
SnapViewIndex search_index(std::uint32_t side,
                           std::initializer_list<std::pair<std::array<float, 4>, int>> items) {
  SnapViewIndex index = SnapViewIndex::empty(side, side);
  for (const auto& [ends, kind] : items) {
    SnapEntry e;
    e.screen_start = {ends[0], ends[1]};
    e.screen_end = {ends[2], ends[3]};
    e.world_start = {ends[0] / 1000, ends[1] / 1000, 1};
    e.world_end = {ends[2] / 1000, ends[3] / 1000, 1};
    e.kind = static_cast<std::uint8_t>(kind);
    EXPECT_TRUE(snap_tool::clip_to_viewport(index, e));
  }
  return index;
}

const ScreenRect kSlot600{0, 0, 600, 400};

TEST(SnapSearch, RadiusFollowsSlotWidthAndIsCapped) {
  // 1200 pixels shown in 600 points: 12 points are 24 pixels.
  const SnapViewIndex index = search_index(1200, {{{500, 500, 500, 500}, 0}});
  EXPECT_EQ(snap_tool::find_snap_target({523.9f, 500}, 1200, kSlot600, index).kind, 0);
  EXPECT_EQ(snap_tool::find_snap_target({524.1f, 500}, 1200, kSlot600, index).kind, kNoSnapTarget);
  // A 10-point slot would give 1440 pixels; the radius stops at 128.
  const ScreenRect tiny{0, 0, 10, 10};
  EXPECT_EQ(snap_tool::find_snap_target({627, 500}, 1200, tiny, index).kind, 0);
  EXPECT_EQ(snap_tool::find_snap_target({629, 500}, 1200, tiny, index).kind, kNoSnapTarget);
  // No radius: a zero width, a NaN slot; no pointer: NaN or infinite.
  EXPECT_EQ(snap_tool::find_snap_target({500, 500}, 0, kSlot600, index).kind, kNoSnapTarget);
  const float nan = std::nanf("");
  EXPECT_EQ(snap_tool::find_snap_target({500, 500}, 1200, {0, 0, nan, 10}, index).kind,
            kNoSnapTarget);
  EXPECT_EQ(snap_tool::find_snap_target({nan, 500}, 1200, kSlot600, index).kind, kNoSnapTarget);
  EXPECT_EQ(snap_tool::find_snap_target({500, INFINITY}, 1200, kSlot600, index).kind,
            kNoSnapTarget);
}

TEST(SnapSearch, PointsBeforeLinesThenNearerThenFirstScanned) {
  // An edge 1 pixel from the pointer, an end point 10 pixels away: the point wins.
  const SnapViewIndex mixed =
      search_index(600, {{{0, 101, 600, 101}, 1}, {{310, 100, 310, 100}, 0}});
  const SnapTarget point = snap_tool::find_snap_target({300, 100}, 600, kSlot600, mixed);
  EXPECT_EQ(point.kind, 0);
  EXPECT_FLOAT_EQ(point.pixel[0], 310);
  EXPECT_FLOAT_EQ(point.point.x, 0.31f);

  // Two edges 2 pixels above and below: the one first met (row by row) wins; the model point
  // lies at the foot of the perpendicular.
  const SnapViewIndex edges = search_index(600, {{{0, 102, 600, 102}, 4}, {{0, 98, 600, 98}, 1}});
  const SnapTarget first = snap_tool::find_snap_target({300, 100}, 600, kSlot600, edges);
  EXPECT_EQ(first.kind, 4);
  EXPECT_FLOAT_EQ(first.pixel[0], 300);
  EXPECT_FLOAT_EQ(first.pixel[1], 102);
  EXPECT_NEAR(first.point.x, 0.3f, 1e-6);
  // The nearer of two lines wins whatever the order.
  const SnapViewIndex nearer = search_index(600, {{{0, 104, 600, 104}, 1}, {{0, 99, 600, 99}, 1}});
  EXPECT_FLOAT_EQ(snap_tool::find_snap_target({300, 100}, 600, kSlot600, nearer).pixel[1], 99);

  // A degenerate segment counts as its start point.
  const SnapViewIndex dot = search_index(600, {{{50, 50, 50.0000001f, 50}, 1}});
  const SnapTarget d = snap_tool::find_snap_target({55, 50}, 600, kSlot600, dot);
  EXPECT_EQ(d.kind, 1);
  EXPECT_FLOAT_EQ(d.pixel[0], 50);
  // Nothing within the radius.
  EXPECT_EQ(snap_tool::find_snap_target({300, 300}, 600, kSlot600, mixed).kind, kNoSnapTarget);
}

TEST(SnapSearch, PointerOutsideTheImageSearchesTheBorderCells) {
  const SnapViewIndex index = search_index(600, {{{2, 300, 2, 300}, 2}, {{598, 5, 598, 5}, 3}});
  EXPECT_EQ(snap_tool::find_snap_target({-8, 300}, 600, kSlot600, index).kind, 2);
  EXPECT_EQ(snap_tool::find_snap_target({-30, 300}, 600, kSlot600, index).kind, kNoSnapTarget);
  EXPECT_EQ(snap_tool::find_snap_target({605, -4}, 600, kSlot600, index).kind, 3);
  // Far beyond the integer range on either side: the nearest border, never the opposite one.
  EXPECT_EQ(snap_tool::find_snap_target({-1e30f, 300}, 600, kSlot600, index).kind, kNoSnapTarget);
  SnapViewIndex far_left = search_index(600, {});
  SnapEntry e;
  e.screen_start = {-1e30f, 300};
  e.screen_end = e.screen_start;
  far_left.entries.push_back(e);
  far_left.cells[far_left.columns * 10 + far_left.columns - 1].push_back(0);  // last column
  far_left.cells[far_left.columns * 10].push_back(0);                         // first column
  EXPECT_EQ(snap_tool::find_snap_target({-1e30f, 300}, 600, kSlot600, far_left).kind, 0);
  far_left.cells[far_left.columns * 10].clear();
  EXPECT_EQ(snap_tool::find_snap_target({-1e30f, 300}, 600, kSlot600, far_left).kind,
            kNoSnapTarget);
}

TEST(SnapSearch, DamagedCapturesFindNothingOrSkipTheBadItems) {
  SnapViewIndex index = search_index(600, {{{300, 300, 300, 300}, 0}});
  const std::array<float, 2> at{301, 300};
  // A bad index and an unknown kind beside a good item: only the good one is found.
  SnapViewIndex bad = index;
  SnapEntry odd = bad.entries[0];
  odd.kind = 9;
  odd.screen_start = odd.screen_end = {301, 300};
  bad.entries.push_back(odd);
  for (auto& cell : bad.cells) {
    if (!cell.empty()) cell.insert(cell.begin(), {1, 77});
  }
  const SnapTarget found = snap_tool::find_snap_target(at, 600, kSlot600, bad);
  EXPECT_EQ(found.kind, 0);
  EXPECT_FLOAT_EQ(found.pixel[0], 300);
  // Non-finite screen ends are never within the radius.
  SnapViewIndex nan_item = index;
  nan_item.entries[0].screen_end = {std::nanf(""), 300};
  EXPECT_EQ(snap_tool::find_snap_target(at, 600, kSlot600, nan_item).kind, kNoSnapTarget);
  // A grid that does not hold columns x rows cells, or has no column or row.
  for (auto damage :
       {+[](SnapViewIndex& i) { i.cells.pop_back(); }, +[](SnapViewIndex& i) { i.columns += 1; },
        +[](SnapViewIndex& i) { i.rows = 0; }, +[](SnapViewIndex& i) { i.columns = 0; }}) {
    SnapViewIndex damaged = index;
    damage(damaged);
    EXPECT_EQ(snap_tool::find_snap_target(at, 600, kSlot600, damaged).kind, kNoSnapTarget);
  }
}

TEST(SnapSearch, KindLabels) {
  EXPECT_EQ(snap_tool::kind_label(0), "端点");
  EXPECT_EQ(snap_tool::kind_label(1), "边缘");
  EXPECT_EQ(snap_tool::kind_label(2), "圆心");
  EXPECT_EQ(snap_tool::kind_label(3), "曲面采样点");
  EXPECT_EQ(snap_tool::kind_label(4), "曲面采样线");
  EXPECT_EQ(snap_tool::kind_label(5), "采样圆心");
  EXPECT_FALSE(snap_tool::kind_label(6));
  EXPECT_FALSE(snap_tool::kind_label(kNoSnapTarget));
}

}  // namespace
}  // namespace ov::exporter
