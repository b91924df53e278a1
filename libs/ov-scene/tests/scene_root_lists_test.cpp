/*
 * Checks how a list of root objects becomes an object table and a render tree: what is admitted,
 * how cutters are subtracted and how Groups and Blocks nest. Expected trees are flat preorder
 * lists in which a container is followed by its children and a leaf number indexes the object
 * table. Mode 2 joins its children, and mode 4 subtracts its second child from its first. The last
 * test skips the builder and hands written-out trees to the validator.
 */
#include "ov-scene/scene_root_lists.hpp"

#include <gtest/gtest.h>

#include "ov-scene/render_tree.hpp"
#include "scene_fixtures.hpp"

namespace ov::scene {
namespace {

using namespace testing;
using Tree = std::vector<RenderNode>;

TEST(SceneRootLists, TreeShapes) {
  const auto one = build({triangle_facet()});
  EXPECT_EQ(one.render_tree, (Tree{node(2, 1), leaf(0)}));
  // The leaf field points back into the tree: position 1, right after the root container.
  EXPECT_EQ(one.objects.at(0).leaf, 1u);

  const auto solid_and_cutter = build({triangle_facet(), triangle_facet(kCutter)});
  // Solids and cutters each get a mode 2 container under the difference, even with a single
  // member.
  EXPECT_EQ(solid_and_cutter.render_tree,
            (Tree{node(2, 1), node(4, 2), node(2, 1), leaf(0), node(2, 1), leaf(1)}));
  EXPECT_EQ(validate_render_tree(solid_and_cutter), (RenderTreeStats{6, 2, 4, 1}));

  // With no solid to cut, the cutter is dropped and counted, and its node is marked as outside the
  // scene.
  const auto cutter_alone = build({triangle_facet(kCutter)});
  EXPECT_TRUE(cutter_alone.render_tree.empty());
  EXPECT_TRUE(cutter_alone.objects.empty());
  EXPECT_EQ(cutter_alone.dropped_cutters, 1u);
  EXPECT_FALSE(cutter_alone.render_tree_valid);
  EXPECT_FALSE(cutter_alone.nodes[0].in_scene);

  const auto two_solids_two_free =
      build({triangle_facet(), jcd::Curve{}, triangle_facet(), group(2, {ref(0)})},
            nullptr);  // the Ref fails without a library: the Group adds nothing
  // Leaves are numbered by objects that were kept, so the Curve between the two facets leaves no
  // gap. It is counted under its type instead.
  EXPECT_EQ(two_solids_two_free.render_tree, (Tree{node(2, 2), leaf(0), leaf(1)}));
  EXPECT_EQ(two_solids_two_free.reference_failures.at(0).message, "no gem library supplied");
  EXPECT_EQ(two_solids_two_free.unresolved_references, 1u);
  EXPECT_EQ(two_solids_two_free.skipped_by_kind.at(2), 1u);

  // An empty document has no valid tree, but that is not an admission error.
  EXPECT_FALSE(build({}).render_tree_valid);
  EXPECT_TRUE(build({}).admission_errors.empty());
}

TEST(SceneRootLists, IndependentReferenceStandsBesideTheDifference) {
  GemLibrary library;
  LibrarySlot stone;
  stone.kind = 4;
  stone.object = triangle_facet();
  library.push_back(stone);
  const auto scene = build({triangle_facet(), triangle_facet(kCutter), ref(0)}, &library);
  // The difference holds the first two objects only. The referenced stone is a second child of the
  // root, so the cutter does not touch it.
  EXPECT_EQ(scene.render_tree,
            (Tree{node(2, 2), node(4, 2), node(2, 1), leaf(0), node(2, 1), leaf(1), leaf(2)}));
  EXPECT_EQ(scene.category_counts, (std::array<std::uint64_t, 3>{1, 1, 1}));
  EXPECT_EQ(scene.expanded_references, 1u);
  EXPECT_EQ(scene.objects[2].instanced, 1);
  EXPECT_EQ(scene.objects[2].node, 2u);
}

TEST(SceneRootLists, Admission) {
  LayerOptions layers = LayerOptions::all_enabled();
  layers.bytes[3] = 2;  // only exactly 1 enables
  layers.bytes[4] = 0;
  // The first four roots fail on layer 20, layer -1, a layer byte of 2 and state 2. The Group
  // itself is on an enabled layer, and its member's disabled layer is not held against it.
  const auto scene =
      build({triangle_facet(0, 0, 20), triangle_facet(0, 0, -1), triangle_facet(0, 0, 3),
             triangle_facet(0, 2, 0), group(2, {triangle_facet(0, 0, 4)})},
            nullptr, layers);
  ASSERT_EQ(scene.objects.size(), 1u);  // only the Group member on disabled layer 4
  // Refused roots still use up node numbers: the four take 0 to 3, the Group is 4 and its member
  // is 5.
  EXPECT_EQ(scene.objects[0].node, 5u);
  EXPECT_TRUE(scene.nodes[4].in_scene);
}

TEST(SceneRootLists, FacetWindingReversal) {
  jcd::Facet f = triangle_facet(0x40000);
  // Seven points are needed because the indices below run up to 6.
  f.points.resize(7, jcd::JcdPoint{0, 0, 0, 0});
  f.polygon_sizes = {4, 3};
  f.polygon_indices = {0, 1, 2, 3, 4, 5, 6};
  const auto scene = build({f});
  // Reversal works polygon by polygon and keeps the first index in place: 0 1 2 3 becomes 0 3 2 1,
  // and 4 5 6 becomes 4 6 5.
  EXPECT_EQ(scene.objects[0].facet->polygon_indices,
            (std::vector<std::uint32_t>{0, 3, 2, 1, 4, 6, 5}));
}

TEST(SceneRootLists, BlockParts) {
  const auto scene = build({square_block()});
  ASSERT_EQ(scene.objects.size(), 3u);  // wall, near end, far end
  // The three parts share a container of their own, so the Block counts as one child of the root.
  EXPECT_EQ(scene.render_tree, (Tree{node(2, 1), node(2, 3), leaf(0), leaf(1), leaf(2)}));
  ASSERT_EQ(scene.blocks.size(), 1u);
  EXPECT_EQ(scene.blocks[0].first_object, 0u);
  // The range includes its last object: 0 to 2 covers three parts.
  EXPECT_EQ(scene.blocks[0].last_object, 2u);
  EXPECT_EQ(scene.blocks[0].handedness, -1);
  EXPECT_EQ(scene.objects[1].kind, 3);
  EXPECT_EQ(scene.objects[1].group_may_rename, 0);
  EXPECT_FALSE(scene.objects[1].surface_source->from_document);

  jcd::Block one_point = square_block();
  // The lengths still add up to four points, but a contour of one point is enough to skip the
  // whole Block, including its usable second contour.
  one_point.segments = {{1, 4}, {3, 4}};
  one_point.segment_count = 2;
  const auto skipped = build({one_point});
  EXPECT_EQ(skipped.skipped_by_kind.at(5), 1u);
  EXPECT_TRUE(skipped.objects.empty());
}

TEST(SceneRootLists, GroupsAndSubtractors) {
  auto hidden_base = triangle_facet(0, 2);
  // A hidden first member leaves nothing to subtract from. The second member does not take its
  // place, so the Group adds no objects.
  EXPECT_TRUE(build({group(4, {hidden_base, triangle_facet()})}).objects.empty());

  const auto three = build({group(4, {triangle_facet(), triangle_facet(), triangle_facet()})});
  EXPECT_EQ(three.render_tree,
            (Tree{node(2, 1), node(4, 2), leaf(0), node(2, 2), leaf(1), leaf(2)}));
  const auto two = build({group(4, {triangle_facet(), triangle_facet()})});
  EXPECT_EQ(two.render_tree, (Tree{node(2, 1), node(4, 2), leaf(0), leaf(1)}));

  const auto seven = build({group(7, {triangle_facet()})});
  EXPECT_EQ(seven.unsupported_group_subtype, 7);
  EXPECT_FALSE(seven.render_tree_valid);
  // The structural check passes even though the scene is marked invalid, so a caller has to look
  // at render_tree_valid as well.
  EXPECT_TRUE(validate_render_tree(seven).has_value());

  // A cutter inside an ordinary Group is subtracted at the root.
  const auto cutter_inside = build({group(2, {triangle_facet(), triangle_facet(kCutter)})});
  // The solid side has two nested containers, one for the root solids and one for the Group. The
  // cutter has left the Group and stands on the other side of the difference.
  EXPECT_EQ(cutter_inside.render_tree,
            (Tree{node(2, 1), node(4, 2), node(2, 1), node(2, 1), leaf(0), node(2, 1), leaf(1)}));
}

TEST(SceneRootLists, GroupNameAdoption) {
  const auto single = build({group(2, {triangle_facet(0, 0, 0, "own")}, "  Gold 18K ")});
  // A Group with one object replaces that object's own name. Outer spaces are trimmed, while case
  // and the inner space are kept.
  EXPECT_EQ(single.objects[0].material_name, "Gold 18K");
  const auto pair = build(
      {group(2, {group(2, {triangle_facet(0, 0, 0, "a"), triangle_facet(0, 0, 0, "b")})}, "Gold")});
  // With two objects below it the Group's name is not handed down, even through a nested Group.
  EXPECT_EQ(pair.objects[0].material_name, "a");
  const auto block = build({group(2, {square_block()}, "Gold")});
  EXPECT_EQ(block.objects[0].material_name, "");
}

TEST(RenderTreeValidation, Refusals) {
  SceneRootLists scene;
  scene.objects.resize(2);
  struct Case {
    Tree tree;
    std::size_t objects;
    const char* text;
  };
  // The first tree promises two children and ends after one; the second ends its root after two
  // nodes and leaves one over. In the last tree, object 1 is never reached.
  const std::vector<Case> cases = {
      {{node(2, 2), leaf(0)}, 1, "node 0: child overruns the preorder stream"},
      {{node(2, 1), leaf(0), leaf(1)}, 2, "root subtree covers 2 of 3 nodes"},
      {{node(1, 1), leaf(0)}, 1, "container mode 1 is not renderable"},
      {{node(2, 1), leaf(-1)}, 1, "leaf references object -1"},
      {{node(2, 2), leaf(0), leaf(0)}, 1, "object 0 has two leaves"},
      {{node(2, 1), leaf(0)}, 2, "some renderable object has no leaf"},
  };
  for (const Case& c : cases) {
    scene.render_tree = c.tree;
    scene.objects.resize(c.objects);
    EXPECT_EQ(validate_render_tree(scene).error(), c.text);
  }
  scene.render_tree.clear();
  // An empty tree is accepted with zero counts, although the two objects of the last case are
  // still in the scene.
  EXPECT_EQ(validate_render_tree(scene), (RenderTreeStats{}));
  // The same empty tree now fails, because admission errors are reported too.
  scene.admission_errors.push_back({7, "root classification exceeds the node budget"});
  EXPECT_EQ(validate_render_tree(scene).error(),
            "scene admission slot 7: root classification exceeds the node budget");
}

}  // namespace
}  // namespace ov::scene
