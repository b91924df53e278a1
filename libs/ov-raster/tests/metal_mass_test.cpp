/*
 * Checks the mass estimate at two levels: whole runs over small grids, and its separate stages
 * (deadline, band choice, row sweep, totals, surface count) called directly. A whole run takes a
 * snapshot of facets with a tree of nodes and gives back sums in cell units, so the expected
 * volumes are cells covered times depth. The row tests go through HandRow, which passes hand-made
 * spans to the sweep and keeps the sums for inspection. Refusals are compared by their exact
 * message text, so the wording and the order in which limits are tested are both fixed here.
 */
#include "ov-raster/render/metal_mass.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "mass_fixture.hpp"

namespace ov::raster {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mass_test::snapshot;
using test::box;
using test::quad;

// The 64-bit type matters: the byte estimates below are multiplied in it.
constexpr std::uint64_t kMiB = 1 << 20;

// The first member, the clock, is left empty; the coordinator is only borrowed, so c must outlive
// the run.
MassRunEnvironment roomy(mass_test::RoomyCoordinator& c) { return {{}, c.coordinator.get()}; }

TEST(MetalMassDeadline, CancelFirstThenStrictlyMoreThanThirtySeconds) {
  const Clock::time_point t0{1000s};
  core::CancelFlag flag;
  EXPECT_TRUE(check_mass_deadline(&flag, t0, t0 + 30s));
  // Exactly 30 s still passes, and one nanosecond more is refused.
  EXPECT_EQ(check_mass_deadline(&flag, t0, t0 + 30s + 1ns).error(), "估重超过时间上限");
  EXPECT_TRUE(check_mass_deadline(&flag, t0, t0 - 5s));  // a clock behind the start
  flag.cancel();
  // At 31 s both refusals apply, so the message shows that cancellation is tested before time.
  EXPECT_EQ(check_mass_deadline(&flag, t0, t0 + 31s).error(), "估重已取消");
}

TEST(MetalMassBand, HalvesUntilTheEstimateFits) {
  // 1 GiB for 16 rows, 600 MiB for 8: prepared as 8 rows.
  auto by_rows = [](std::int32_t first, std::int32_t end) -> std::uint64_t {
    return end - first >= 16 ? 1024 * kMiB : end - first >= 8 ? 600 * kMiB : 300 * kMiB;
  };
  // The first try is rows 32 to 48 at 1024 MiB, which is too much; the half, 32 to 40 at 600 MiB,
  // fits. The end row is exclusive.
  MassBand band = choose_mass_band(32, 100, by_rows);
  EXPECT_EQ(band.end, 40);
  EXPECT_EQ(band.bytes, 600 * kMiB);
  // Fewer rows at the bottom of the grid; a fitting band is never halved.
  band = choose_mass_band(96, 100, [](std::int32_t, std::int32_t) { return std::uint64_t{1}; });
  // Sixteen rows from 96 would end at 112, so the band is clipped to the grid's 100.
  EXPECT_EQ(band.end, 100);
  // Nothing fits: 16, 8, 4, 2, 1 rows, then the caller refuses the single row.
  std::vector<std::int32_t> tried;
  // The band starts at row 0, so each recorded end is also the number of rows tried.
  band = choose_mass_band(0, 100, [&](std::int32_t, std::int32_t end) {
    tried.push_back(end);
    return std::uint64_t{900} * kMiB;
  });
  EXPECT_EQ(tried, (std::vector<std::int32_t>{16, 8, 4, 2, 1}));
  EXPECT_EQ(band.end, 1);
  // The band comes back with its oversized estimate instead of an error, so a caller has to
  // compare the bytes with the limit itself.
  EXPECT_GT(band.bytes, kMassMaxPrepareBytes);
  // The last row of the grid is never halved.
  tried.clear();
  band = choose_mass_band(99, 100, [&](std::int32_t, std::int32_t end) {
    tried.push_back(end);
    return std::uint64_t{900} * kMiB;
  });
  EXPECT_EQ(tried, (std::vector<std::int32_t>{100}));
}

TEST(MetalMassRun, GridAndTreeCapacitiesAreCheckedFirst) {
  mass_test::RoomyCoordinator c;
  const std::string grid = "估重网格超过安全容量：{}×{}，最多 4194304 个采样点";
  struct Case {
    std::uint32_t width, height;
    std::string message;
  };
  // 4096 x 1024 is exactly 4,194,304 samples and is accepted. 4097 x 1 has few samples but one
  // side over 4096, while 2049 x 2048 = 4,196,352 has allowed sides and too large a product.
  const Case cases[] = {
      {4096, 1024, "估重对象树为空"},  // accepted grid, then the empty tree
      {4097, 1, "估重网格超过安全容量：4097×1，最多 4194304 个采样点"},
      {2049, 2048, "估重网格超过安全容量：2049×2048，最多 4194304 个采样点"},
  };
  for (const Case& k : cases) {
    const auto s = snapshot(k.width, k.height, {quad(0, 0, 1, 1, 0)}, {});
    const auto r = estimate_metal_mass_raster(s.view, nullptr, roomy(c));
    ASSERT_FALSE(r) << k.width;
    EXPECT_EQ(r.error(), k.message);
  }
}

TEST(MetalMassRun, ObjectAndNodeLimitsPassAtTheLimit) {
  mass_test::RoomyCoordinator c;
  // Builds one union over all the leaves, so the tree has leaves + 1 nodes. Object indices wrap
  // round, which lets a large tree refer to few objects.
  auto flat_union = [](std::uint32_t leaves, std::int32_t objects) {
    std::vector<RenderNode> tree{RenderNode::container(RenderNode::kUnion, leaves)};
    for (std::uint32_t i = 0; i < leaves; ++i)
      tree.push_back(RenderNode::leaf(static_cast<std::int32_t>(i) % objects));
    return tree;
  };
  {
    std::vector<test::Facet> many(16'385, quad(0, 0, 1, 1, 0));
    const auto s = snapshot(1, 1, many, flat_union(1, 1));
    EXPECT_EQ(estimate_metal_mass_raster(s.view, nullptr, roomy(c)).error(),
              "估重对象超过安全容量：16385，上限 16384");
    many.pop_back();
    // 16,384 objects pass; the node count is the next refusal.
    const auto t = snapshot(1, 1, many, flat_union(65'536, 1));
    // 65,536 leaves and the root make 65,537 nodes, one over the limit.
    EXPECT_EQ(estimate_metal_mass_raster(t.view, nullptr, roomy(c)).error(),
              "估重对象树超过安全容量：65537，上限 65536");
  }
  // 65,536 nodes pass: a box united 65,535 times with itself is still one box.
  const auto s = snapshot(4, 4, {box(0.5f, 0.5f, 1, 2.5f, 1.5f, 3)}, flat_union(65'535, 1));
  const auto r = estimate_metal_mass_raster(s.view, nullptr, roomy(c));
  ASSERT_TRUE(r) << r.error();
  // Two columns by one row, each 2 deep (1 to 3): overlapping copies must not add to the depth.
  EXPECT_DOUBLE_EQ(r->depth_sum, 2 * 1 * 2);
}

TEST(MetalMassRun, BoxVolumeAndCentroidInCells) {
  mass_test::RoomyCoordinator c;
  // Cells 1..2 by 1 (pixel centres at whole numbers), depth 2 to 5.
  const auto s = snapshot(5, 4, {box(0.5f, 0.5f, 2, 2.5f, 1.5f, 5)},
                          {RenderNode::container(RenderNode::kUnion, 1), RenderNode::leaf(0)});
  const auto r = estimate_metal_mass_raster(s.view, nullptr, roomy(c));
  ASSERT_TRUE(r) << r.error();
  // Two cells, each 3 deep. The centroid is the mean of columns 1 and 2, row 1, and the middle of
  // depths 2 and 5.
  EXPECT_DOUBLE_EQ(r->depth_sum, 6);
  EXPECT_DOUBLE_EQ(r->centroid_column, 1.5);
  EXPECT_DOUBLE_EQ(r->centroid_row, 1);
  EXPECT_DOUBLE_EQ(r->centroid_depth, 3.5);
  // Samples are those of the whole 5 x 4 grid, not just the two covered cells.
  EXPECT_EQ(r->sample_count, 20u);
}

TEST(MetalMassRun, DifferenceCutsTheHole) {
  mass_test::RoomyCoordinator c;
  const auto s =
      snapshot(8, 8, {box(-0.5f, -0.5f, 0, 7.5f, 7.5f, 4), box(1.5f, 1.5f, -1, 3.5f, 3.5f, 9)},
               {RenderNode::container(RenderNode::kDifference, 2), RenderNode::leaf(0),
                RenderNode::leaf(1)});
  const auto r = estimate_metal_mass_raster(s.view, nullptr, roomy(c));
  ASSERT_TRUE(r) << r.error();
  // The hole takes columns and rows 2 and 3, so 4 of the 64 cells. It reaches from -1 to 9, past
  // both faces of the 0 to 4 plate, and removes the full depth there.
  EXPECT_DOUBLE_EQ(r->depth_sum, (64 - 4) * 4);
}

// A single sheet crosses a cell once, so no interval can form; the run ends with the no-volume
// message, not the unpaired one.
TEST(MetalMassRun, NoClosedSurfaceGivesNoVolume) {
  mass_test::RoomyCoordinator c;
  const auto s = snapshot(4, 4, {quad(-0.5f, -0.5f, 3.5f, 3.5f, 1)},
                          {RenderNode::container(RenderNode::kUnion, 1), RenderNode::leaf(0)});
  EXPECT_EQ(estimate_metal_mass_raster(s.view, nullptr, roomy(c)).error(), "估重没有有效正体积");
}

TEST(MetalMassRun, TimeLimitAndCancellation) {
  mass_test::RoomyCoordinator c;
  const auto s = snapshot(200, 8, {box(-0.5f, -0.5f, 0, 199.5f, 7.5f, 4)},
                          {RenderNode::container(RenderNode::kUnion, 1), RenderNode::leaf(0)});
  // A clock that reads 30.5 s after the start from its third reading on.
  int readings = 0;
  const Clock::time_point t0{};
  // The lambda counts readings by reference, so the time jumps in the middle of the run without
  // any real waiting.
  MassRunEnvironment env{[&] { return ++readings < 3 ? t0 : t0 + 30500ms; }, c.coordinator.get()};
  EXPECT_EQ(estimate_metal_mass_raster(s.view, nullptr, env).error(), "估重超过时间上限");

  core::CancelFlag flag;
  flag.cancel();
  EXPECT_EQ(estimate_metal_mass_raster(s.view, &flag, roomy(c)).error(), "估重已取消");
}

TEST(MetalMassRun, RefusedReservationsAreGivenBack) {
  mass_test::RoomyCoordinator tight(0);
  const auto s = snapshot(4, 4, {box(0.5f, 0.5f, 1, 2.5f, 1.5f, 3)},
                          {RenderNode::container(RenderNode::kUnion, 1), RenderNode::leaf(0)});
  EXPECT_EQ(estimate_metal_mass_raster(s.view, nullptr, roomy(tight)).error(), "估重可用内存不足");
  mass_test::RoomyCoordinator c;
  ASSERT_TRUE(estimate_metal_mass_raster(s.view, nullptr, roomy(c)));
  // After a successful run nothing may remain reserved in the coordinator.
  EXPECT_EQ(c.coordinator->resource_status().reserved, 0u);
}

// One row swept by hand: spans of object 0 in a 4-cell row under a one-leaf tree.
struct HandRow {
  // The row is 200 columns wide, matching the width given to the scratch and to the sweep. The
  // blob must be declared before nodes, whose initialiser reads it.
  mass_test::Blob blob =
      snapshot(200, 1, {quad(0, 0, 1, 1, 0)},
               {RenderNode::container(RenderNode::kUnion, 1), RenderNode::leaf(0)});
  std::vector<RenderNode> nodes{blob.view.node(0), blob.view.node(1)};
  // Subtree sizes, each counting the node itself: 2 for the union with its leaf, 1 for the leaf.
  std::vector<std::uint64_t> sizes{2, 1};
  std::vector<PreparedObject> prepared = std::vector<PreparedObject>(1);
  std::vector<std::vector<std::uint32_t>> groups{{0}};
  TreeRowScratch scratch{1, 2, 200};
  // Sums carry over from one run to the next on the same HandRow, so tests that check totals start
  // with a new one.
  MassSums sums;

  HandRow() { prepared[0].source_index = 0; }

  // Covers columns first up to but not including end. Only the first depth is set, and the depth
  // then stays the same along the span.
  static RowSpan span(std::int32_t first, std::int32_t end, float depth, std::int16_t facing) {
    RowSpan s;
    s.source_index = 0;
    s.first_column = first;
    s.end_column = end;
    s.depth_first = depth;
    s.facing = facing;
    return s;
  }

  // Returns the sweep's own result, leaving the totals in sums. The default checkpoint has no
  // cancel flag, and as a default argument it is built anew for each call, so its start time is
  // always current.
  std::expected<void, std::string> run(const std::vector<RowSpan>& spans, std::int32_t row,
                                       const MassCheckpoint& checkpoint = {
                                           nullptr, Clock::now(), {}}) {
    // One begin and one end entry: the single object owns all the spans given.
    const std::vector<std::uint32_t> begin{0};
    const std::vector<std::uint32_t> end{static_cast<std::uint32_t>(spans.size())};
    return accumulate_depth_coverage({&blob.view, nodes, prepared, sizes, groups}, spans,
                                     {begin, end}, scratch, row, 200, sums, checkpoint);
  }
};

TEST(MetalMassCoverage, OneCellAddsItsIntervalToEverySum) {
  HandRow h;
  ASSERT_TRUE(h.run({HandRow::span(3, 4, 5, 1), HandRow::span(3, 4, 2, -1)}, 7));
  // The interval from 2 to 5 has length 3. The other sums weight that length by column 3, by row 7
  // and by the middle depth 3.5.
  EXPECT_DOUBLE_EQ(h.sums.sum[0], 3);
  EXPECT_DOUBLE_EQ(h.sums.sum[1], 3 * 3);
  EXPECT_DOUBLE_EQ(h.sums.sum[2], 3 * 7);
  EXPECT_DOUBLE_EQ(h.sums.sum[3], 3 * 3.5);
  EXPECT_EQ(h.sums.unpaired, 0u);
}

TEST(MetalMassCoverage, OddCrossingsAreCountedAndZeroLengthsPass) {
  HandRow h;
  // A crossing of facing 0 is passed on alone: three crossings in the cell.
  ASSERT_TRUE(
      h.run({HandRow::span(3, 4, 6, 0), HandRow::span(3, 4, 5, 1), HandRow::span(3, 4, 2, -1)}, 0));
  EXPECT_EQ(h.sums.unpaired, 1u);
  // The run goes on (depths 6 and 5 pair up, 2 is left over); its totals are refused once the
  // grid is swept, although the pair alone gives a volume.
  EXPECT_DOUBLE_EQ(h.sums.sum[0], 1);
  EXPECT_EQ(mass_totals_of_sums(h.sums, 200).error(), "估重表面存在未配对的深度交点");
  // With the count cleared the same sums are accepted, which shows that the count alone caused the
  // refusal.
  h.sums.unpaired = 0;
  EXPECT_DOUBLE_EQ(mass_totals_of_sums(h.sums, 200)->depth_sum, 1);
  HandRow z;
  ASSERT_TRUE(z.run({HandRow::span(3, 4, 2, 1), HandRow::span(3, 4, 2, -1)}, 0));
  EXPECT_EQ(z.sums.sum[0], 0);
}

TEST(MetalMassCoverage, RefusalsOfARow) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  HandRow h;
  EXPECT_EQ(h.run({HandRow::span(3, 4, nan, 1), HandRow::span(3, 4, 2, -1)}, 0).error(),
            "估重深度无效");
  HandRow bad_source;
  bad_source.prepared[0].source_index = -1;
  // No spans are given here or in the tree cases below, so these indices are checked even for an
  // empty row.
  EXPECT_EQ(bad_source.run({}, 0).error(), "估重来源无效");
  bad_source.prepared[0].source_index = 1;
  EXPECT_EQ(bad_source.run({}, 0).error(), "估重来源越界");
  HandRow bad_leaf;
  bad_leaf.nodes[1].object_index = -2;
  EXPECT_EQ(bad_leaf.run({}, 0).error(), "估重叶节点无效");
  bad_leaf.nodes[1].object_index = 1;
  EXPECT_EQ(bad_leaf.run({}, 0).error(), "估重叶节点越界");
  HandRow bad_tree;
  // The root now claims two children while only one leaf follows it.
  bad_tree.nodes[0].child_count = 2;
  EXPECT_EQ(bad_tree.run({}, 0).error(), "估重节点结构无效");
  // Ordered spans covering more than 2,000,000 cells in one row.
  HandRow wide;
  // 10,001 spans of 200 columns make 2,000,200 cells, just over the limit; 10,000 would meet it
  // exactly.
  std::vector<RowSpan> spans(10'001, HandRow::span(0, 200, 1, 1));
  EXPECT_EQ(wide.run(spans, 0).error(), "估重单行覆盖超出安全容量");
}

TEST(MetalMassCoverage, CancelInTheSweepStopsAtTheNext64ColumnCheckpoint) {
  HandRow h;
  core::CancelFlag flag;
  int readings = 0;
  // The second reading is the checkpoint of column 64.
  const MassCheckpoint checkpoint{&flag, Clock::time_point{}, [&] {
                                    if (++readings == 2) flag.cancel();
                                    return Clock::time_point{};
                                  }};
  EXPECT_EQ(
      h.run({HandRow::span(0, 200, 5, 1), HandRow::span(0, 200, 1, -1)}, 0, checkpoint).error(),
      "估重已取消");
  // Columns 0 to 63 were already added, each 4 deep. A failed sweep leaves partial sums behind,
  // which must not be used as a result.
  EXPECT_DOUBLE_EQ(h.sums.sum[0], 64 * 4);
}

TEST(MetalMassSurfaces, RowPlanOrTrianglesOrOutlineEdges) {
  PreparedObject planned;
  planned.first_row = 0;
  planned.last_row = 9;
  planned.triangles.resize(3, PreparedTriangle{});
  // The plan begins at row 2, and neighbouring offsets bound each row's entries: row 2 has 2 - 0 =
  // 2 triangles, row 3 has 3 - 2 = 1.
  planned.row_plan = {2, {0, 2, 3}, {0, 1, 2}};
  EXPECT_EQ(*count_row_active_surfaces({&planned, 1}, 2), 2u);
  EXPECT_EQ(*count_row_active_surfaces({&planned, 1}, 3), 1u);
  // Outside the plan each triangle counts while r lies above its second or third vertex.
  planned.triangles[0].first_row = 0;
  planned.triangles[0].screen = {Point3f{0, 0, 0}, Point3f{0, 5, 0}, Point3f{0, 1, 0}};
  planned.triangles[1].first_row = 5;
  planned.triangles[2].first_row = 0;
  // Row 0 lies before the plan. Triangle 0 counts because its second vertex is at y = 5, triangle
  // 1 starts only at row 5, and triangle 2 keeps its default vertices, which do not reach below
  // row 0.
  EXPECT_EQ(*count_row_active_surfaces({&planned, 1}, 0), 1u);

  PreparedObject outline;
  outline.first_row = 0;
  outline.last_row = 9;
  outline.edges.resize(2);
  outline.edges[0].first_row = 0;
  outline.edges[0].end_row = 4;
  outline.edges[1].first_row = 4;
  outline.edges[1].end_row = 9;
  outline.polygons.push_back({{0, 1}, {}, 1});
  // Row 4 is where edge 0 ends and edge 1 begins; the polygon must count exactly once there.
  EXPECT_EQ(*count_row_active_surfaces({&outline, 1}, 4), 1u);
  // Only edges 0 and 1 exist, so index 2 has to be refused before it is used.
  outline.polygons[0].edges.push_back(2);
  EXPECT_EQ(count_row_active_surfaces({&outline, 1}, 4).error(), "估重面边索引无效");

  std::vector<PreparedObject> crowd(2);
  for (PreparedObject& o : crowd) {
    o.last_row = 0;
    o.triangles.resize(1, PreparedTriangle{});
    // Each object lists 60,000 entries, under the limit alone, but the two add up to 120,000.
    // Entries count even though they all name triangle 0.
    o.row_plan = {0, {0, 60'000}, BulkVector<std::uint32_t>(60'000, 0)};
  }
  EXPECT_EQ(count_row_active_surfaces(crowd, 0).error(),
            "估重单行活跃表面超过安全容量：上限 100000");
}

}  // namespace
}  // namespace ov::raster
