/*
 * Checks how a polygon in space is cut into triangles of corner indices, by exact triples where
 * the order matters and by count and area elsewhere. A polygon of n corners that can be cut gives
 * n - 2 triples, the first starting at the corner that comes first along the sweep axis. Too few
 * corners or a set cancel flag give no result. The appending form does the same work with reused
 * scratch lists and is compared with the standalone form.
 */
#include "ov-raster/prepare/polygon_triangulation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace ov::raster {
namespace {

using Triples = std::vector<std::array<std::uint32_t, 3>>;

// Sums absolute areas, so winding does not matter and overlapping triangles add up instead of
// cancelling; an overlap therefore shows as a sum that is too large. Differences are taken in
// double to keep float rounding out of the result.
double area_xy(const std::vector<Point3f>& p, const Triples& triples) {
  double sum = 0;
  for (const auto& t : triples) {
    const Point3f a = p[t[0]], b = p[t[1]], c = p[t[2]];
    sum += std::fabs((double(b.x) - a.x) * (double(c.y) - a.y) -
                     (double(c.x) - a.x) * (double(b.y) - a.y)) /
           2;
  }
  return sum;
}

TEST(PolygonTriangulation, TriangleIsTipNextPrevious) {
  // In the XY plane the sweep axis is y: corner 1 comes first.
  const std::vector<Point3f> tri{{0, 2, 0}, {1, 0, 0}, {2, 2, 0}};
  EXPECT_EQ(*triangulate_projected_polygon(tri), (Triples{{1, 2, 0}}));
  const std::vector<Point3f> line{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}};
  // Three points on a line still give their one triangle, with no area; flatness is no reason to
  // fail. Two points are.
  EXPECT_EQ(triangulate_projected_polygon(line)->size(), 1u);
  EXPECT_FALSE(triangulate_projected_polygon(std::vector<Point3f>{{0, 0, 0}, {1, 0, 0}}));
}

TEST(PolygonTriangulation, TriangleTipIsTheFrontOfTheStableSweepOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The 7 values make 343 combinations. -0.0f and 0.0f compare equal, so for 0.0f, -0.0f, 1.0f the
  // first corner wins by its position.
  const std::array<float, 7> values{-inf, -1.0f, -0.0f, 0.0f, 1.0f, inf, nan};
  for (const float a : values)
    for (const float b : values)
      for (const float c : values) {
        const std::array<float, 3> key{a, b, c};
        std::array<std::uint32_t, 3> order{0, 1, 2};
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t l, std::uint32_t r) { return key[l] < key[r]; });
        EXPECT_EQ(stable_first_of_three(a, b, c), order[0]) << a << " " << b << " " << c;
      }
}

TEST(PolygonTriangulation, ConvexQuadStartsAtItsLowestCorner) {
  const std::vector<Point3f> quad{{0, 1, 0}, {1, 0, 0}, {2, 1, 0}, {1, 3, 0}};
  const auto t = *triangulate_projected_polygon(quad);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0][0], 1u);
  // The diagonal from corner 0 to corner 2 is 2 long and the quad is 3 high, so its area is 3.
  EXPECT_DOUBLE_EQ(area_xy(quad, t), 3.0);
}

TEST(PolygonTriangulation, LShapeIsSplitAtItsReflexCorner) {
  // The lowest corner's ear (0, 1, 5) contains the reflex corner 4.
  const std::vector<Point3f> l{{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {1, 1, 0}, {1, 4, 0}, {0, 4, 0}};
  const std::vector<Point3f> l2{{0, 0, 0},    {4, 1, 0},       {1, 1.5f, 0},
                                {1.5f, 3, 0}, {0.8f, 1.2f, 0}, {-1, 3, 0}};
  // Six corners must give four triangles. In l the reflex corner is 3, at (1, 1); l2 has two of
  // them, 2 and 4, both inside that first ear.
  for (const auto& polygon : {l, l2}) {
    const auto t = triangulate_projected_polygon(polygon);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), 4u);
  }
  // The arms of the L measure 4 x 1 and 1 x 3, so any correct cut adds up to 7.
  EXPECT_DOUBLE_EQ(area_xy(l, *triangulate_projected_polygon(l)), 7.0);
}

TEST(PolygonTriangulation, RepeatedPointsDoNotBlockAndWorkIsBounded) {
  // Corner 3 lies 0.00005 from corner 0. Taken as a separate point, it could block ears that touch
  // corner 0.
  const std::vector<Point3f> repeated{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0.00005f, 0, 0}, {0, 2, 0}};
  EXPECT_TRUE(triangulate_projected_polygon(repeated));
  // A bow tie crossing itself many times must end, triangulated or not, and a set flag stops it.
  std::vector<Point3f> star;
  for (int i = 0; i < 400; ++i) {
    const double angle = i * 2.0 * 3.14159265358979 * 0.377;
    star.push_back({static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)), 0});
  }
  (void)triangulate_projected_polygon(star);
  core::CancelFlag cancel;
  cancel.cancel();
  EXPECT_FALSE(triangulate_projected_polygon(star, &cancel));
}

TEST(PolygonTriangulation, AppendingWithOneScratchGivesEachPolygonsOwnTriples) {
  // A split polygon grows the scratch lists; the smaller ones after it must not see leftovers.
  const std::vector<std::vector<Point3f>> polygons{
      {{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {1, 1, 0}, {1, 4, 0}, {0, 4, 0}},
      {{0, 1, 0}, {1, 0, 0}, {2, 1, 0}, {1, 3, 0}},
      {{0, 2, 0}, {1, 0, 0}, {2, 2, 0}},
      {{0, 0, 0}, {4, 1, 0}, {1, 1.5f, 0}, {1.5f, 3, 0}, {0.8f, 1.2f, 0}, {-1, 3, 0}},
      {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0.00005f, 0, 0}, {0, 2, 0}},
  };
  PolygonCutScratch scratch;
  // The entry already in the list must survive, as appending may only add. Appended triples count
  // corners from 0 within their own polygon, so the caller has to add any offset.
  Triples appended{{7, 7, 7}};
  Triples expected{{7, 7, 7}};
  for (const auto& polygon : polygons) {
    const auto alone = triangulate_projected_polygon(polygon);
    ASSERT_TRUE(alone);
    expected.insert(expected.end(), alone->begin(), alone->end());
    ASSERT_TRUE(append_polygon_triangles(polygon, scratch, appended));
    EXPECT_EQ(appended, expected);
  }
  core::CancelFlag cancel;
  cancel.cancel();
  std::vector<Point3f> star;
  for (int i = 0; i < 400; ++i) {
    const double angle = i * 2.0 * 3.14159265358979 * 0.377;
    star.push_back({static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)), 0});
  }
  EXPECT_FALSE(append_polygon_triangles(star, scratch, appended, &cancel));
  EXPECT_FALSE(append_polygon_triangles(std::vector<Point3f>{{0, 0, 0}}, scratch, appended));
  // A cancelled cut and a polygon with one point both fail without leaving partial triples behind.
  EXPECT_EQ(appended, expected);
}

}  // namespace
}  // namespace ov::raster
