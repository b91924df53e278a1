/*
 * Checks extrude_profile_solid on rings whose prism volumes can be worked out by hand, and on
 * profiles and heights it must refuse. Refusals are told apart by message: malformed input gets
 * one text, a well-formed ring that encloses no area another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ov-solid/profile.hpp"

namespace ov::solid {
namespace {

Ring square(double x, double y, double size) {
  return {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
}

TEST(FilledExtrusion, UnitSquareGivesPrismOfItsAreaTimesHeight) {
  const auto prism = extrude_profile_solid({square(0, 0, 1)}, 2.0);
  ASSERT_TRUE(prism) << prism.error().message;
  // The volume is signed, so 1 * 2 = 2 also shows that the faces point outward.
  EXPECT_DOUBLE_EQ(mesh_signed_volume(*prism), 2.0);
  EXPECT_TRUE(validate_solid_mesh(*prism, false));
}

TEST(FilledExtrusion, OverlappingSquaresMergeIntoOneOutline) {
  const auto prism = extrude_profile_solid({square(0, 0, 2), square(1, 1, 2)}, 1.0);
  ASSERT_TRUE(prism) << prism.error().message;
  // The squares share a unit square that must count once: 4 + 4 - 1 = 7.
  EXPECT_NEAR(mesh_signed_volume(*prism), 7.0, 1e-9);
}

TEST(FilledExtrusion, RefusesBadProfilesAndHeights) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A plain unit circle with finite points, so its 100,001 points are the one thing left to
  // refuse.
  Ring many;
  for (int i = 0; i < 100'001; ++i) {
    const double a = 2 * M_PI * i / 100'001;
    many.push_back({std::cos(a), std::sin(a)});
  }
  const struct {
    std::vector<Ring> rings;
    double height;
  } cases[] = {
      {{square(0, 0, 1)}, 0.0},
      {{square(0, 0, 1)}, -1.0},
      {{square(0, 0, 1)}, nan},
      {{square(0, 0, 1)}, std::numeric_limits<double>::infinity()},
      {{{{0, 0}, {1, 0}}}, 1.0},
      {{}, 1.0},
      {{{{0, 0}, {1, nan}, {0, 1}}}, 1.0},
      {{many}, 1.0},
  };
  for (const auto& c : cases) {
    const auto r = extrude_profile_solid(c.rings, c.height);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid filled extrusion profile");
  }
  // A zero-area ring leaves nothing to fill.
  const auto empty = extrude_profile_solid({{{0, 0}, {1, 0}, {2, 0}}}, 1.0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "filled extrusion profile is empty");
}

}  // namespace
}  // namespace ov::solid
