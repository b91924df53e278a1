/*
 * Builds small feature graphs as maps from id to recipe and checks which stone, if any, a root id
 * stands for. The walk runs from the root through arrays and scales to a stone recipe; a round
 * stone then takes its size from a prong head among its sources, while a library stone brings its
 * own. Uniform scales on the way multiply the size, and uneven ones leave the stone unsized.
 */
#include "ov-schedule/feature_stone.hpp"

#include <gtest/gtest.h>

namespace ov::schedule::stone_schedule {
namespace {

using doc::feature::FeatureParameters;
using doc::feature::FeatureRecipe;
using doc::feature::FeatureTransform;

PersistentId id(std::uint64_t serial) { return PersistentId{7, serial}; }

FeatureRecipe recipe(FeatureParameters parameters, std::vector<PersistentId> sources = {}) {
  return FeatureRecipe{std::move(sources), std::move(parameters), std::nullopt, std::nullopt};
}

FeatureParameters prong_head(double diameter) {
  FeatureParameters::ProngHead head{};
  head.parameters.stone_diameter_mm = diameter;
  return {head};
}

FeatureParameters scale(double x, double y, double z) {
  FeatureParameters::Transform t{};
  t.operation.value = FeatureTransform::Scale{{x, y, z}, {0, 0, 0}};
  return {t};
}

FeatureParameters library_stone(std::int32_t index, double diameter,
                                std::optional<doc::feature::Vec3> dimensions) {
  FeatureParameters::PlacedLibraryStone p{};
  p.parameters.library_index = index;
  p.parameters.diameter_mm = diameter;
  p.parameters.dimensions_mm = dimensions;
  return {p};
}

// Without a diameter the leading flag is false and the value 0, so an expected unsized stone has
// to match in both.
FeatureStone round_stone(std::optional<double> diameter) {
  return {diameter.has_value(), diameter.value_or(0), std::nullopt, "圆石", false, 0, true};
}

TEST(FeatureStone, RoundStonesAreSizedByAProngHeadAmongTheirSources) {
  session::ProgressHandle progress;
  FeatureMap features;
  features[id(1)] = recipe(prong_head(1.3));
  // Id 9 has no recipe, so the head has to be found past a missing source.
  features[id(2)] = recipe({FeatureParameters::PlacedRoundStone{}}, {id(9), id(1)});
  features[id(3)] = recipe({FeatureParameters::CurveRoundStones{}}, {id(9)});
  features[id(4)] = recipe({FeatureParameters::Array{}}, {id(2), id(3)});
  // A mirrored scale still counts as uniform, by magnitude: 1.3 x 2 = 2.6.
  features[id(5)] = recipe(scale(-2, 2, 2), {id(2)});
  features[id(6)] = recipe(scale(2, 2, 3), {id(2)});
  // Uneven by only 1e-10, this still passes as uniform, and it stacks on the scale of id 5: 1.3 x
  // 2 x 2 = 5.2.
  features[id(7)] = recipe(scale(2, 2, 2 + 1e-10), {id(5)});
  features[id(8)] = recipe({FeatureParameters::Boolean{}}, {id(2)});

  EXPECT_EQ(feature_stone_of_root(id(2), features, &progress), round_stone(1.3));
  EXPECT_EQ(feature_stone_of_root(id(3), features, &progress), round_stone(std::nullopt));
  EXPECT_EQ(feature_stone_of_root(id(4), features, &progress), round_stone(1.3));
  EXPECT_EQ(feature_stone_of_root(id(5), features, &progress), round_stone(2.6));
  // Only the flag is cleared: the diameter stays at the unscaled 1.3, so it must not be read
  // unless `sized` is set.
  FeatureStone distorted = round_stone(1.3);
  distorted.sized = false;
  EXPECT_EQ(feature_stone_of_root(id(6), features, &progress), distorted);
  EXPECT_EQ(feature_stone_of_root(id(7), features, &progress), round_stone(1.3 * 2 * 2));
  EXPECT_EQ(feature_stone_of_root(id(8), features, &progress), std::nullopt);
  EXPECT_EQ(feature_stone_of_root(id(1), features, &progress), std::nullopt);  // a head itself
  EXPECT_EQ(feature_stone_of_root(id(42), features, &progress), std::nullopt);

  progress.cancel();
  // The same root gave 1.3 above; a cancelled walk returns the same as finding no stone, so only
  // the handle tells the two apart.
  EXPECT_EQ(feature_stone_of_root(id(2), features, &progress), std::nullopt);
}

TEST(FeatureStone, LibraryStonesCarryTheirDimensionsThroughUniformScales) {
  session::ProgressHandle progress;
  FeatureMap features;
  features[id(1)] = recipe(library_stone(3, 1.5, doc::feature::Vec3{2, 1, 0.5}));
  features[id(2)] = recipe(scale(3, 3, 3), {id(1)});
  // Uneven factors drop the size and the dimensions, but the stone is still known as a library
  // cut.
  features[id(3)] = recipe(scale(3, 1, 3), {id(1)});
  const auto placed = feature_stone_of_root(id(2), features, &progress);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, (FeatureStone{true, 4.5, std::array<double, 3>{6, 3, 1.5}, "资料库切型 #3",
                                   true, 3, false}));
  const auto squashed = feature_stone_of_root(id(3), features, &progress);
  ASSERT_TRUE(squashed);
  EXPECT_FALSE(squashed->sized);
  EXPECT_FALSE(squashed->dimensions);
  EXPECT_TRUE(squashed->library);
}

TEST(FeatureStone, CyclesEndTheWalk) {
  session::ProgressHandle progress;
  FeatureMap features;
  features[id(1)] = recipe({FeatureParameters::Array{}}, {id(2)});
  features[id(2)] = recipe(scale(1, 1, 1), {id(1)});
  EXPECT_EQ(feature_stone_of_root(id(1), features, &progress), std::nullopt);
  // A prong head search that loops back finds nothing either.
  features[id(3)] = recipe({FeatureParameters::PlacedRoundStone{}}, {id(4)});
  features[id(4)] = recipe({FeatureParameters::Boolean{}}, {id(3)});
  // The stone itself is still reported, only without a size, unlike the cycle above, which never
  // reaches one.
  EXPECT_EQ(feature_stone_of_root(id(3), features, &progress), round_stone(std::nullopt));
  // A long chain is walked without recursion.
  for (std::uint64_t k = 100; k < 10'100; ++k)
    features[id(k)] = recipe(scale(1, 1, 1), {id(k + 1)});
  // The 10,000 scales of ids 100 to 10,099 lead here; source 1 runs into the cycle of ids 1 and 2,
  // so no head turns up and the stone stays unsized.
  features[id(10'100)] = recipe({FeatureParameters::PlacedRoundStone{}}, {id(1)});
  EXPECT_EQ(feature_stone_of_root(id(100), features, &progress), round_stone(std::nullopt));
}

}  // namespace
}  // namespace ov::schedule::stone_schedule
