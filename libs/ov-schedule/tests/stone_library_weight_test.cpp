#include "ov-schedule/library_weight.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stone_fixtures.hpp"

namespace ov::schedule::library_weight {
namespace {

using testing::cube;
std::string text(const session::SessionError& error) { return error.message(); }

TEST(ShellVolume, WeighsAUnitCubeInEitherOrientation) {
  session::ProgressHandle progress;
  for (const bool inward : {false, true}) {
    const auto m = cube(5, inward);
    EXPECT_NEAR(shell_volume(m.points, m.sizes, m.indices, progress).value().value(), 1.0, 1e-12);
    EXPECT_NEAR(stone_carats(m.points, m.sizes, m.indices, progress).value().value(), 0.0176,
                1e-15);
  }
  // Two disjoint cubes: one shell each, so their volumes add instead of cancelling.
  const auto two = testing::joined(cube(0), cube(3, true));
  EXPECT_NEAR(stone_carats(two.points, two.sizes, two.indices, progress).value().value(),
              2 * 0.0176, 1e-15);
}

TEST(ShellVolume, RefusesBrokenFaces) {
  session::ProgressHandle progress;
  const auto m = cube();
  auto with = [&](std::vector<std::uint32_t> sizes, std::vector<std::uint32_t> indices) {
    return shell_volume(m.points, sizes, indices, progress);
  };
  EXPECT_EQ(with({2}, {0, 1}).value(), std::nullopt);
  EXPECT_EQ(stone_carats(m.points, std::vector<std::uint32_t>{3, 2},
                         std::vector<std::uint32_t>{0, 1, 2, 0, 1}, progress)
                .error()
                .message(),
            "command: 石单统计失败：宝石面退化");
  EXPECT_EQ(text(with({3}, {0, 1, 2, 3}).error()), "command: 石单统计失败：宝石面索引长度不符");
  EXPECT_EQ(text(with({3}, {0, 0xFFFFFFFFu, 2}).error()),
            "command: 石单统计失败：" + std::string(stone_schedule::kIntegerConversionText));
  EXPECT_EQ(text(with({4}, {0, 1, 2}).error()), "command: 石单统计失败：宝石面索引越界");
  EXPECT_EQ(text(with({3}, {0, 1, 8}).error()), "command: 石单统计失败：宝石顶点越界");
  EXPECT_EQ(with({3}, {0, 1, 1}).value(), std::nullopt);  // no volume
  EXPECT_EQ(shell_volume({}, m.sizes, m.indices, progress).value(), std::nullopt);

  auto bad = cube();
  bad.points[3].x = std::numeric_limits<float>::infinity();
  EXPECT_EQ(text(shell_volume(bad.points, bad.sizes, bad.indices, progress).error()),
            "command: 石单统计失败：宝石含无效坐标");
  progress.cancel();
  EXPECT_EQ(text(shell_volume(m.points, m.sizes, m.indices, progress).error()),
            "command: 石单统计失败：操作已取消");
}

TEST(LibraryStoneVolumes, MeasuresEveryFacetSlotOfTheBuiltInLibrary) {
  testing::Budget budget;
  session::ProgressHandle progress;
  const auto library = scene::embedded_gemlib::standard_gemlib().gem_library;
  const auto data = library_stone_volumes(library, progress, budget.budget);
  ASSERT_TRUE(data.has_value()) << text(data.error());
  EXPECT_EQ(budget.budget.charged, 10u * 1024u);
  EXPECT_FALSE(data->standard_library);
  // Volumes for the seven facet slots; the surface and the two Refs have none.
  std::vector<std::uint64_t> with_volume;
  for (const auto& [index, volume] : data->volumes) {
    with_volume.push_back(index);
    EXPECT_GT(volume, 0.05) << index;
    EXPECT_LT(volume, 0.5) << index;
  }
  EXPECT_EQ(with_volume, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 8, 9}));
  // The round blank and the octagon have girdles (the octagon is still never named round).
  ASSERT_EQ(data->girdles.size(), 2u);
  EXPECT_NEAR(data->girdles.at(0).diameter, 1.0, 0.02);
  EXPECT_TRUE(data->girdles.contains(4));
  // The temporary measuring charges were all given back.
  EXPECT_EQ(budget.coordinator.resource_status().reserved, 65536u);  // one granule for 10 KiB
}

TEST(LibraryStoneVolumes, ChargesAndRefuses) {
  session::ProgressHandle progress;
  {
    testing::Budget budget;
    const auto data = library_stone_volumes(nullptr, progress, budget.budget);
    ASSERT_TRUE(data.has_value());
    EXPECT_TRUE(data->volumes.empty());
    EXPECT_EQ(budget.budget.charged, 0u);
  }
  {
    // Room for the slot maps but not for measuring a stone.
    testing::Budget budget(10 * 1024 + 1000);
    const auto data = library_stone_volumes(scene::embedded_gemlib::standard_gemlib().gem_library,
                                            progress, budget.budget);
    EXPECT_EQ(text(data.error()), "command: 石单统计失败：石单计算的可用内存不足");
  }
  {
    testing::Budget budget(1000);
    const auto data = library_stone_volumes(scene::embedded_gemlib::standard_gemlib().gem_library,
                                            progress, budget.budget);
    EXPECT_EQ(text(data.error()), "command: 石单统计失败：石单计算的可用内存不足");
    EXPECT_EQ(budget.budget.charged, 0u);
  }
}

TEST(LibraryStoneVolumes, WeighsButDoesNotMeasureAStoneOfMoreThan600000Vertices) {
  // A cube with 700,000 further vertices no face uses: too many points to measure, so no
  // memory is reserved for it and it has a volume but no girdle.
  auto big = cube();
  big.points.resize(700'008, geometry::Point3f{0.5f, 0.5f, 0.5f});
  auto library = std::make_shared<scene::GemLibrary>(1);
  (*library)[0].facet_mesh = scene::FacetMesh{big.points, big.sizes, big.indices};
  testing::Budget budget(64 * 1024);
  session::ProgressHandle progress;
  const auto data = library_stone_volumes(library, progress, budget.budget);
  ASSERT_TRUE(data.has_value()) << text(data.error());
  EXPECT_NEAR(data->volumes.at(0), 1.0, 1e-12);
  EXPECT_TRUE(data->girdles.empty());
}

}  // namespace
}  // namespace ov::schedule::library_weight
