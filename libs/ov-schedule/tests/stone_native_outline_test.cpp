#include "ov-schedule/native_outline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ov::schedule::native_outline {
namespace {

// An octagonal stone: a 2a x 2b rectangle with corners cut by `cut` along each side, drawn as
// eight corner profiles (each repeated `repeats[i]` times) through seven profile columns from
// table to culet.
struct Stone {
  double a = 2.0, b = 1.5, cut = 0.3;
  std::vector<int> repeats = std::vector<int>(8, 3);
  std::vector<std::size_t> order = {0, 1, 2, 3, 4, 5, 6, 7};  // which corner each group draws
  double table = 0.55;
  std::vector<std::pair<double, double>> profile;  // (scale, height) per column; default below

  std::vector<std::pair<double, double>> corners() const {
    return {{a, -b + cut}, {a, b - cut},   {a - cut, b},   {-a + cut, b},
            {-a, b - cut}, {-a, -b + cut}, {-a + cut, -b}, {a - cut, -b}};
  }
  std::vector<std::pair<double, double>> columns() const {
    if (!profile.empty()) return profile;
    return {{table, 0.6}, {0.8, 0.4},  {1.0, 0.05}, {1.0, -0.05},
            {0.6, -0.6},  {0.3, -0.9}, {0.05, -1.1}};
  }
  ControlGrid grid() const {
    int rows = 0;
    for (int r : repeats) rows += r;
    return {static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(columns().size()), true,
            false};
  }
  std::vector<jcd::JcdPoint> points() const {
    std::vector<jcd::JcdPoint> out;
    const auto cs = corners();
    for (std::size_t i = 0; i < cs.size(); ++i) {
      const auto& corner = cs[order[i]];
      for (int k = 0; k < repeats[i]; ++k) {
        for (const auto& [scale, z] : columns()) {
          out.push_back({static_cast<float>(corner.first * scale + 10),
                         static_cast<float>(corner.second * scale - 4), static_cast<float>(z), 0});
        }
      }
    }
    return out;
  }
  std::optional<NativeOutline> recognised() const { return recognise(grid(), points()); }
};

TEST(NativeOutline, RecognisesAnOctagonalStone) {
  const Stone stone;
  const auto outline = stone.recognised();
  ASSERT_TRUE(outline.has_value());
  EXPECT_NEAR(outline->centre[0], 10, 1e-6);
  EXPECT_NEAR(outline->centre[1], -4, 1e-6);
  EXPECT_NEAR(std::abs(outline->n[2]), 1, 1e-12);
  EXPECT_NEAR(std::abs(outline->u[0]), 1, 1e-12);  // the long sides run along x
  for (const Point2& q : outline->outline) {
    EXPECT_NEAR(std::abs(q[0]) + std::abs(q[1]), 2.0 + 1.5 - 0.3, 1e-5);
  }
  // Corners in row order; contains_point on them and just inside.
  EXPECT_TRUE(contains_point(0, 0, outline->outline, 0));
  EXPECT_TRUE(contains_point(outline->outline[0][0], outline->outline[0][1], outline->outline, 0));
  EXPECT_FALSE(contains_point(3, 0, outline->outline, 1e-9));
  EXPECT_FALSE(contains_point(std::nan(""), 0, outline->outline, 1));
  EXPECT_TRUE(contains_point(5, 5, {}, 0));
}

TEST(NativeOutline, RefusesWhatIsNoOctagonalStone) {
  struct Case {
    const char* what;
    Stone stone;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, auto change) {
    Stone s;
    change(s);
    cases.push_back({what, s});
  };
  add("one profile twice", [](Stone& s) { s.repeats[5] = 2; });
  add("regular octagon", [](Stone& s) {
    // All edges equal: cut = side.
    s.a = s.b = 1.0;
    s.cut = 2.0 / (2.0 + std::sqrt(2.0));
  });
  add("cut 0.9 of the side", [](Stone& s) {
    s.a = s.b = 1.0;
    s.cut = 2 * 0.9 / (std::sqrt(2.0) + 2 * 0.9);
  });
  add("table as wide as the girdle", [](Stone& s) { s.table = 1.0; });
  add("no girdle band", [](Stone& s) {
    s.profile = {{0.5, 0.6},  {0.8, 0.4},  {1.0, 0.05}, {0.8, -0.3},
                 {0.6, -0.6}, {0.3, -0.9}, {0.05, -1.1}};
  });
  add("first and last groups equal", [](Stone& s) { s.order = {0, 1, 2, 3, 4, 5, 6, 0}; });
  add("too few rows", [](Stone& s) { s.repeats = std::vector<int>(8, 1); });
  for (const Case& c : cases) EXPECT_FALSE(c.stone.recognised().has_value()) << c.what;

  // Nine groups: one more distinct profile row inserted.
  Stone nine;
  auto points = nine.points();
  const auto columns = nine.columns().size();
  std::vector<jcd::JcdPoint> extra(points.begin(), points.begin() + static_cast<long>(columns * 3));
  for (auto& p : extra) p.x += 0.01f;
  points.insert(points.begin() + static_cast<long>(columns * 3), extra.begin(), extra.end());
  ControlGrid grid = nine.grid();
  grid.rows += 3;
  EXPECT_FALSE(recognise(grid, points).has_value());

  // Open around the stone, or a profile that wraps.
  ControlGrid open = Stone{}.grid();
  open.closed_around = false;
  EXPECT_FALSE(recognise(open, Stone{}.points()).has_value());
}

TEST(NativeOutline, CornerCutsUpToJustUnderNineTenthsOfTheSide) {
  Stone s;
  s.a = s.b = 1.0;
  s.cut = 2 * 0.89 / (std::sqrt(2.0) + 2 * 0.89);  // cut length 0.89 x the straight side
  EXPECT_TRUE(s.recognised().has_value());
}

}  // namespace
}  // namespace ov::schedule::native_outline
