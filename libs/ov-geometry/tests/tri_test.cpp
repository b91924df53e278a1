#include "ov-geometry/tri.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ov::geometry {
namespace {

using tri::point_in_triangle;
using tri::rings_intersect;

// Projection dropping z: f = x, s = y.
constexpr int kS = 1;
constexpr int kF = 0;

TEST(Tri, PointInTriangleClosedEdgesOpenCorners) {
  const Point3f a{0, 0, 0};
  const Point3f b{3, 0, 0};
  const Point3f c{0, 3, 0};
  const struct {
    Point3f p;
    bool inside;
  } cases[] = {
      {{1, 1, 0}, true},          // centroid
      {{1.5f, 0, 0}, true},       // middle of an edge
      {{1.5f, 1.5f, 0}, true},    // middle of the hypotenuse
      {{0.00005f, 0, 0}, false},  // on an edge's line, but within 0.0001 of a corner
      {{0.00005f, 0.00005f, 0.00005f}, false},
      {{0, 0, 5}, false},  // over a corner in projection, far in z: two zero areas
      {{4, 0, 0}, false},  // on an edge's line beyond the corner
      {{2, 2, 0}, false},  // outside
      {{-1, 1, 0}, false},
      {{1, 1, 100}, true},  // the dropped coordinate does not matter
      {{std::nanf(""), 1, 0}, false},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(point_in_triangle(a, b, c, t.p, kS, kF), t.inside)
        << t.p.x << "," << t.p.y << "," << t.p.z;
    EXPECT_EQ(point_in_triangle(a, c, b, t.p, kS, kF), t.inside) << "reversed sense";
  }
  // Projection dropping x: f = y, s = z.
  EXPECT_TRUE(point_in_triangle({9, 0, 0}, {0, 3, 0}, {0, 0, 3}, {-4, 1, 1}, 2, 1));
  // Collinear in the projection: nothing is inside.
  EXPECT_FALSE(point_in_triangle({0, 0, 0}, {2, 2, 0}, {4, 4, 0}, {1, 1, 0}, kS, kF));
  EXPECT_FALSE(point_in_triangle({0, 0, 0}, {2, 2, 0}, {4, 4, 0}, {3, 3, 0}, kS, kF));
}

TEST(Tri, RingsIntersect) {
  const std::vector<Point2d> square{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const std::vector<Point2d> inner{{1, 1}, {2, 1}, {2, 2}};
  const std::vector<Point2d> corner_share{{4, 4}, {6, 4}, {6, 6}};
  const std::vector<Point2d> crossing{{2, 2}, {6, 2}, {6, 3}};
  const std::vector<Point2d> on_edge{{2, 0}, {3, -2}, {1, -2}};
  const std::vector<Point2d> apart{{5, 5}, {6, 5}, {6, 6}};
  const std::vector<Point2d> point_on_edge{{4, 1}};
  const std::vector<Point2d> point_off_edge{{4.5, 1}};
  const std::vector<Point2d> empty;
  const struct {
    const std::vector<Point2d>& a;
    const std::vector<Point2d>& b;
    bool meet;
  } cases[] = {
      {square, inner, false},          {square, corner_share, true}, {square, crossing, true},
      {square, on_edge, true},         {square, apart, false},       {square, point_on_edge, true},
      {square, point_off_edge, false}, {square, empty, false},       {empty, square, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rings_intersect(c.a, c.b), c.meet);
    EXPECT_EQ(rings_intersect(c.b, c.a), c.meet);
  }
}

}  // namespace
}  // namespace ov::geometry
