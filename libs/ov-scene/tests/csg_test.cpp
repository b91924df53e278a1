/*
 * Builds small render trees and scenes in code and checks how they are decoded and then turned
 * into nodes for Boolean rendering on the GPU. A tree is a flat list in which a node gives its
 * child count and its children follow directly, so the order of the entries carries the structure.
 * Decoding also renames leaf objects through a mapping, which can merge leaves. Bad input is
 * recognised by its exact error text.
 */
#include "ov-scene/viewport_mesh/csg.hpp"

#include <gtest/gtest.h>

#include "scene_fixtures.hpp"

namespace ov::scene {
namespace {

using namespace testing;
using Tree = std::vector<RenderNode>;

TEST(DecodeRenderTree, MergesSiblingsAndRefusesBadStreams) {
  const Tree two = {node(2, 2), leaf(0), leaf(1)};
  const std::vector<std::uint64_t> identity = {0, 1};
  EXPECT_EQ(decode_render_tree(two, identity), two);
  // Both leaves map to object 0, so they become one leaf and the parent's child count drops from 2
  // to 1.
  const std::vector<std::uint64_t> same = {0, 0};
  EXPECT_EQ(decode_render_tree(two, same), (Tree{node(2, 1), leaf(0)}));
  // The merged leaves need not be neighbours: the third maps to object 0 like the first, and the
  // count falls from 3 to 2.
  const Tree spread = {node(2, 3), leaf(0), leaf(1), leaf(2)};
  const std::vector<std::uint64_t> ends = {0, 1, 0};
  EXPECT_EQ(decode_render_tree(spread, ends), (Tree{node(2, 2), leaf(0), leaf(1)}));

  struct Case {
    Tree tree;
    std::vector<std::uint64_t> mapping;
    const char* text;
  };
  // In the crossing case both leaves map to object 0, but one sits under the inner node and the
  // other under the outer, so neither parent could own the merged leaf.
  const std::vector<Case> cases = {
      {{leaf(0), leaf(0)}, {0}, "multiple render tree roots"},
      {{node(2, 3), leaf(0), leaf(1)}, {0, 1}, "truncated render tree"},
      {{node(2, 1), {0, 0, 0, 1}}, {0}, "invalid render leaf"},
      {{node(2, 1), leaf(1)}, {0}, "invalid render object index"},
      {{node(2, 1), leaf(0)}, {2'147'483'648u}, "missing render object mapping"},
      {{node(2, 2), node(2, 1), leaf(0), leaf(1)}, {0, 0}, "Block leaves cross render parents"},
      {{node(2, 1), {7, 0, 0, 0}}, {0}, "unknown render tree node"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_render_tree(c.tree, c.mapping).error(), c.text);
  // This is 2^31 - 1, the largest index accepted; the case above uses one more and counts as
  // unmapped.
  const std::vector<std::uint64_t> largest = {2'147'483'647u};
  EXPECT_TRUE(decode_render_tree(Tree{node(2, 1), leaf(0)}, largest).has_value());
}

TEST(GpuCsgTree, BlockOfThreePartsAndAFacet) {
  const auto scene = build({square_block(), triangle_facet()});
  ASSERT_EQ(scene.objects.size(), 4u);
  const auto tree = build_gpu_csg_tree(scene);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  EXPECT_EQ(tree->nodes, (std::vector<GpuCsgNode>{
                             {0xFFFFFFFFu, 2, 2, 0}, {0, 2, 1, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}));
  // The values are node positions plus one: the Block's three objects share node 2, stored as 3,
  // and the facet is node 3, stored as 4.
  EXPECT_EQ(tree->solid_nodes, (std::vector<std::uint32_t>{3, 3, 3, 4}));

  const auto difference = build_gpu_csg_tree(build({triangle_facet(), triangle_facet(kCutter)}));
  ASSERT_TRUE(difference.has_value());
  EXPECT_EQ(difference->nodes[2].base_child, 1u);  // the solid union under the difference
  EXPECT_EQ(difference->nodes[4].base_child, 0u);
}

TEST(GpuCsgTree, NestingLimitAndUnusableTrees) {
  auto nested = [](int containers) {
    SceneRootLists scene;
    scene.objects.resize(1);
    // Each container holds a single child, so the list is one straight chain ending in the leaf,
    // and its depth equals the number of containers.
    for (int i = 0; i < containers; ++i) scene.render_tree.push_back(node(2, 1));
    scene.render_tree.push_back(leaf(0));
    return scene;
  };
  const auto deepest = build_gpu_csg_tree(nested(24));
  ASSERT_TRUE(deepest.has_value());
  EXPECT_EQ(deepest->max_depth, 24u);
  EXPECT_EQ(build_gpu_csg_tree(nested(25)).error(), "GPU CSG nesting limit exceeded");

  EXPECT_EQ(build_gpu_csg_tree(build({triangle_facet(kCutter)})).error(),
            "Boolean GPU rendering requires a usable CSG tree");
  auto scene = build({square_block()});
  // The range end is inclusive, so the object count itself is already one past the last valid
  // index.
  scene.blocks[0].last_object = scene.objects.size();
  EXPECT_EQ(build_gpu_csg_tree(scene).error(), "invalid GPU Block solid range");
}

}  // namespace
}  // namespace ov::scene
