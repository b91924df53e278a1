/*
 * Tests the sine in degrees, extrusion of polygons into solids, and the union and cloning of
 * polygons. Extrusions are compared with vertex and face counts and volumes worked out by hand,
 * and bad arguments must yield a status with no halfedges. Unions are judged by signed ring area,
 * which tells outer rings from holes whatever order they come back in.
 */
#include "mesh-kernel/constructors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Counter-clockwise, hence of positive area; the hole rings in the tests below run clockwise.
const Polygon kUnitSquare = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

TEST(SinDegrees, QuarterTurnsAreExactAndSignsFollowTheQuadrant) {
  struct Case {
    double x;
    double want;
  };
  // Compared with EXPECT_EQ, not a tolerance: 45, 135 and 225 degrees must give this same value up
  // to sign.
  const double s45 = std::sin(45.0 * 3.141592653589793 / 180.0);
  const Case cases[] = {{0, 0.0},    {90, 1.0},  {180, -0.0}, {270, -1.0}, {360, 0.0}, {720, 0.0},
                        {-90, -1.0}, {135, s45}, {-180, 0.0}, {450, 1.0},  {45, s45},  {225, -s45}};
  for (const Case& c : cases) {
    const double got = sin_degrees(c.x);
    EXPECT_EQ(got, c.want) << c.x;
    // EXPECT_EQ takes 0.0 and -0.0 as equal, so the sign bit is checked separately: 180 must give
    // -0.0 but -180 must give 0.0.
    EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << c.x;
  }
  EXPECT_NEAR(sin_degrees(30), 0.5, 1e-15);
  EXPECT_NEAR(sin_degrees(100), std::sin(100 * 3.141592653589793 / 180), 1e-15);
}

TEST(SinDegrees, NonFiniteAndHugeAngles) {
  EXPECT_TRUE(std::isnan(sin_degrees(kNaN)));
  EXPECT_TRUE(std::isnan(sin_degrees(kInf)));
  EXPECT_TRUE(std::isnan(sin_degrees(-kInf)));
  // Quarter counts beyond the i64 range saturate; the answer is still a sine value.
  for (const double x : {1e19, 9.3e18, 1e300, -1e300}) {
    const double s = sin_degrees(x);
    EXPECT_TRUE(std::isfinite(s)) << x;
    EXPECT_LE(std::abs(s), 1.0) << x;
  }
  // At the top of the range the conversion to radians overflows: NaN, never a crash.
  const double top = sin_degrees(std::numeric_limits<double>::max());
  EXPECT_TRUE(std::isnan(top) || std::abs(top) <= 1.0);
}

TEST(Extrude, UnitSquareGivesABox) {
  const Solid s = Solid::extrude({kUnitSquare}, 2.0, 0, 0.0, 1.0, 1.0);
  ASSERT_EQ(s.status, SolidStatus::NoError);
  // Four corners at the bottom and four at the top; two triangles for each cap and two for each of
  // the four sides make 12.
  EXPECT_EQ(s.vert_pos.size(), 8u);
  EXPECT_EQ(s.num_faces(), 12u);
  test::expect_closed(s, 1, 2.0, 1e-12);
  EXPECT_NEAR(s.volume_or_area(Measure::Volume), 2.0, 1e-12);
  EXPECT_EQ(s.epsilon, 2e-12);
  EXPECT_GE(s.original_id, 1);
  // Asserted rather than expected, because the next line dereferences begin(), which is undefined
  // on an empty container.
  ASSERT_EQ(s.relations.size(), 1u);
  EXPECT_EQ(s.relations.begin()->first, s.original_id);
  EXPECT_FALSE(s.collider.empty());
}

TEST(Extrude, ZeroTopScaleGivesAPyramidWithApexOnTheAxis) {
  // Kept away from the origin so that the apex at (0, 0, 2) shows scaling about the z axis, not
  // about the square's own centre.
  const Polygon square = {{1, 1}, {2, 1}, {2, 2}, {1, 2}};
  const Solid s = Solid::extrude({square}, 2.0, 0, 0.0, 0.0, 0.0);
  ASSERT_EQ(s.status, SolidStatus::NoError);
  // Four base corners and one shared apex; the faces are two base triangles and four sides. The
  // volume is base 1 times height 2 over 3.
  ASSERT_EQ(s.vert_pos.size(), 5u);
  EXPECT_EQ(s.num_faces(), 6u);
  int apexes = 0;
  for (const Vec3& p : s.vert_pos) apexes += p == Vec3{0, 0, 2};
  EXPECT_EQ(apexes, 1);
  test::expect_closed(s, 1, 2.0 / 3.0, 1e-12);
}

