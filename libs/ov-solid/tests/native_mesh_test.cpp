#include <gtest/gtest.h>

#include <cmath>

#include "ov-solid/native_mesh.hpp"

namespace ov::solid {
namespace {

std::string verdict(const std::vector<Point3>& p, const std::vector<Triangle>& t,
                    std::size_t capacity) {
  const auto r = build_native_mesh(p, t, capacity);
  return r ? "ok" : r.error().message;
}

TEST(NativeMesh, WeldsBitIdenticalPositionsInOrderOfFirstUse) {
  // p0 p1 p2 and p2 p1 p3 given as six separate positions; -0.0 equals +0.0.
  const std::vector<Point3> p = {{0, 0, 0},    {1, 0, 0}, {0, 1, 0}, {0, 1, 0},
                                 {1, -0.0, 0}, {1, 1, 0}, {7, 7, 7}};
  const auto mesh = build_native_mesh(p, std::vector<Triangle>{{0, 1, 2}, {3, 4, 5}}, 10);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->positions.size(), 4u);
  EXPECT_EQ(mesh->triangles, (std::vector<Triangle>{{0, 1, 2}, {2, 1, 3}}));
}

TEST(NativeMesh, DropsZeroAreaTrianglesAndRefusesBadInput) {
  const std::vector<Point3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const auto kept = build_native_mesh(p, std::vector<Triangle>{{0, 0, 1}, {0, 1, 2}}, 10);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->triangles.size(), 1u);

  const char* invalid = "原生采样坐标/索引无效或超过实体三角面容量";
  EXPECT_EQ(verdict(p, {{0, 0, 1}}, 10), "原生采样没有非零面积三角面");
  EXPECT_EQ(verdict({{0, 0, 0}, {1e200, 0, 0}, {0, 1e200, 0}}, {{0, 1, 2}}, 10),
            "原生采样法向溢出");
  EXPECT_EQ(verdict(p, {{0, 1, 3}}, 10), invalid);  // index == position count
  EXPECT_EQ(verdict({{0, 0, 0}, {1, 0, 0}, {0, 1, NAN}}, {{0, 1, 2}}, 10), invalid);
  // Capacity 2: two triangles and twelve positions pass the first check, one more fails.
  std::vector<Point3> twelve(12, Point3{});
  twelve[1] = {1, 0, 0};
  twelve[2] = {0, 1, 0};
  const std::vector<Triangle> two = {{0, 1, 2}, {0, 2, 1}};
  EXPECT_EQ(verdict(twelve, two, 2), "ok");
  EXPECT_EQ(verdict(twelve, {{0, 1, 2}, {0, 2, 1}, {0, 1, 2}}, 2), invalid);
  twelve.push_back({});
  EXPECT_EQ(verdict(twelve, two, 2), invalid);
}

}  // namespace
}  // namespace ov::solid
