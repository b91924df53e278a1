/*
 * Drives repair_planar_region with small hand-built rings and checks both what it returns and how
 * it refuses. The success cases recompute orientation and area from the returned points and
 * triangle indices. The refusal cases go through verdict, which flattens a result to one string so
 * that accepted and refused inputs compare against plain text.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ov-solid/planar_region.hpp"

namespace ov::solid {
namespace {

// Shared by several refusals (no rings, too few points, a NaN, a huge coordinate), so a match does
// not tell which limit was broken.
constexpr const char* kLimits =
    "planar region requires finite simple rings, <=128 rings and <=8192 points";

Ring square(double x, double y, double size, bool ccw = true) {
  Ring r = {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
  if (!ccw) std::reverse(r.begin(), r.end());
  return r;
}

std::string verdict(const std::vector<Ring>& rings) {
  const auto r = repair_planar_region(rings);
  return r ? "ok" : r.error().message;
}

TEST(PlanarRegion, ClockwiseSquareComesBackCounterClockwise) {
  const std::vector<Ring> rings = {square(0, 0, 1, false)};
  const auto region = repair_planar_region(rings);
  ASSERT_TRUE(region);
  ASSERT_EQ(region->triangles.size(), 2u);
  EXPECT_GT(ring_signed_area(region->points), 0.0);
  double area = 0;
  for (const auto& t : region->triangles) {
    // Half the cross product is signed, so a triangle wound clockwise would subtract: the two
    // halves must give 0.5 + 0.5.
    const Point2 &a = region->points[t[0]], &b = region->points[t[1]], &c = region->points[t[2]];
    area += ((b.u - a.u) * (c.v - a.v) - (b.v - a.v) * (c.u - a.u)) / 2;
  }
  EXPECT_DOUBLE_EQ(area, 1.0);
  EXPECT_EQ(rings[0], square(0, 0, 1, false));  // the input is only read
}

TEST(PlanarRegion, HoleIsTriangledAroundAndOrientedClockwise) {
  const auto region = repair_planar_region({square(0, 0, 4), square(1, 1, 1)});
  ASSERT_TRUE(region);
  // The outer ring fills points 0 to 3, so the hole starts at index 4. It went in
  // counter-clockwise and must come back reversed.
  const Ring hole(region->points.begin() + 4, region->points.end());
  EXPECT_LT(ring_signed_area(hole), 0.0);
}

TEST(PlanarRegion, RefusesBrokenRings) {
  // The two lobes cancel (0 - 1 + 1 + 0 = 0), so this ring is refused for its area although it
  // also crosses itself.
  const Ring bow_tie = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
  // Signed area is 1, so this ring passes the area check and is refused where edge 2 crosses edge
  // 0 at u = 4/3.
  const Ring crossing = {{0, 0}, {2, 0}, {2, 2}, {1, -1}, {0, 2}};
  const struct {
    std::vector<Ring> rings;
    const char* expected;
  } cases[] = {
      {{square(0, 0, 4), square(5, 5, 1)},
       "inner trim rings must be disjoint holes inside the outer ring"},
      {{square(0, 0, 4), square(1, 1, 2), square(1.5, 1.5, 0.5)},
       "inner trim rings must be disjoint holes inside the outer ring"},
      {{{{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}}}, "contour 0 has duplicate or retraced edges"},
      {{{{0, 0}, {2, 0}, {1, 0}, {1, 1}}}, "contour 0 has duplicate or retraced edges"},
      {{bow_tie}, "contour 0 has zero signed area"},
      {{crossing}, "contours 0/0 intersect or touch at edges 0/2"},
      {{square(0, 0, 4), {{0, 2}, {1, 1}, {1, 3}}}, "contours 0/1 intersect or touch at edges 3/0"},
      {{}, kLimits},
      {{{{0, 0}, {1, 0}}}, kLimits},
      {{square(0, 0, 1.5e12)}, kLimits},
      {{{{0, 0}, {1, 0}, {NAN, 1}}}, kLimits},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.rings), c.expected);
  EXPECT_EQ(verdict({square(0, 0, 1e12)}), "ok");
}

TEST(PlanarRegion, RingAndPointLimits) {
  // 128 rings of 64 points each are within the limits; one more ring or point is not.
  std::vector<Ring> rings(128);
  for (std::size_t r = 0; r < rings.size(); ++r) {
    for (int i = 0; i < 64; ++i) {
      const double a = 2 * M_PI * i / 64;
      rings[r].push_back({10.0 * static_cast<double>(r) + std::cos(a), std::sin(a)});
    }
  }
  // The circles lie side by side, not inside ring 0, so "ok" is not expected here, just some
  // answer other than the limit message.
  EXPECT_NE(verdict(rings), kLimits);
  rings[0].push_back({0.5, 0.5});
  EXPECT_EQ(verdict(rings), kLimits);
  rings[0].pop_back();
  rings.push_back(square(0, 0, 1));
  EXPECT_EQ(verdict(rings), kLimits);
}

}  // namespace
}  // namespace ov::solid
