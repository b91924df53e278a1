#include "ov-raster/render/render_tree.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "render_fixture.hpp"

namespace ov::raster {
namespace {

// A view holding only a header with `root` and the given nodes.
struct TreeView {
  std::vector<std::uint8_t> header = std::vector<std::uint8_t>(400, 0);
  std::vector<std::uint8_t> nodes;
  SnapshotView view;
  TreeView(const std::vector<RenderNode>& tree, std::uint32_t root) {
    std::memcpy(header.data() + 392, &root, 4);
    for (const RenderNode& n : tree) {
      std::uint8_t b[16];
      std::memcpy(b, &n.kind, 4);
      std::memcpy(b + 4, &n.mode, 4);
      std::memcpy(b + 8, &n.object_index, 4);
      std::memcpy(b + 12, &n.child_count, 4);
      nodes.insert(nodes.end(), b, b + 16);
    }
    view.header = header;
    view.nodes = nodes;
    view.node_count = tree.size();
  }
};

RenderNode container(std::uint32_t mode, std::uint32_t children) {
  return {RenderNode::kContainer, mode, -1, children};
}

TEST(RenderTree, SubtreeSizesAndRefusals) {
  const RenderNode leaf = RenderNode::leaf(0);
  EXPECT_EQ(tree_subtree_sizes(TreeView({}, 0).view)->size(), 0u);
  EXPECT_EQ(
      *tree_subtree_sizes(TreeView({container(2, 2), container(4, 2), leaf, leaf, leaf}, 0).view),
      (std::vector<std::uint64_t>{5, 3, 1, 1, 1}));
  struct Case {
    std::vector<RenderNode> nodes;
    std::uint32_t root;
    const char* refusal;
  };
  const Case cases[] = {
      {{container(2, 1), leaf}, 2, "tree_root out of range"},
      {{container(2, 3), leaf, leaf}, 0, "malformed preorder stream"},
      {{container(2, 2), container(2, 1), leaf}, 0, "malformed preorder stream"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tree_subtree_sizes(TreeView(c.nodes, c.root).view).error(), c.refusal);

  // A chain of pass-through containers: as deep as the evaluation can follow, and one more.
  std::vector<RenderNode> chain(kMaxTreeLevels, container(1, 1));
  chain.push_back(leaf);
  EXPECT_TRUE(tree_subtree_sizes(TreeView(chain, 0).view).has_value());
  chain.back() = container(1, 1);
  chain.push_back(leaf);
  EXPECT_EQ(tree_subtree_sizes(TreeView(chain, 0).view).error(), "render tree nested too deeply");
}

TEST(RenderTree, PairingByWinding) {
  struct Case {
    std::vector<std::int16_t> facings;  // at depths 9, 7, 4, 2, ...
    std::vector<float> kept;
  };
  const Case cases[] = {
      {{-1, 1, -1, 1}, {9, 7, 4, 2}},
      {{1, 1, -1, -1}, {9, 2}},  // nested shells: one interval
      {{1, -1, 1}, {9, 7}},      // a last crossing without successor
      {{1, 1, -1}, {}},          // never closes
  };
  const float depths[] = {9, 7, 4, 2};
  for (const Case& c : cases) {
    CrossingList sorted;
    for (std::size_t i = 0; i < c.facings.size(); ++i)
      sorted.push_back({depths[i], static_cast<std::uint32_t>(i), c.facings[i]});
    CrossingList out;
    pair_crossings_by_winding(sorted, out);
    std::vector<float> kept;
    for (const DepthCrossing& x : out) kept.push_back(x.depth);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(RenderTree, GroupsBySource) {
  TreeView t({}, 0);
  t.view.object_count = 3;
  std::vector<PreparedObject> prepared(5);
  const std::int32_t sources[] = {2, 0, -1, 2, 3};
  for (std::size_t i = 0; i < 5; ++i) prepared[i].source_index = sources[i];
  EXPECT_EQ(group_prepared_by_source(t.view, prepared),
            (std::vector<std::vector<std::uint32_t>>{{1}, {}, {0, 3}}));
}

TEST(RenderTree, ThinNearestIntervalShowsTheNextOne) {
  auto red = test::default_material();
  red.ambient = {0, 0, 0};
  red.diffuse = {1, 0, 0};
  auto blue = red;
  blue.diffuse = {0, 0, 1};
  test::SceneSetup setup;
  setup.facets = {test::box(16, 16, 10, 48, 48, 10.0005f), test::box(16, 16, -10, 48, 48, 5)};
  setup.materials = {red, blue};
  setup.tree = {container(2, 2), RenderNode::leaf(0), RenderNode::leaf(1)};
  const auto image = test::render_image(test::prepare_scene(setup));
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(test::pixel_at(image, 64, 32, 32), (std::array<int, 3>{255, 0, 0}));
  // A leaf naming an object outside the snapshot refuses the row and the render.
  setup.tree = {container(2, 2), RenderNode::leaf(0), RenderNode::leaf(1)};
  auto s = test::prepare_scene(setup);
  s.prepared[0].source_index = 7;
  EXPECT_TRUE(test::render_image(s).empty());
}

TEST(RenderTree, ContainersAtAPixel) {
  auto red = test::default_material();
  red.ambient = {0, 0, 0};
  red.diffuse = {1, 0, 0};
  auto blue = red;
  blue.diffuse = {0, 0, 1};
  test::SceneSetup setup;
  // Two overlapping boxes: red in front on the left, blue behind reaching further right.
  setup.facets = {test::box(8, 8, 0, 40, 56, 20), test::box(24, 8, -10, 56, 56, 10)};
  setup.materials = {red, blue};
  const std::array<int, 3> background{200, 200, 200};
  const std::array<int, 3> red_px{0, 0, 255};
  const std::array<int, 3> blue_px{255, 0, 0};
  struct Case {
    RenderNode root;
    std::array<int, 3> left, middle, right;  // columns 12, 32, 50 of row 32
  };
  const Case cases[] = {
      {container(2, 2), red_px, red_px, blue_px},
      {container(3, 2), background, blue_px, background},  // the farther entry: blue's front
      {container(4, 2), red_px, red_px, background},       // red starts in front of blue
      {container(0, 2), background, background, background},
  };
  for (const Case& c : cases) {
    setup.tree = {c.root, RenderNode::leaf(0), RenderNode::leaf(1)};
    const auto image = test::render_image(test::prepare_scene(setup));
    ASSERT_FALSE(image.empty()) << c.root.mode;
    EXPECT_EQ(test::pixel_at(image, 64, 12, 32), c.left) << c.root.mode;
    EXPECT_EQ(test::pixel_at(image, 64, 32, 32), c.middle) << c.root.mode;
    EXPECT_EQ(test::pixel_at(image, 64, 50, 32), c.right) << c.root.mode;
  }
  // Blue minus red: blue is cut down to red's back face at depth 0, which bounds the result
  // and is shaded with red's material.
  setup.tree = {container(4, 2), RenderNode::leaf(1), RenderNode::leaf(0)};
  const auto cut = test::render_image(test::prepare_scene(setup));
  EXPECT_EQ(test::pixel_at(cut, 64, 32, 32), red_px);
  EXPECT_EQ(test::pixel_at(cut, 64, 50, 32), blue_px);
  EXPECT_EQ(test::pixel_at(cut, 64, 12, 32), background);

  // A transparent front layer lets the walk go on: the pixel mixes both colours.
  red.transparency = 0.5f;
  setup.materials = {red, blue};
  setup.tree = {container(2, 2), RenderNode::leaf(0), RenderNode::leaf(1)};
  const auto mixed = test::render_image(test::prepare_scene(setup));
  const auto px = test::pixel_at(mixed, 64, 32, 32);
  EXPECT_GT(px[0], 0);
  EXPECT_GT(px[2], 0);

  // Refused evaluations fail the render.
  for (const RenderNode& root : {container(1, 2), container(7, 2)}) {
    setup.tree = {root, RenderNode::leaf(0), RenderNode::leaf(1)};
    EXPECT_TRUE(test::render_image(test::prepare_scene(setup)).empty()) << root.mode;
  }
}

}  // namespace
}  // namespace ov::raster
