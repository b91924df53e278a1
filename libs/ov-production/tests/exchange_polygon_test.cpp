/*
 * Checks how a polygon given as indices into a point list becomes triangles. Flat polygons are
 * triangulated in their own plane and measured against a known normal and area. A slightly bent
 * one has to go through the fallback, which reads a separate f32 copy of the points. The last test
 * fixes the refusal texts. The small vector helpers supply the normals and areas for the first
 * test.
 */
#include "ov-production/evaluation/exchange_polygon.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ov::production {
namespace {

using Vec = std::array<double, 3>;

Vec sub(const solid::Point3& a, const solid::Point3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
// The result points along the normal of the turn from u to v and is as long as twice the
// triangle's area, so one call serves both the direction and the area check.
Vec cross(const Vec& u, const Vec& v) {
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}
double dot(const Vec& u, const Vec& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }

std::vector<std::uint32_t> iota(std::size_t n) {
  std::vector<std::uint32_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint32_t>(i);
  return out;
}

std::vector<geometry::Point3f> as_f32(const std::vector<solid::Point3>& p) {
  std::vector<geometry::Point3f> out;
  for (const auto& q : p)
    out.push_back({static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z)});
  return out;
}

TEST(ExchangePolygon, TrianglesTurnLikeThePolygonAndCoverIt) {
  const struct {
    std::string name;
    std::vector<solid::Point3> points;
    Vec normal;
    double area;
  } cases[] = {
      {"z ccw", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}, {0, 0, 1}, 2},
      {"z cw", {{0, 0, 0}, {0, 1, 0}, {2, 1, 0}, {2, 0, 0}}, {0, 0, -1}, 2},
      {"x plane", {{3, 0, 0}, {3, 1, 0}, {3, 1, 1}, {3, 0, 1}}, {1, 0, 0}, 1},
      {"y plane", {{0, 5, 0}, {0, 5, 1}, {1, 5, 1}, {1, 5, 0}}, {0, 1, 0}, 1},
      {"concave L",
       {{0, 0, 1}, {2, 0, 1}, {2, 1, 1}, {1, 1, 1}, {1, 2, 1}, {0, 2, 1}},
       {0, 0, 1},
       3},
  };
  for (const auto& c : cases) {
    const auto polygon = iota(c.points.size());
    // The f32 points are left empty, so these cases pass only if the work is done in the plane.
    auto triangles = triangulate_exchange_polygon(c.points, polygon, {});
    ASSERT_TRUE(triangles.has_value()) << c.name << ": " << triangles.error().message();
    // A simple polygon of n corners splits into n - 2 triangles: 2 for the rectangles, 4 for the
    // six-cornered L.
    EXPECT_EQ(triangles->size(), c.points.size() - 2) << c.name;
    double area = 0;
    for (const auto& t : *triangles) {
      const Vec n = cross(sub(c.points[t[1]], c.points[t[0]]), sub(c.points[t[2]], c.points[t[0]]));
      // Strictly greater than zero refuses a flipped triangle and also one without area.
      EXPECT_GT(dot(n, c.normal), 0.0) << c.name;
      area += std::sqrt(dot(n, n)) / 2;
    }
    // The areas are summed unsigned, so an overlap raises the total and a gap lowers it. The L is
    // a 2 x 2 square less a 1 x 1 corner, which gives 3.
    EXPECT_NEAR(area, c.area, 1e-12) << c.name;
  }
}

TEST(ExchangePolygon, TrianglePassesAndNonPlanarFallsBack) {
  // Three collinear corners still come back as given.
  const std::vector<solid::Point3> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  // An unsorted order shows that the corners are neither sorted nor rotated.
  const std::vector<std::uint32_t> reversed = {2, 0, 1};
  EXPECT_EQ(triangulate_exchange_polygon(line, reversed, {}).value(),
            (std::vector<IndexTriangle32>{{2, 0, 1}}));

  // Within 1e-6 of the plane: triangulated in the plane, the source points never read.
  std::vector<solid::Point3> quad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.0000005}, {0, 1, 0}};
  EXPECT_TRUE(triangulate_exchange_polygon(quad, iota(4), {}).has_value());
  // 1e-5 off: the fallback triangulator works on the source object's points.
  quad[2].z = 0.00001;
  // The missing points turn the switch to the fallback into a visible index error.
  auto missing = triangulate_exchange_polygon(quad, iota(4), {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "command: 生产导出：facet index out of range");
  auto fallen = triangulate_exchange_polygon(quad, iota(4), as_f32(quad));
  ASSERT_TRUE(fallen.has_value());
  EXPECT_EQ(fallen->size(), 2u);
}

TEST(ExchangePolygon, Refusals) {
  // Points 0 to 3 lie on the x axis, so four of them span no plane, and index 4 is the first one
  // out of range. Three corners with a bad index are refused too, although a collinear triple
  // passes.
  const std::vector<solid::Point3> points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  const struct {
    std::vector<std::uint32_t> polygon;
    std::string message;
  } cases[] = {
      {{0, 1, 2, 3}, "多边形没有有效平面"}, {{}, "多边形没有有效平面"},
      {{1}, "多边形没有有效平面"},          {{0, 1}, "多边形没有有效平面"},
      {{0, 1, 4}, "多边形顶点索引越界"},    {{0, 1, 2, 4}, "多边形顶点索引越界"},
  };
  for (const auto& c : cases) {
    auto result = triangulate_exchange_polygon(points, c.polygon, as_f32(points));
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error().message(), "command: 生产导出：" + c.message);
  }
}

}  // namespace
}  // namespace ov::production