TEST(Extrude, NegativeScaleComponentCollapsesOneAxisOnly) {
  const Solid s = Solid::extrude({kUnitSquare}, 2.0, 0, 0.0, -1.0, 2.0);
  ASSERT_EQ(s.status, SolidStatus::NoError);
  // The x scale of -1 acts as 0 while y doubles, so the top corners coincide in pairs at (0, 0)
  // and (0, 2). They still count as separate vertices, unlike the single apex when both scales are
  // 0.
  EXPECT_EQ(s.vert_pos.size(), 8u);
  EXPECT_EQ(s.num_faces(), 12u);
  for (const Vec3& p : s.vert_pos) {
    if (p.z == 2.0) {
      EXPECT_EQ(p.x, 0.0);
    }
  }
  // Cross-section (1 - t) by (1 + t) over t in [0, 1], times the height.
  test::expect_closed(s, 1, 4.0 / 3.0, 1e-12);
}

TEST(Extrude, TwistRotatesLayersInProportionAndQuarterTurnsAreExact) {
  const Solid s = Solid::extrude({kUnitSquare}, 3.0, 2, 90.0, 1.0, 1.0);
  ASSERT_EQ(s.status, SolidStatus::NoError);
  // Two divisions add two layers between bottom and top: four layers at z = 0, 1, 2 and 3, with
  // four corners each.
  EXPECT_EQ(s.vert_pos.size(), 16u);
  test::expect_closed(s, 1, s.volume_or_area(Measure::Volume), 1e-12);
  // The top is the square turned by exactly 90 degrees: (x, y) -> (-y, x).
  for (const Vec2 p : kUnitSquare) {
    const Vec3 want{-p.y, p.x, 3.0};
    int found = 0;
    for (const Vec3& v : s.vert_pos) found += v == want;
    EXPECT_EQ(found, 1) << want.x << " " << want.y;
  }
  // The middle layers turn by 30 and 60 degrees.
  for (const auto& [z, deg] : {std::pair{1.0, 30.0}, std::pair{2.0, 60.0}}) {
    // The corner (1, 0) turned by deg lands on (cos, sin), so one vertex of the layer must match
    // it.
    const double c = std::cos(deg * 3.141592653589793 / 180),
                 sn = std::sin(deg * 3.141592653589793 / 180);
    int found = 0;
    for (const Vec3& v : s.vert_pos)
      if (v.z == z && std::abs(v.x - c) < 1e-15 && std::abs(v.y - sn) < 1e-15) ++found;
    EXPECT_EQ(found, 1) << deg;
  }
  EXPECT_GT(s.volume_or_area(Measure::Volume), 0.0);
}

TEST(Extrude, SquareWithHoleHasGenusOne) {
  const Polygon outer = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const Polygon hole = {{1, 1}, {1, 3}, {3, 3}, {3, 1}};
  const Solid s = Solid::extrude({outer, hole}, 1.0, 0, 0.0, 1.0, 1.0);
  ASSERT_EQ(s.status, SolidStatus::NoError);
  test::expect_valid_solid(s);
  // Euler characteristic is 2 - 2 * genus, so one through hole gives 0. The volume is (16 - 4) * 1
  // = 12.
  EXPECT_EQ(test::topology(s).euler(), 0);
  EXPECT_NEAR(test::signed_volume(s), 12.0, 1e-12);
}

