/*
 * Checks that a scene can be cut down to the objects named by a render tree, and that Block caps
 * are reported at a Block's first part. The tests start from one fixture scene and pass it to
 * scope_render_tree, which edits the scene in place, or to scene_block_caps, which reads it. Trees
 * are flat preorder streams, a union node followed by its leaves.
 */
#include "ov-scene/scope_geometry.hpp"

#include <gtest/gtest.h>

#include "scene_fixtures.hpp"

namespace ov::scene {
namespace {

using namespace testing;

// A Block of three parts (objects 0 to 2) and a facet (object 3).
SceneRootLists block_and_facet() { return build({square_block(), triangle_facet()}); }

// The union node carries the child count and must come before its leaves: {0, 1, 2} gives four
// nodes, a union of 3 and then leaves 0, 1 and 2.
std::vector<RenderNode> union_of(std::vector<std::int32_t> objects) {
  std::vector<RenderNode> tree{
      node(RenderNode::kUnion, static_cast<std::uint32_t>(objects.size()))};
  for (const std::int32_t o : objects) tree.push_back(leaf(o));
  return tree;
}

TEST(ScopeRenderTree, KeepsTheNamedObjectsRenumbered) {
  SceneRootLists s = block_and_facet();
  ASSERT_EQ(s.objects.size(), 4u);
  ASSERT_EQ(s.blocks.size(), 1u);
  // Read before the call, since scoping renumbers object 3 to 0.
  const std::uint64_t facet_node = s.objects[3].node;
  ASSERT_TRUE(scope_render_tree(s, union_of({3})));
  ASSERT_EQ(s.objects.size(), 1u);
  EXPECT_EQ(s.objects[0].node, facet_node);
  EXPECT_EQ(s.objects[0].leaf, 1u);
  EXPECT_TRUE(s.blocks.empty());
  EXPECT_EQ(s.render_tree, union_of({0}));

  // A whole Block is kept with its parts renumbered.
  s = block_and_facet();
  ASSERT_TRUE(scope_render_tree(s, union_of({0, 1, 2})));
  ASSERT_EQ(s.blocks.size(), 1u);
  EXPECT_EQ(s.blocks[0].first_object, 0u);
  EXPECT_EQ(s.blocks[0].last_object, 2u);
}

TEST(ScopeRenderTree, RefusalsLeaveTheSceneAsItWas) {
  const SceneRootLists original = block_and_facet();
  struct Case {
    std::vector<RenderNode> tree;
    const char* message;
  };
  const Case cases[] = {
      {union_of({3, 3}), "duplicate scope object leaf"},
      {union_of({-1}), "negative scope object index"},
      {union_of({4}), "scope object index out of range"},
      {union_of({0, 1, 3}), "scope cannot retain a partial Block or discard its caps"},
      // Passes the scope checks, fails the tree validation of the new scene.
      {{node(RenderNode::kUnion, 2), leaf(3)}, "node 0: child overruns the preorder stream"},
  };
  for (const Case& k : cases) {
    // A fresh copy for each case, so a scene changed by one case cannot affect the next.
    SceneRootLists s = original;
    const auto r = scope_render_tree(s, k.tree);
    ASSERT_FALSE(r) << k.message;
    EXPECT_EQ(r.error(), k.message);
    EXPECT_EQ(s.objects.size(), original.objects.size());
    EXPECT_EQ(s.render_tree, original.render_tree);
  }
  SceneRootLists s = original;
  // The scene has objects 0 to 3, so 9 lies past the end. The scope names just the facet, yet the
  // Block's interval is still checked.
  s.blocks[0].last_object = 9;
  EXPECT_EQ(scope_render_tree(s, union_of({3})).error(), "invalid Block source interval");
}

TEST(SceneBlockCaps, OnlyAtTheFirstPartOfABlock) {
  const SceneRootLists s = block_and_facet();
  const auto none = scene_block_caps(s, 3);
  // The outer result tells whether the call succeeded, the inner optional whether this object has
  // caps.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(scene_block_caps(s, 1)->has_value());
  const auto caps = scene_block_caps(s, 0);
  ASSERT_TRUE(caps) << caps.error();
  ASSERT_TRUE(caps->has_value());
  EXPECT_FALSE((*caps)->empty());
  // The first * opens the result, the second the optional.
  for (const auto& t : **caps)
    for (const Point3f& p : {t.a, t.b, t.c}) {
      EXPECT_LE(std::abs(p.x), 2.0f);
      EXPECT_LE(std::abs(p.y), 2.0f);
    }
}

}  // namespace
}  // namespace ov::scene
