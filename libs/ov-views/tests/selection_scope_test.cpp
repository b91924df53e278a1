/*
 * Checks whether points, once projected, fall inside a selection rectangle. The scope itself is
 * validated first, then each point is projected, divided by w and compared with the bounds. Bad
 * input gives an error and not "outside", and a single point beyond the rectangle makes the whole
 * set outside. A last test covers the widening of points to doubles.
 */
#include "ov-views/selection_scope.hpp"
#include "ov-geometry/point_conversion.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace ov::views {
namespace {

using geometry::Point3f;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The identity projection over the rectangle [-1, 1] x [-2, 2].
SelectionScope plain_scope() {
  SelectionScope s;
  s.view_projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  s.x0 = -1;
  s.y0 = -2;
  s.x1 = 1;
  s.y1 = 2;
  return s;
}

// Folds the three possible results, inside, outside and an error, into one string, so each case is
// a single comparison.
std::string outcome(const SelectionScope& scope, std::vector<Point3f> points) {
  const auto r = scope_contains_points(scope, std::move(points));
  if (!r) return r.error().message();
  return *r ? "inside" : "outside";
}

TEST(ExchangeSourceScope, ValidatesTheScopeFirst) {
  const std::string invalid = "command: 范围统计失败：投影或选择框无效";
  SelectionScope empty_width = plain_scope();
  empty_width.x1 = empty_width.x0;
  SelectionScope inverted = plain_scope();
  inverted.y0 = 3;
  SelectionScope nan_matrix = plain_scope();
  nan_matrix.view_projection[14] = kNaN;
  SelectionScope infinite_bound = plain_scope();
  infinite_bound.x1 = kInf;
  SelectionScope flat = plain_scope();  // x and y columns of the linear part are parallel
  // Here x' = x + 2y + 3z and y' = 2x + 4y + 6z, so y' is always 2x' and every point lands on one
  // line.
  flat.view_projection = {1, 2, 0, 0, 2, 4, 0, 0, 3, 6, 1, 0, 0, 0, 0, 1};
  SelectionScope overflowing = plain_scope();  // the minors overflow to NaN, which passes
  overflowing.view_projection = {3e38f, 3e38f, 0, 0, 3e38f, 3e38f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  // The point list is empty, which is an error too; getting the scope error shows that the scope
  // is checked first.
  for (const auto& bad : {empty_width, inverted, nan_matrix, infinite_bound})
    EXPECT_EQ(outcome(bad, {}), invalid);
  EXPECT_EQ(outcome(flat, {{0, 0, 0}}), "command: 范围统计失败：投影退化，不能确定选择范围");
  EXPECT_TRUE(validate_scope(overflowing));
  EXPECT_EQ(outcome(plain_scope(), {}), "command: 范围统计失败：缺少可确定范围的几何点");
}

TEST(ExchangeSourceScope, EdgesAreInsideAndEveryPointIsChecked) {
  const SelectionScope s = plain_scope();
  // Every point but (0, 2, 0) and (1, 0, 0) sits on a corner, and those two lie on an edge; z
  // plays no part in the test.
  EXPECT_EQ(outcome(s, {{-1, -2, 5}, {1, 2, -5}, {0, 2, 0}, {1, 0, 0}}), "inside");
  EXPECT_EQ(outcome(s, {{0, 0, 0}, {1.5f, 0, 0}, {0, 0, 0}}), "outside");
  // An outside point does not end the test: a later bad point still fails it.
  EXPECT_EQ(outcome(s, {{5, 0, 0}, {0, kNaN, 0}}), "command: 范围统计失败：几何坐标无效");

  // Perspective: w = z + 1 divides x and y.
  SelectionScope perspective = s;
  perspective.view_projection[11] = 1;
  // With z = 2, w is 3 and x becomes 3 / 3 = 1, right on the edge. With z = 1, x is 3 / 2 = 1.5
  // and falls outside.
  EXPECT_EQ(outcome(perspective, {{3, 0, 2}}), "inside");
  EXPECT_EQ(outcome(perspective, {{3, 0, 1}}), "outside");
  const std::string plane = "command: 范围统计失败：范围几何跨越相机平面";
  EXPECT_EQ(outcome(perspective, {{0, 0, -1}}), plane);  // w = 0 exactly
  EXPECT_EQ(outcome(perspective, {{0, 0, -3}}), plane);
  // w is about 1.2e-7, still positive, but dividing 1e38 by it goes past the largest float, about
  // 3.4e38.
  EXPECT_EQ(outcome(perspective, {{1e38f, 0, -0.9999999f}}), "command: 范围统计失败：投影坐标溢出");

  const std::vector<Point3f> kept = {{0, 0, 0}};
  EXPECT_EQ(scope_contains_point_slice(s, kept), true);
}

TEST(ExchangeSourceScope, PointsWidenToDoubles) {
  const std::vector<Point3f> points = {{0.1f, -2, 3}, {kInf, 0, 0}};
  const auto wide = geometry::points_to_f64(points);
  ASSERT_EQ(wide.size(), 2u);
  // The double equals the float's exact value, which is not the double 0.1.
  EXPECT_EQ(wide[0].x, static_cast<double>(0.1f));
  EXPECT_EQ(wide[0].y, -2.0);
  EXPECT_EQ(wide[1].x, std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace ov::views
