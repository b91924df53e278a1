#include "ov-schedule/placed_stone.hpp"

#include <gtest/gtest.h>

#include <string>

#include "stone_fixtures.hpp"

namespace ov::schedule::stone_schedule {
namespace {

using testing::placement;

PlacedLibraryStone place(const LibraryStoneData& data, std::uint32_t index,
                         const geometry::Mat4& m) {
  session::ProgressHandle progress;
  auto stone = placed_library_stone(data, index, m, progress);
  if (!stone || !*stone) ADD_FAILURE() << "stone " << index << " not weighed";
  return stone && *stone ? **stone : PlacedLibraryStone{};
}

TEST(PlacedLibraryStone, NamesEverySlotOfTheBuiltInLibrary) {
  const auto& data = testing::standard_library();
  const double round_volume = data.volumes.at(0);
  struct Case {
    std::uint32_t index;
    std::string name;
    bool round;
    double carat;
  };
  const Case cases[] = {
      {0, "圆形钻石", true, round_volume * 0.0176},
      {1, "马眼钻石 #1（1.00×0.50×0.59 mm）", false, data.volumes.at(1) * 0.0176},
      {2, "梨形钻石 #2（1.00×0.66×0.59 mm）", false, data.volumes.at(2) * 0.0176},
      {3, "心形钻石 #3（1.00×0.95×0.59 mm）", false, data.volumes.at(3) * 0.0176},
      {4, "八角形钻石 #4（0.92×0.92×0.59 mm）", false, data.volumes.at(4) * 0.0176},
      {6, "椭圆形钻 #6（0.80×1.20×0.59 mm）", false, 0.96 * round_volume * 0.0176},
      {7, "长八角形钻石 #7（0.92×1.11×0.59 mm）", false, 1.2 * data.volumes.at(4) * 0.0176},
      {8, "方锥钻石 #8（1.00×1.00×0.59 mm）", false, data.volumes.at(8) * 0.0176},
      {9, "三角钻石 #9（0.80×0.87×0.59 mm）", false, data.volumes.at(9) * 0.0176},
  };
  for (const Case& c : cases) {
    const auto stone = place(data, c.index, geometry::Mat4::identity());
    EXPECT_EQ(stone.cut_name, c.name) << c.index;
    EXPECT_EQ(stone.round, c.round) << c.index;
    EXPECT_NEAR(stone.carat, c.carat, 1e-7) << c.index;
  }
  // The surface slot has no mesh to weigh.
  session::ProgressHandle progress;
  EXPECT_EQ(placed_library_stone(data, 5, geometry::Mat4::identity(), progress).value(),
            std::nullopt);
  EXPECT_EQ(placed_library_stone(data, 10, geometry::Mat4::identity(), progress).value(),
            std::nullopt);
}

TEST(PlacedLibraryStone, RoundStoneScalesWithItsPlacement) {
  const auto& data = testing::standard_library();
  const double girdle = data.girdles.at(0).diameter;
  const double weight = data.volumes.at(0) * 0.0176;
  // Uniformly scaled, then also mirrored and turned: |det| keeps the weight positive.
  const auto scaled = place(data, 0, placement({2, 0, 0, 0, 2, 0, 0, 0, 2}, {5, 6, 7}));
  EXPECT_EQ(scaled.cut_name, "圆形钻石");
  EXPECT_TRUE(scaled.round);
  EXPECT_NEAR(scaled.diameter_mm, 2 * girdle, 1e-6);
  EXPECT_NEAR(scaled.carat, 8 * weight, 1e-6);
  const auto mirrored = place(data, 0, placement({0, -2, 0, -2, 0, 0, 0, 0, 2}));
  EXPECT_EQ(mirrored, scaled);

  // Stretched along one girdle axis beyond the girdle tolerance: an oval, sized by its box.
  const auto oval = place(data, 0, placement({1, 0, 0, 0, 1.5f, 0, 0, 0, 1}));
  EXPECT_EQ(oval.cut_name, "椭圆形钻 #0（1.00×1.50×0.59 mm）");
  EXPECT_FALSE(oval.round);
  EXPECT_NEAR(oval.diameter_mm, 1.5, 1e-6);
}

TEST(PlacedLibraryStone, NamesDependOnTheLibrary) {
  // A library whose every slot is the round blank: index 4 has a girdle but is never round in
  // the standard library; index 17 takes the table's name; index 30 has none.
  const auto& standard = *scene::embedded_gemlib::standard_gemlib().gem_library;
  auto rounds = std::make_shared<scene::GemLibrary>(31, standard[0]);
  for (std::uint64_t i = 0; i < rounds->size(); ++i) (*rounds)[i].library_index = i;
  const auto as_standard = testing::measured(rounds, true);
  const auto as_other = testing::measured(rounds, false);
  const geometry::Mat4 id = geometry::Mat4::identity();

  EXPECT_EQ(place(as_standard, 4, id).cut_name, "八角形钻石 #4（1.00×1.00×0.59 mm）");
  EXPECT_EQ(place(as_standard, 17, id).cut_name, "梯形钻石");
  EXPECT_TRUE(place(as_standard, 17, id).round);
  EXPECT_EQ(place(as_standard, 30, id).cut_name, "圆形钻石");
  EXPECT_EQ(place(as_standard, 5, id).cut_name, "圆形钻石");
  EXPECT_EQ(place(as_other, 4, id).cut_name, "圆形钻石");
  EXPECT_EQ(place(as_other, 0, placement({1, 0, 0, 0, 1.5f, 0, 0, 0, 1})).cut_name,
            "切型 #0（1.00×1.50×0.59 mm）");
}

TEST(PlacedLibraryStone, WorldRuleDividesByThePerspectiveTerm) {
  // (1, 1, 1) maps to (4, 3, 4) by the affine part; all three are then divided by
  // ((m11 - z') m11 + 1) = ((0.5 - 4) 0.5 + 1) = -0.75.
  geometry::Mat4 m = placement({1, 0, 1, 0, 2, 1, 0, 0, 2}, {3, 1, 0});
  m[11] = 0.5f;
  const auto p = world_point({1, 1, 1}, m);
  EXPECT_FLOAT_EQ(p.x, 4.0f / -0.75f);
  EXPECT_FLOAT_EQ(p.y, 3.0f / -0.75f);
  EXPECT_FLOAT_EQ(p.z, 4.0f / -0.75f);
  m[11] = 0;
  EXPECT_EQ(world_point({1, 1, 1}, m), (geometry::Point3f{4, 3, 4}));

  // A placement with a perspective term is sized by the world rule.
  const auto& data = testing::standard_library();
  geometry::Mat4 projective = geometry::Mat4::identity();
  projective[11] = 0.5f;
  const auto stone = place(data, 1, projective);
  float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
  for (const auto& v : (*data.slots)[1].facet_mesh->points) {
    const auto w = world_point(v, projective);
    lo[0] = std::min(lo[0], w.x), hi[0] = std::max(hi[0], w.x);
    lo[1] = std::min(lo[1], w.y), hi[1] = std::max(hi[1], w.y);
  }
  EXPECT_EQ(stone.diameter_mm, std::max(double{hi[0]} - lo[0], double{hi[1]} - lo[1]));
  EXPECT_NE(stone.diameter_mm, 1.0);  // the axis rule would have given the blank's 1 mm
}

TEST(PlacedLibraryStone, CancelRequestStopsTheVertexPass) {
  session::ProgressHandle progress;
  progress.cancel();
  const auto result =
      placed_library_stone(testing::standard_library(), 0, geometry::Mat4::identity(), progress);
  EXPECT_EQ(result.error().message(), "command: 石单统计失败：操作已取消");
}

}  // namespace
}  // namespace ov::schedule::stone_schedule
