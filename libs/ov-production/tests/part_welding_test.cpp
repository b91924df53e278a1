// Welding of exchange parts: exact merging with the sign of zero folded, triangle checks in
// order, and the capacity limit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ov-production/evaluation/part_welding.hpp"
#include "production_fixtures.hpp"

namespace ov::production {
namespace {

using solid::SolidMesh;
using test::box_mesh;
using test::source_part;

// Two unit boxes meet at the face x = 1, so 4 of the 8 + 8 corners coincide and 12 positions
// remain. Triangles are not merged: 12 + 12 stay 24.
TEST(PartWelding, MergesSharedPositionsAndKeepsTriangleOrder) {
  const std::vector<ExchangePart> parts{source_part(box_mesh({0, 0, 0, 1, 1, 1}), 1),
                                        source_part(box_mesh({1, 0, 0, 2, 1, 1}), 2)};
  auto welded = weld_exchange_parts(parts);
  ASSERT_TRUE(welded);
  EXPECT_EQ(welded->positions.size(), 12u);
  ASSERT_EQ(welded->triangles.size(), 24u);
  for (std::size_t t = 0; t < 24; ++t) {
    // Output triangle t comes from part t / 12, triangle t % 12: t = 13 is triangle 1 of the
    // second box. Comparing through positions leaves the numbering of welded vertices free.
    const auto& part = parts[t / 12].mesh;
    for (std::size_t k = 0; k < 3; ++k) {
      const auto& want = part.positions[part.triangles[t % 12][k]];
      const auto& got = welded->positions[welded->triangles[t][k]];
      EXPECT_TRUE(want.x == got.x && want.y == got.y && want.z == got.z);
    }
  }
  EXPECT_TRUE(weld_exchange_parts({})->positions.empty());
}

TEST(PartWelding, FoldsTheSignOfZeroKeepingTheFirstCoordinate) {
  const SolidMesh a{{{-0.0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
  const SolidMesh b{{{0.0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}}};
  auto welded = weld_exchange_parts(std::vector{source_part(a, 1), source_part(b, 2)});
  ASSERT_TRUE(welded);
  ASSERT_EQ(welded->positions.size(), 4u);
  EXPECT_TRUE(std::signbit(welded->positions[0].x));
  // The second mesh's vertices 0 and 1 fold onto welded vertices 0 and 2, and its vertex 2 is new
  // as number 3, so {0, 2, 1} becomes {0, 3, 2}.
  EXPECT_EQ(welded->triangles[1], (solid::Triangle{0, 3, 2}));
}

// The first mesh also has a triangle with a repeated index, so its message shows that coordinates
// are checked before triangles. In the third, the indices differ but vertices 0 and 2 hold equal
// positions, which makes the triangle degenerate once welded.
TEST(PartWelding, RefusesBrokenMeshesInCheckOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    SolidMesh mesh;
    std::string message;
  } cases[] = {
      {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {nan, 0, 0}}, {{0, 0, 1}}}, "成品网格坐标非有限数"},
      {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}}, "成品三角面索引越界"},
      {{{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, {{0, 1, 2}}}, "来源网格含退化三角面"},
      {{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}}, "来源网格含零面积三角面"},
  };
  for (const auto& c : cases) {
    auto welded = weld_exchange_parts(std::vector{source_part(c.mesh, 1)});
    ASSERT_FALSE(welded) << c.message;
    EXPECT_EQ(welded.error().message(), "command: 生产导出：" + c.message);
  }
}

// The total is 8,000,001, one past the limit. The meshes have no vertices, so their indices would
// be out of range too, and the capacity message shows that the count is tested before the indices.
TEST(PartWelding, RefusesMoreThanEightMillionTriangles) {
  std::vector<ExchangePart> parts(2);
  parts[0].mesh.triangles.resize(4'000'000);
  parts[1].mesh.triangles.resize(4'000'001);
  auto welded = weld_exchange_parts(parts);
  ASSERT_FALSE(welded);
  EXPECT_EQ(welded.error().message(), "command: 生产导出：成品网格超过实体容量");
}

}  // namespace
}  // namespace ov::production
