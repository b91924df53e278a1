/*
 * Tests the steps that take a gem mesh apart: grouping vertices into components by shared faces,
 * cutting the mesh into shells with their own numbering, and gathering points. The cutting step
 * takes components of the type the grouping step returns and checks them against the faces again.
 * Faults come back as errors with exact texts, and a progress handle, which may be null, lets a
 * helper stop early.
 */
#include "ov-schedule/gem_mesh.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "stone_fixtures.hpp"

namespace ov::schedule::stone_schedule {
namespace {

std::string text(const session::SessionError& error) { return error.message(); }

TEST(SplitMeshComponents, GroupsFacesSharingVerticesAndSkipsUnusedOnes) {
  // Two triangles sharing an edge, a separate quad, and vertex 4 used by nothing.
  const std::vector<std::uint32_t> sizes = {3, 3, 4};
  // The faces are 0 1 2, 2 1 3 and 8 5 6 7; the quad starts at 8, yet its component must come out
  // ascending.
  const std::vector<std::uint32_t> indices = {0, 1, 2, 2, 1, 3, 8, 5, 6, 7};
  const auto components = split_mesh_components(9, sizes, indices, nullptr);
  ASSERT_TRUE(components.has_value()) << text(components.error());
  EXPECT_EQ(*components, (std::vector<MeshComponent>{{0, 1, 2, 3}, {5, 6, 7, 8}}));

  const auto cube = testing::cube();
  EXPECT_EQ(split_mesh_components(8, cube.sizes, cube.indices, nullptr)->size(), 1u);
}

TEST(SplitMeshComponents, ReportsTheFirstFaultInFaceOrder) {
  struct Case {
    std::vector<std::uint32_t> sizes, indices;
    std::string message;
  };
  // The first two cases hold two faults each: the two-corner face is named before index 9, and
  // index 4, one past the four vertices, before the two-corner face behind it.
  const Case cases[] = {
      {{2, 3}, {0, 1, 0, 1, 9}, "宝石面退化"},
      {{3, 2}, {0, 1, 4, 0, 1}, "顶点索引越界"},
      {{3}, {0, 1, 2, 3}, "面索引长度不匹配"},
      {{3, 3}, {0, 1, 2, 0}, "面索引越界"},
      {{0xFFFFFFFFu}, {0, 1, 2}, std::string(kIntegerConversionText)},
  };
  for (const Case& c : cases) {
    const auto result = split_mesh_components(4, c.sizes, c.indices, nullptr);
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(text(result.error()), "command: 石单统计失败：" + c.message);
  }
}

TEST(SplitConnectedShells, RenumbersEachShellAndRefusesBrokenInput) {
  const std::vector<MeshComponent> components = {{0, 1, 2}, {3, 4, 5}};
  const std::vector<std::int32_t> sizes = {3, 3};
  // The first face, 5 3 4, belongs to the second component. Shells follow component order, and a
  // vertex's new number is its position in its component, so 5 3 4 becomes 2 0 1.
  const auto shells = split_connected_shells(6, sizes, std::vector<std::uint32_t>{5, 3, 4, 2, 0, 1},
                                             components, nullptr);
  ASSERT_TRUE(shells.has_value());
  EXPECT_EQ((*shells)[0], (ConnectedShell{{3}, {2, 0, 1}}));
  EXPECT_EQ((*shells)[1], (ConnectedShell{{3}, {2, 0, 1}}));

  struct Case {
    std::vector<MeshComponent> components;
    std::vector<std::int32_t> sizes;
    std::vector<std::uint32_t> indices;
    std::string message;
  };
  // A face with vertices in two components crosses shells, while in the fourth case vertex 0 is in
  // no component, which is a fault of its own. The last case has no faces, so vertex 9 of 6 has to
  // be caught from the components alone.
  const Case cases[] = {
      {components, {3}, {0, 3, 1}, "face crosses connected shells"},
      {{{0, 1, 2}, {2, 3}}, {3}, {0, 1, 2}, "overlapping connected shells"},
      {components, {3}, {0, 1, 2, 0}, "shell index count mismatch"},
      {{{1, 2}}, {3}, {0, 1, 2}, "unassigned shell face"},
      {components, {0}, {}, "empty shell face"},
      {components, {4}, {0, 1, 2}, "shell face out of range"},
      {components, {-1}, {0}, std::string(kIntegerConversionText)},
      {{{0, 9}}, {}, {}, "shell vertex out of range"},
  };
  for (const Case& c : cases) {
    const auto result = split_connected_shells(6, c.sizes, c.indices, c.components, nullptr);
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(text(result.error()), "command: 石单统计失败：" + c.message);
  }
}

TEST(GemMeshHelpers, StopOnACancelRequest) {
  session::ProgressHandle progress;
  progress.cancel();
  const auto cube = testing::cube();
  const std::string cancelled = "command: 石单统计失败：操作已取消";
  EXPECT_EQ(text(split_mesh_components(8, cube.sizes, cube.indices, &progress).error()), cancelled);
  // A valid chain from 0 to the root 2, so only the cancel request can make the search fail.
  std::vector<std::uint64_t> parent = {1, 2, 2};
  EXPECT_EQ(text(union_find_root(parent, 0, &progress).error()), cancelled);
  const std::vector<jcd::JcdPoint> points(3, jcd::JcdPoint{1, 2, 3, 4});
  // Gathering and measuring fail with the bare text, without the prefix that the two errors above
  // carry.
  EXPECT_EQ(gather_points(points, &progress).error(), kCancelledText);
  EXPECT_EQ(measure_gem_checked(cube.points, &progress).error(), kCancelledText);
}

TEST(GemMeshHelpers, FindRootsAndGather) {
  // Entry 3 is its own parent and so the root; the search writes to the vector, relinking 0 to its
  // grandparent 2.
  std::vector<std::uint64_t> parent = {1, 2, 3, 3};
  EXPECT_EQ(union_find_root(parent, 0, nullptr).value(), 3u);
  EXPECT_EQ(parent[0], 2u);  // halved on the way

  const std::vector<jcd::JcdPoint> points = {{1, 2, 3, 7}, {4, 5, 6, 8}};
  // Index 1 is repeated: each entry gives one output point, so the result can be longer than the
  // points.
  const std::vector<std::uint64_t> order = {1, 0, 1};
  EXPECT_EQ(gather_points(points, nullptr).value(), (std::vector<Point3f>{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(gather_points_by_index(points, order, nullptr).value(),
            (std::vector<Point3f>{{4, 5, 6}, {1, 2, 3}, {4, 5, 6}}));
  // Stored points keep their fourth word, which the two gathers above drop.
  const auto stored = gather_stored_points_by_index(points, order, nullptr).value();
  EXPECT_EQ(stored[0].w, 8u);
  EXPECT_EQ(stored[1].w, 7u);
}

}  // namespace
}  // namespace ov::schedule::stone_schedule