TEST(Extrude, InvalidArgumentsAreRefused) {
  struct Case {
    Polygons polygons;
    double height, twist, sx, sy;
    std::int32_t divisions;
  };
  const Polygon inf_ring = {{0, 0}, {kInf, 0}, {1, 1}};
  const Polygon nan_ring = {{0, 0}, {1, kNaN}, {1, 1}};
  // Each row spoils one argument and keeps the others valid, so a failing index points at one
  // check. The last row's division count is the largest int32, where adding even one would
  // overflow.
  const Case cases[] = {
      {{kUnitSquare}, 0.0, 0, 1, 1, 0},
      {{kUnitSquare}, -1.0, 0, 1, 1, 0},
      {{}, 1.0, 0, 1, 1, 0},
      {{kUnitSquare}, kNaN, 0, 1, 1, 0},
      {{kUnitSquare}, kInf, 0, 1, 1, 0},
      {{kUnitSquare}, 1.0, kNaN, 1, 1, 0},
      {{kUnitSquare}, 1.0, kInf, 1, 1, 0},
      {{kUnitSquare}, 1.0, 0, kNaN, 1, 0},
      {{kUnitSquare}, 1.0, 0, 1, kInf, 0},
      {{inf_ring}, 1.0, 0, 1, 1, 0},
      {{nan_ring}, 1.0, 0, 1, 1, 0},
      {{kUnitSquare}, 1.0, 0, 1, 1, -1},
      {{kUnitSquare}, 1.0, 0, 1, 1, std::numeric_limits<std::int32_t>::max()},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Divisions come third here but last in Case, so the fields are passed by name and not in row
    // order.
    const Solid s = Solid::extrude(c.polygons, c.height, c.divisions, c.twist, c.sx, c.sy);
    EXPECT_EQ(s.status, SolidStatus::InvalidConstruction) << "case " << i;
    EXPECT_TRUE(s.halfedge.empty()) << "case " << i;
  }
}

// Shoelace formula: half the sum of the cross products of neighbouring corners, the modulo closing
// the ring. Positive for counter-clockwise rings and negative for clockwise ones; the unit square
// sums to 0 + 1 + 1 + 0 = 2, giving area 1.
double ring_area(const Polygon& ring) {
  double a = 0.0;
  for (std::size_t i = 0; i < ring.size(); ++i) a += cross(ring[i], ring[(i + 1) % ring.size()]);
  return a / 2.0;
}

TEST(UnionPolygons, OverlapsMergeAndHolesStay) {
  const Polygon a = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  const Polygon b = {{1, 1}, {3, 1}, {3, 3}, {1, 3}};
  const Polygons merged = constructors::union_polygons({a, b});
  ASSERT_EQ(merged.size(), 1u);
  // Two squares of area 4 share a unit square: 4 + 4 - 1 = 7.
  EXPECT_DOUBLE_EQ(ring_area(merged[0]), 7.0);

  const Polygon outer = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const Polygon hole = {{1, 1}, {1, 3}, {3, 3}, {3, 1}};
  const Polygons holed = constructors::union_polygons({outer, hole});
  ASSERT_EQ(holed.size(), 2u);
  double positive = 0.0, negative = 0.0;
  // Summed by sign, so the check does not depend on which ring comes first.
  for (const Polygon& r : holed) (ring_area(r) > 0 ? positive : negative) += ring_area(r);
  EXPECT_DOUBLE_EQ(positive, 16.0);
  EXPECT_DOUBLE_EQ(negative, -4.0);
}

TEST(UnionPolygons, SixDecimalPlacesAndDefinedAnswersOutOfRange) {
  const Polygons r = constructors::union_polygons({{{0, 0}, {1.23456789, 0}, {1.23456789, 1}}});
  ASSERT_EQ(r.size(), 1u);
  bool seen = false;
  // 1.23456789 rounded to six decimals is 1.234568, and the output must equal that double exactly.
  for (const Vec2& p : r[0]) seen = seen || p.x == 1.234568;
  EXPECT_TRUE(seen);
  EXPECT_TRUE(constructors::union_polygons({}).empty());
  EXPECT_TRUE(constructors::union_polygons({{{0, 0}, {1, 0}, {2, 0}}}).empty());  // no area
  for (const double bad : {kNaN, kInf, 1e13, -5e12}) {
    // The valid unit square goes in as well: a single coordinate out of range empties the whole
    // result, not just its own ring.
    const Polygons out = constructors::union_polygons({kUnitSquare, {{0, 0}, {bad, 0}, {0, 1}}});
    EXPECT_TRUE(out.empty()) << bad;
  }
  // Just inside the range still works.
  EXPECT_EQ(constructors::union_polygons({{{0, 0}, {4e12, 0}, {4e12, 4e12}}}).size(), 1u);
}

TEST(UnionPolygons, CloneIsADeepCopy) {
  const Polygons src = {kUnitSquare, {{5, 5}, {6, 5}, {6, 6}}};
  Polygons copy = constructors::clone_polygons(src);
  EXPECT_EQ(copy, src);
  // Writing through the copy must leave the source corner at 0, which shared storage would not.
  copy[0][0].x = 9;
  EXPECT_EQ(src[0][0].x, 0.0);
}

}  // namespace
}  // namespace ov::kernel
