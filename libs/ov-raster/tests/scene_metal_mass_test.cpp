/*
 * Checks a metal mass estimate that rasterises a scene on a cell grid, once coarsely and once
 * finely. The scenes are boxes built as facets, so volume and centroid are known in advance. Tests
 * pass their own clock in the run environment: counting its readings shows whether raster work
 * began, and lets one test cancel at a chosen moment.
 */
#include "ov-raster/render/scene_metal_mass.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "../../ov-scene/tests/scene_fixtures.hpp"
#include "mass_fixture.hpp"

namespace ov::raster {
namespace {

using Clock = std::chrono::steady_clock;

jcd::Facet jcd_facet(const test::Facet& f) {
  jcd::Facet out;
  out.header = scene::testing::header();
  for (const Point3f& p : f.points) out.points.push_back({p.x, p.y, p.z, 0});
  for (const std::uint32_t s : f.sizes) out.polygon_sizes.push_back(static_cast<std::int32_t>(s));
  out.polygon_indices = f.indices;
  return out;
}

scene::SceneRootLists cube_scene(float edge) {
  return scene::testing::build({jcd_facet(test::box(0, 0, 0, edge, edge, edge))});
}

TEST(SceneMetalMass, CubeOfTenMillimetres) {
  mass_test::RoomyCoordinator c;
  const auto r = estimate_scene_metal_mass(cube_scene(10), nullptr, {{}, c.coordinator.get()});
  ASSERT_TRUE(r) << r.error();
  EXPECT_NEAR(r->volume_mm3, 1000, 1000 * 1e-9);
  EXPECT_NEAR(r->coarse_volume_mm3, 1000, 1000 * 1e-9);
  EXPECT_EQ(r->cell_mm, 0.05);
  EXPECT_EQ(r->coarse_cell_mm, 0.1);
  // One sample per cell: 10 mm over cells of 0.05 mm gives 200 on each axis, 40,000 in all.
  EXPECT_EQ(r->sample_count, 200u * 200u);
  for (const double v : r->centroid) EXPECT_NEAR(v, 5, 1e-6);
}

TEST(SceneMetalMass, CellAndGrid) {
  // The longer side over 2047 sets the cell, with 0.05 as the floor: 1000 / 2047 is about 0.49,
  // while 102.35 / 2047 just reaches the floor.
  EXPECT_EQ(mass_cell_size({0, 0, 0, 1000, 10}), 1000.0 / 2047);
  EXPECT_EQ(mass_cell_size({0, 0, 0, 3, 102.35f}), 0.05);
  EXPECT_EQ(mass_cell_size({0, 0, 0, 0, 0}), 0.05);
  // A flat scene is one cell.
  EXPECT_EQ(*mass_grid({2, 3, 0, 2, 3}, 0.05), (std::array<std::uint32_t, 2>{1, 1}));
  const MassBounds wide{0, 0, 0, 1000, 1};
  EXPECT_LE((*mass_grid(wide, mass_cell_size(wide)))[0], 2048u);
  // 1000 / 0.4 would need 2,500 cells on one axis, over the 2,048 allowed.
  EXPECT_EQ(mass_grid(wide, 0.4).error(), "估重网格超过 2048×2048 容量");
  EXPECT_EQ(mass_grid({0, 0, 0, std::numeric_limits<float>::infinity(), 1}, 1).error(),
            "估重网格超过 2048×2048 容量");
}

TEST(SceneMetalMass, PointsAreCheckedBeforeAnyRasterPass) {
  mass_test::RoomyCoordinator c;
  int readings = 0;
  const MassRunEnvironment counting{[&] {
                                      ++readings;
                                      return Clock::now();
                                    },
                                    c.coordinator.get()};
  scene::SceneRootLists s = cube_scene(10);
  s.objects[0].placed_points[3].y = std::numeric_limits<float>::infinity();
  EXPECT_EQ(estimate_scene_metal_mass(s, nullptr, counting).error(), "估重场景坐标无效");

  s = cube_scene(10);
  auto& points = s.objects[0].placed_points;
  points.resize(500'000, points[0]);
  const auto at_limit = estimate_scene_metal_mass(s, nullptr, counting);
  // Exactly 500,000 points may still fail for another reason, but not for their count; one point
  // more is refused.
  EXPECT_TRUE(at_limit || at_limit.error() != "估重场景点数超过安全容量");
  points.push_back(points[0]);
  readings = 0;
  EXPECT_EQ(estimate_scene_metal_mass(s, nullptr, counting).error(), "估重场景点数超过安全容量");
  // No clock reading means the count was refused before rasterising began. The reset above drops
  // what the run at the limit had read.
  EXPECT_EQ(readings, 0);

  s.objects.clear();
  s.render_tree.clear();
  EXPECT_EQ(estimate_scene_metal_mass(s, nullptr, counting).error(), "当前范围没有可估重的几何");
}

TEST(SceneMetalMass, UnresolvedScenesAreRefused) {
  scene::SceneRootLists s = cube_scene(1);
  s.skipped_by_kind[2] = 3;  // skipped Curves do not matter
  EXPECT_TRUE(scene_is_estimable(s));
  s.skipped_by_kind[4] = 1;
  EXPECT_FALSE(scene_is_estimable(s));
  EXPECT_EQ(estimate_scene_metal_mass(s, nullptr).error(),
            "估重场景存在无法解析的对象或超出安全容量");
  core::CancelFlag flag;
  flag.cancel();
  EXPECT_EQ(estimate_scene_metal_mass(cube_scene(1), &flag).error(), "估重已取消");
}

TEST(SceneMetalMass, CancelDuringTheFinePassAfterTheCoarsePassFinished) {
  mass_test::RoomyCoordinator c;
  const scene::SceneRootLists s = cube_scene(10);
  const MassBounds b{0, 0, 0, 10, 10};
  int readings = 0;
  auto counting = [&] {
    ++readings;
    return Clock::now();
  };
  ASSERT_TRUE(run_metal_mass_raster(s, b, 0.1, nullptr, {counting, c.coordinator.get()}));
  const int coarse_readings = readings;
  core::CancelFlag flag;
  readings = 0;
  const MassRunEnvironment cancelling{[&] {
                                        // Ten readings past the coarse pass's own count falls
                                        // inside the fine pass. This relies on the coarse pass
                                        // reading the clock equally often in both runs.
                                        if (++readings == coarse_readings + 10) flag.cancel();
                                        return Clock::now();
                                      },
                                      c.coordinator.get()};
  EXPECT_EQ(estimate_scene_metal_mass(s, &flag, cancelling).error(), "估重已取消");
  EXPECT_GT(readings, coarse_readings);
}

}  // namespace
}  // namespace ov::raster
