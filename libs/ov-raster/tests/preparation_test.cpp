/*
 * Checks preparation of whole scenes: how the band height, cost, banded mode and thread count are
 * chosen, and that none of these choices changes the result. A scene can be prepared in one go
 * with prepare_rows or band by band through a state from compute_window_candidates, which
 * prepare_band updates on every call. The same busy scene goes through both ways, and the objects
 * and the rendered bytes are compared. Settings come from environment variables shared by the
 * whole process, so the tests clear the ones they set.
 */
#include "ov-raster/prepare/preparation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "ov-platform/system_status.hpp"
#include "ov-raster/render/render.hpp"
#include "ov-raster/render/render_tree.hpp"
#include "ov-raster/prepare/banded_prepare.hpp"
#include "ov-raster/prepare/root_cull.hpp"
#include "ov-raster/prepare/row_limits.hpp"
#include "scene_fixture.hpp"

namespace ov::raster {
namespace {

using fixture::SceneBuilder;

struct EnvCase {
  const char* value;  // nullptr: unset
  std::uint32_t height;
  std::uint32_t rows;
};

TEST(Preparation, BandRows) {
  // The setting is held to 4..256, with 64 when it is unset or not a plain number, then limited to
  // the image height but never below 1. So "2" gives 4, "1000" gives 256, and "128" with 10 rows
  // gives 10. A leading plus is accepted; a minus sign or a space is not.
  const EnvCase cases[] = {{nullptr, 1000, 64}, {nullptr, 10, 10}, {"2", 1000, 4},
                           {"1000", 1000, 256}, {"+16", 1000, 16}, {"-16", 1000, 64},
                           {" 16", 1000, 64},   {"16 ", 1000, 64}, {"", 1000, 64},
                           {"128", 10, 10},     {nullptr, 0, 1},   {"+", 1000, 64}};
  for (const EnvCase& c : cases) {
    if (c.value != nullptr) {
      setenv("OV_KELVO_PREP_BAND_ROWS", c.value, 1);
    } else {
      unsetenv("OV_KELVO_PREP_BAND_ROWS");
    }
    EXPECT_EQ(band_rows(c.height), c.rows) << (c.value ? c.value : "unset") << " " << c.height;
  }
  unsetenv("OV_KELVO_PREP_BAND_ROWS");
}

SurfaceDescription flat_surface(const std::vector<Point3f>& points, int rows, int columns) {
  SurfaceDescription s;
  s.points = points;
  // The list is read as rows (u) by columns (v), so it must hold rows * columns points.
  s.u_count = rows;
  s.v_count = columns;
  s.u_subdivisions = s.v_subdivisions = 2;
  return s;
}

TEST(Preparation, CostAndTheBandedChoice) {
  unsetenv("OV_KELVO_PREP_BUDGET_MB");
  SceneBuilder empty;
  const auto e = empty.build();
  EXPECT_EQ(estimate_prepare_cost(e.view), 0u);
  setenv("OV_KELVO_BANDED_PREPARE", "1", 1);
  EXPECT_TRUE(use_banded_prepare(e.view));
  // Only the exact text "1" forces banding; "01" leaves the choice to the cost, which is 0 here.
  setenv("OV_KELVO_BANDED_PREPARE", "01", 1);
  EXPECT_FALSE(use_banded_prepare(e.view));
  unsetenv("OV_KELVO_BANDED_PREPARE");

  // 4 x 4 open with zero flags: padded 6 x 6, 2 x (3 x 2) x (3 x 2) triangles.
  const auto grid = fixture::flat_grid(4, 4, 0, 0, 1, 1);
  SceneBuilder one;
  one.surface(flat_surface(grid, 4, 4));
  // Each direction has 6 - 3 = 3 spans of 2 steps. That makes 2 x 6 x 6 = 72 triangles at 60 each,
  // 4320 in total.
  EXPECT_EQ(estimate_prepare_cost(one.build().view), 60u * 72u);

  // Both dimensions 2, all end flags set: padded 2 x 2 makes the estimate unbounded.
  const auto small = fixture::flat_grid(2, 2, 0, 0, 1, 1);
  auto s = flat_surface(small, 2, 2);
  s.u_start = s.u_end = s.v_start = s.v_end = 1;
  SceneBuilder tiny;
  tiny.surface(s);
  const auto t = tiny.build();
  EXPECT_EQ(estimate_prepare_cost(t.view), UINT64_MAX);
  EXPECT_TRUE(use_banded_prepare(t.view));
  // Even a very large budget stays below UINT64_MAX, so a scene whose cost is unbounded is always
  // banded.
  setenv("OV_KELVO_PREP_BUDGET_MB", "99999", 1);
  EXPECT_TRUE(use_banded_prepare(t.view));
  unsetenv("OV_KELVO_PREP_BUDGET_MB");
}

TEST(Preparation, EmptySnapshotKeepsItsMaterials) {
  SceneBuilder sb;
  sb.in.materials.emplace_back();
  const auto b = sb.build();
  const auto scene = prepare_rows(b.view, 0, 63);
  ASSERT_TRUE(scene);
  EXPECT_TRUE(scene->objects.empty());
  // One material is added above and the other comes with the builder. Materials are kept although
  // no object uses them.
  EXPECT_EQ(scene->materials.size(), 2u);
  core::CancelFlag cancel;
  cancel.cancel();
  // Cancelling gives no scene at all, which callers can tell apart from the empty scene above.
  EXPECT_FALSE(prepare_rows(b.view, 0, 63, &cancel));
}

// Many small objects of every kind over a 96 x 96 image.
SceneBuilder busy_scene(std::vector<std::vector<Point3f>>& keep_alive) {
  SceneBuilder sb(96, 96, 1);
  for (int i = 0; i < 70; ++i) {
    sb.square(float(i % 10) * 9 + 0.5f, float(i / 10) * 13 + 0.25f, 5.5f);
  }
  for (int i = 0; i < 3; ++i) {
    // When the outer list grows, the inner vectors are moved and keep their buffers, so point
    // lists handed out earlier stay valid. The caller has to hold the list while the scene is in
    // use.
    keep_alive.push_back(fixture::flat_grid(4, 5, 5 + 25 * float(i), 8 + 20 * float(i), 3, 4));
    auto s = flat_surface(keep_alive.back(), 4, 5);
    s.v_closed = i == 1;
    sb.surface(s);
  }
  BlockPayloadInput block;
  BlockSurface side;
  side.pu = side.pv = 4;
  side.su = side.sv = 2;
  for (int k = 0; k < 16; ++k)
    side.points.push_back({60 + 5 * float(k % 4), 50 + 7 * float(k / 4), 0});
  block.surfaces.push_back(side);
  block.near_caps.push_back({{60, 50, 0}, {75, 50, 0}, {60, 71, 0}});
  // The far cap lists its corners in the opposite direction to the near cap, so the two face away
  // from each other.
  block.far_caps.push_back({{60, 50, 1}, {60, 71, 1}, {75, 50, 1}});
  block.depth_axis = 2;
  sb.block(block);
  // A union root whose first child intersects two squares, the rest one leaf each.
  const auto n = static_cast<std::int32_t>(sb.in.objects.size());
  // Nodes are listed parent first. The intersection takes objects 0 and 1 as one child, and the
  // leaves 2..n - 1 add n - 2 more, so the root has n - 1 children.
  std::vector<RenderNode> nodes{fixture::container(RenderNode::kUnion, std::uint32_t(n - 1)),
                                fixture::container(RenderNode::kIntersection, 2),
                                RenderNode::leaf(0), RenderNode::leaf(1)};
  for (std::int32_t i = 2; i < n; ++i) nodes.push_back(RenderNode::leaf(i));
  sb.tree(nodes);
  return sb;
}

TEST(Preparation, SameSceneWhateverTheThreadCount) {
  SKIP_WITHOUT_SURFACE_MEMORY();
  std::vector<std::vector<Point3f>> alive;
  const auto b = busy_scene(alive).build();
  // One thread gives the reference; the runs with 2 and 8 threads must match it object by object.
  setenv("OV_KELVO_PREP_THREADS", "1", 1);
  const auto one = prepare_rows(b.view, 0, 95);
  ASSERT_TRUE(one);
  EXPECT_GT(one->objects.size(), 70u);
  for (const char* threads : {"2", "8"}) {
    setenv("OV_KELVO_PREP_THREADS", threads, 1);
    const auto many = prepare_rows(b.view, 0, 95);
    ASSERT_TRUE(many);
    EXPECT_TRUE(fixture::same_objects(one->objects, many->objects)) << threads;
  }
  unsetenv("OV_KELVO_PREP_THREADS");
  for (std::size_t i = 1; i < one->objects.size(); ++i) {
    // Equal neighbours are allowed, as one source object may give several prepared ones. What
    // matters is that threads finishing out of turn do not change the order.
    EXPECT_LE(one->objects[i - 1].source_index, one->objects[i].source_index);
  }
}

TEST(Preparation, BandsMatchTheWholePreparationOfTheirRows) {
  SKIP_WITHOUT_SURFACE_MEMORY();
  std::vector<std::vector<Point3f>> alive;
  const auto b = busy_scene(alive).build();
  unsetenv("OV_KELVO_DISABLE_WINDOW_CANDIDATES");
  auto with = compute_window_candidates(b.view);
  // Being set is enough to switch candidates off, even with an empty value. The choice is stored
  // in the state, so clearing the variable afterwards does not switch them back on.
  setenv("OV_KELVO_DISABLE_WINDOW_CANDIDATES", "", 1);
  auto without = compute_window_candidates(b.view);
  unsetenv("OV_KELVO_DISABLE_WINDOW_CANDIDATES");
  EXPECT_TRUE(with.candidates_on);
  EXPECT_FALSE(without.candidates_on);
  const auto keep = root_cull_mask(b.view);
  const auto materials = prepared_materials(b.view);
  for (std::int32_t first = 0; first < 96; first += 16) {
    const std::int32_t last = first + 15;
    ParallelPreparation work;
    work.materials = materials;
    work.first = first;
    work.last = last;
    work.keep = keep;
    // "Whole" means all objects prepared for just these 16 rows, without a candidate list. The
    // tree's row limits are a separate step here, while prepare_band has them in its result.
    auto whole = prepare_rows_parallel(b.view, work);
    ASSERT_TRUE(whole);
    apply_tree_row_limits(b.view, *whole);
    const PreparedScene* a = prepare_band(with, first, last);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(fixture::same_objects(a->objects, *whole)) << first;
    // The candidate list must leave something out, or this test would pass without the shortcut
    // ever being used.
    EXPECT_LT(with.candidates.size(), b.view.object_count);
    // The second state has its own scene, so this call leaves the band that a points to untouched.
    const PreparedScene* c = prepare_band(without, first, last);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(without.candidates.empty());
    EXPECT_TRUE(fixture::same_objects(c->objects, *whole)) << first;
  }
}

TEST(Preparation, ThreadCount) {
  SceneBuilder sb;
  for (int i = 0; i < 100; ++i) sb.square(float(i % 10), float(i / 10), 1);
  const auto b = sb.build();
  unsetenv("OV_KELVO_PREP_THREADS");
  // A count of 63 stays on one thread even with an unlimited cap.
  EXPECT_EQ(preparation_threads(b.view, 63, UINT64_MAX), 1u);
  setenv("OV_KELVO_PREP_THREADS", "0", 1);
  EXPECT_EQ(preparation_threads(b.view, 100, UINT64_MAX), 1u);
  setenv("OV_KELVO_PREP_THREADS", "64", 1);
  const std::uint64_t many = preparation_threads(b.view, 100, 1);  // the cap does not apply
  // Asking for 64 threads is still limited by the processors and by memory, so the exact number
  // depends on the machine. The maximum with 1 covers a processor count reported as 0.
  EXPECT_LE(many, std::max<std::uint32_t>(platform::processor_count(), 1));
  EXPECT_LE(many, preparation_memory_cap(b.view));
  unsetenv("OV_KELVO_PREP_THREADS");
  EXPECT_EQ(preparation_threads(b.view, 100, 1), 1u);
}

TEST(Preparation, CancelledBandKeepsThePreviousOne) {
  SKIP_WITHOUT_SURFACE_MEMORY();
  std::vector<std::vector<Point3f>> alive;
  const auto b = busy_scene(alive).build();
  auto state = compute_window_candidates(b.view);
  const PreparedScene* first = prepare_band(state, 0, 15);
  ASSERT_NE(first, nullptr);
  // The count is saved now because later calls work on the same state.
  const auto pieces = first->objects.size();
  EXPECT_GT(pieces, 0u);
  core::CancelFlag cancel;
  cancel.cancel();
  EXPECT_EQ(prepare_band(state, 16, 31, &cancel), nullptr);
  // The cancelled call returns null but leaves the scene of rows 0..15 in the state.
  EXPECT_EQ(state.scene.objects.size(), pieces);
  // The estimate must grow with the number of rows in the band.
  EXPECT_GT(band_prepare_bytes(state, 0, 96), band_prepare_bytes(state, 0, 1));
}

// Rows first..end - 1 of the image drawn from prepared objects made for them.
void render_rows(const SnapshotView& view, const PreparedScene& scene, std::int32_t first,
                 std::int32_t end, std::vector<std::uint8_t>& image) {
  const auto sizes = tree_subtree_sizes(view);
  // A failed ASSERT leaves only this helper, not the test that called it; the comparison of the
  // images then still runs.
  ASSERT_TRUE(sizes);
  const auto groups = group_prepared_by_source(view, scene.objects);
  RenderRequest request;
  request.view = &view;
  request.prepared = scene.objects;
  request.materials = scene.materials;
  request.subtree_sizes = *sizes;
  request.source_groups = groups;
  request.start_row = first;
  request.end_row = end;
  // The renderer gets just the bytes of its own rows. With 96 columns, rows 16..31 start at byte
  // 16 * 3 * 96 = 4608 and take 4608 bytes.
  request.output = std::span(image).subspan(std::size_t(first) * 3 * view.width(),
                                            std::size_t(end - first) * 3 * view.width());
  ASSERT_TRUE(render_snapshot(request));
}

TEST(Preparation, BandedAndWholeImagesAreIdentical) {
  SKIP_WITHOUT_SURFACE_MEMORY();
  std::vector<std::vector<Point3f>> alive;
  const auto b = busy_scene(alive).build();
  const std::size_t bytes = std::size_t(96) * 96 * 3;
  // The two images start with different fill values, so a byte that neither run writes makes them
  // differ instead of matching by chance.
  std::vector<std::uint8_t> whole(bytes, 0);
  std::vector<std::uint8_t> banded(bytes, 1);
  const auto scene = prepare_rows(b.view, 0, 95);
  ASSERT_TRUE(scene);
  // Objects prepared once for all rows are drawn in two pieces, rows 0..63 and 64..95; the minimum
  // keeps the second inside the image.
  for (std::int32_t first = 0; first < 96; first += 64) {
    render_rows(b.view, *scene, first, std::min(first + 64, 96), whole);
  }
  auto state = compute_window_candidates(b.view);
  for (std::int32_t first = 0; first < 96; first += 16) {
    const PreparedScene* band = prepare_band(state, first, first + 15);
    ASSERT_NE(band, nullptr);
    // prepare_band takes an inclusive last row and render_rows an exclusive end, hence first + 15
    // above and first + 16 here.
    render_rows(b.view, *band, first, first + 16, banded);
  }
  EXPECT_TRUE(whole == banded);
  // Two entirely black images would also be equal, so at least one byte has to be non-zero.
  EXPECT_NE(std::count(whole.begin(), whole.end(), 0), std::ptrdiff_t(bytes));
}

}  // namespace
}  // namespace ov::raster
