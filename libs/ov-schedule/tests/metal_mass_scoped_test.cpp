/*
 * Checks metal mass limited to a selection rectangle, from whole documents down to the routing and
 * surface-net helpers. A positive body counts if it lies wholly inside, while a global subtractor
 * cuts even where it reaches outside. The routing tests feed altered root counts and hand-built
 * trees to reach the refusals, and compare the exact messages.
 */
#include "ov-schedule/metal_mass/scoped.hpp"

#include <gtest/gtest.h>

#include "mass_fixtures.hpp"
#include "stone_fixtures.hpp"

namespace ov::schedule {
namespace {

namespace fx = scene::testing;
using geometry::Mat4;
using geometry::Point3f;
using test::box_facet;
using testing::top_view;

using ScopedMass = test::MassDocumentTest;

TEST_F(ScopedMass, OnlyRoutesWhollyInsideCount) {
  session::DocumentEntry& e = open({box_facet(0, 0, 0, 2, 2, 1), box_facet(10, 0, 0, 14, 2, 1)});
  // The four numbers are the lower and upper corner, so -1..3 encloses the first box and misses
  // the second, which starts at x = 10. The volume is 2 x 2 x 1 = 4.
  const auto one = estimate_scoped_metal_mass(e, top_view(-1, -1, 3, 3), nullptr, env_);
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(one->routes, 1u);
  ASSERT_TRUE(one->estimate);
  EXPECT_NEAR(one->estimate->volume_mm3, 4, 4e-9);
  // A rectangle through the second box drops it: nothing is left.
  const auto none = estimate_scoped_metal_mass(e, top_view(3, -1, 12, 3), nullptr, env_);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(none->routes, 0u);
  EXPECT_FALSE(none->estimate);
}

TEST_F(ScopedMass, AGlobalSubtractorCutsInFullEvenWhenItReachesOutside) {
  session::DocumentEntry& e = open({box_facet(0, 0, 0, 4, 4, 2), box_facet(10, 0, 0, 12, 2, 1),
                           box_facet(3, -1, -1, 8, 1, 3, fx::kCutter)});
  const auto r = estimate_scoped_metal_mass(e, top_view(-1, -1, 5, 5), nullptr, env_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->routes, 1u);
  ASSERT_TRUE(r->estimate);
  // The cutter overlaps the body in x 3..4, y 0..1, z 0..2, a volume of 2, leaving 32 - 2 = 30. It
  // runs on to x = 8, beyond the rectangle's edge at 5, and still cuts.
  EXPECT_NEAR(r->estimate->volume_mm3, 4 * 4 * 2 - 1 * 1 * 2, 1e-6);
  // Only the subtractor inside: no route.
  const auto cut_only = estimate_scoped_metal_mass(e, top_view(5, -2, 9, 2), nullptr, env_);
  ASSERT_TRUE(cut_only) << cut_only.error().message();
  EXPECT_FALSE(cut_only->estimate);
}

TEST_F(ScopedMass, RefusalsOfTheScopeAndTheClone) {
  session::DocumentEntry& e = open({box_facet(0, 0, 0, 2, 2, 1)});
  // w = z - 0.5: the camera plane runs through the model.
  views::SelectionScope inside_camera = top_view(-1, -1, 3, 3);
  // Elements 11 and 15 are z's factor and the constant in w. The box spans z 0..1, so w runs from
  // -0.5 to 0.5 and changes sign inside it.
  inside_camera.view_projection[11] = 1;
  inside_camera.view_projection[15] = -0.5f;
  EXPECT_EQ(estimate_scoped_metal_mass(e, inside_camera, nullptr, env_).error().message(),
            "command: 范围统计失败：范围几何跨越相机平面");
  // Both x limits are 1, so the rectangle has no width and is refused before any mass is computed.
  EXPECT_EQ(estimate_scoped_metal_mass(e, top_view(1, 0, 1, 2), nullptr, env_).error().message(),
            "command: 范围统计失败：投影或选择框无效");

  // A gem-marked Group holding a global cutter: the whole model is fine, the scope is not.
  session::DocumentEntry& marked =
      open({box_facet(0, 0, 0, 2, 2, 1),
            fx::group(2, {box_facet(0, 0, 0, 1, 1, 1, fx::kCutter)}, "", 0x200)});
  // The unscoped estimate must succeed first, which shows that the refusal below comes from the
  // scope and not from the document.
  EXPECT_TRUE(estimate_metal_mass(marked, nullptr, env_));
  EXPECT_EQ(
      estimate_scoped_metal_mass(marked, top_view(-1, -1, 3, 3), nullptr, env_).error().message(),
      "command: 标记宝石组含全局切刀，不能安全筛选范围估重");
}

TEST(ScopeRouting, ShapeMustMatchTheRootCounts) {
  scene::SceneRootLists roots =
      fx::build({box_facet(0, 0, 0, 1, 1, 1), box_facet(2, 0, 0, 3, 1, 1)});
  ASSERT_EQ(roots.category_counts, (std::array<std::uint64_t, 3>{2, 0, 0}));
  const views::SelectionScope scope = top_view(-5, -5, 5, 5);
  struct Case {
    std::array<std::uint64_t, 3> counts;
    const char* message;
  };
  // The tree keeps its two positive boxes and only the counts are altered, so each row breaks a
  // different agreement between counts and tree. The untouched {2, 0, 0} gives 2 routes at the
  // end.
  const Case cases[] = {
      {{2, 0, 3}, "command: 范围估重失败：独立物体路由数量不一致"},
      {{0, 0, 3}, "command: 范围估重失败：独立正根数量不一致"},
      {{3, 0, 0}, "command: 范围估重失败：正根数量不一致"},
      {{2, 1, 0}, "command: 范围估重失败：全局减体路由数量不一致"},
      {{1, 1, 1}, "command: 范围估重失败：原始全局布尔路由不符合可验证结构"},
  };
  for (const Case& k : cases) {
    scene::SceneRootLists r = roots;
    r.category_counts = k.counts;
    EXPECT_EQ(route_scope_boolean_tree(r, scope, nullptr).error().message(), k.message);
  }
  scene::SceneRootLists r = roots;
  EXPECT_EQ(*route_scope_boolean_tree(r, scope, nullptr), 2u);
}

TEST(ScopeRouting, DifferenceTestsItsFirstChildAndDeepTreesAreRefused) {
  scene::SceneRootLists roots =
      fx::build({fx::group(4, {box_facet(0, 0, 0, 1, 1, 1), box_facet(0, 0, 0, 9, 9, 1)})});
  // Find the difference container and test it: the second child reaches outside.
  std::uint64_t diff = 0;
  while (roots.render_tree[diff].mode != scene::RenderNode::kDifference) ++diff;
  // The 1 x 1 base fits the rectangle and the 9 x 9 second child does not, yet the answer is true.
  // Below, an x limit of 0.5 cuts through the base and turns it false.
  EXPECT_TRUE(*scope_object_routes(roots, diff, top_view(-1, -1, 2, 2), nullptr, 0));
  EXPECT_FALSE(*scope_object_routes(roots, diff, top_view(-1, -1, 0.5f, 2), nullptr, 0));
  EXPECT_EQ(
      scope_object_routes(roots, diff, top_view(-1, -1, 2, 2), nullptr, 129).error().message(),
      "command: 范围估重失败：正物体层次过深");

  scene::SceneRootLists deep;
  // A chain of 130 unions with one child each ends in a leaf, so a walk from node 0 meets the
  // depth limit before the leaf.
  for (int i = 0; i < 130; ++i) deep.render_tree.push_back(fx::node(scene::RenderNode::kUnion, 1));
  deep.render_tree.push_back(fx::leaf(0));
  EXPECT_EQ(scope_subtree_end(deep, 0, 0).error().message(),
            "command: 范围估重失败：布尔树层次过深");
  deep.render_tree.pop_back();
  // With the leaf gone, the last union still announces a child. Starting at node 100 leaves 30
  // levels, few enough that the missing child is reported and not the depth.
  EXPECT_EQ(scope_subtree_end(deep, 100, 0).error().message(), "command: 范围估重失败：布尔树越界");
}

TEST(ScopeSurfaceNets, ToleranceBoxesAndNetChecks) {
  // A flat 4 x 4 net with every flag set (no padding) over 0..3.
  std::vector<Point3f> net;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) net.push_back({float(c), float(r), 0});
  // The first four flags are the start and end flags, the last two say that neither direction is
  // closed; then come 4 columns, 4 rows and a subdivision of 1 each way.
  SurfaceNetDescriptor d{{1, 1, 1, 1, 0, 0}, 4, 4, 1, 1};
  const Mat4 id = Mat4::identity();
  EXPECT_TRUE(*collect_scope_surface_nets(top_view(-0.01f, -0.01f, 3.01f, 3.01f), net, 16, d, id));
  // A control point exactly on the edge is outside: its tolerance box reaches beyond.
  EXPECT_FALSE(*collect_scope_surface_nets(top_view(0, -1, 4, 4), net, 16, d, id));
  // Placement moves the net.
  Mat4 shifted = id;
  // Element 12 is the x translation, so the net moves from 0..3 to 10..13, inside 9.9..13.1.
  shifted[12] = 10;
  EXPECT_TRUE(*collect_scope_surface_nets(top_view(9.9f, -0.1f, 13.1f, 3.1f), net, 16, d, shifted));

  const views::SelectionScope scope = top_view(-5, -5, 5, 5);
  // 1 x 16 still matches the 16 points, so the refusal comes from the single row and not from the
  // count.
  SurfaceNetDescriptor thin = d;
  thin.rows = 1;
  thin.columns = 16;
  EXPECT_EQ(collect_scope_surface_nets(scope, net, 16, thin, id).error().message(),
            "command: 范围统计失败：曲面控制网无效");
  // Here the shape is fine, but 15 points are announced for a 4 x 4 net.
  EXPECT_EQ(collect_scope_surface_nets(scope, net, 15, d, id).error().message(),
            "command: 范围统计失败：曲面控制网无效");
  // 2 x 8 also matches 16 points and gets past the first check; two columns are refused by a later
  // one with its own message.
  SurfaceNetDescriptor small{{1, 1, 1, 1, 0, 0}, 2, 8, 1, 1};
  EXPECT_EQ(collect_scope_surface_nets(scope, net, 16, small, id).error().message(),
            "command: 范围统计失败：有效曲面控制网超出范围容量");
}

}  // namespace
}  // namespace ov::schedule
