/*
 * Pins down which objects root_cull_mask drops: its result holds one byte per object, 1 to keep
 * and 0 to cull. Scenes come from SceneBuilder, whose objects are numbered in the order they are
 * added, and the tree's leaves refer to those numbers. One test mixes culled and kept children
 * under a union root, the other shows the conditions under which nothing is culled.
 */
#include "ov-raster/prepare/root_cull.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "scene_fixture.hpp"

namespace ov::raster {
namespace {

using fixture::container;
using fixture::SceneBuilder;

// A triangle in rows 5 to 9, inside the 64-row scenes, so only its columns x0 to x1 can put it
// outside.
std::uint64_t wide_facet(SceneBuilder& sb, float x0, float x1) {
  return sb.facet({{x0, 5, 0}, {x1, 5, 0}, {x1, 9, 0}}, {3}, {0, 1, 2});
}

BlockPayloadInput small_block(float x) {
  BlockPayloadInput b;
  BlockSurface s;
  s.pu = s.pv = 4;
  s.su = s.sv = 1;
  for (int i = 0; i < 16; ++i) s.points.push_back({x + float(i % 4), float(i / 4), 0});
  b.surfaces.push_back(s);
  b.near_caps.push_back({{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}});
  b.far_caps.push_back({{x, 0, 1}, {x, 1, 1}, {x + 1, 0, 1}});
  b.depth_axis = 2;
  return b;
}

TEST(RootCull, ChildrenWhollyOutsideAreCulled) {
  SceneBuilder sb(64, 64);
  wide_facet(sb, -50, -3);      // 0: culled alone
  wide_facet(sb, -50, -3);      // 1: with 2 in one child
  wide_facet(sb, -10, -1.9f);   // 2: reaches column -1.9
  // At columns -500 to -497 its position alone would cull it.
  sb.block(small_block(-500));  // 3: a Block is never culled
  wide_facet(sb, 70, 80);       // 4: right of width + 2
  wide_facet(sb, 50, 100001);   // 5: beyond the column limit
  sb.facet({}, {}, {});         // 6: no points at all
  std::vector<Point3f> grid;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) grid.push_back({-20 + 2 * float(j), float(i), 0});
  SurfaceDescription s;
  s.points = grid;
  s.u_count = s.v_count = 4;
  s.u_subdivisions = s.v_subdivisions = 1;
  sb.surface(s);  // 7: padded grid stays left of -2
  sb.tree({container(RenderNode::kUnion, 7), RenderNode::leaf(0), container(RenderNode::kUnion, 2),
           RenderNode::leaf(1), RenderNode::leaf(2), RenderNode::leaf(3), RenderNode::leaf(4),
           RenderNode::leaf(5), RenderNode::leaf(6), RenderNode::leaf(7)});
  const auto b = sb.build();
  unsetenv("OV_KELVO_DISABLE_ROOT_CULL");
  // Object 1 has the same columns as the culled object 0, but shares a child with object 2, whose
  // edge at -1.9 lies right of -2, so both stay.
  EXPECT_EQ(root_cull_mask(b.view), (std::vector<std::uint8_t>{0, 1, 1, 1, 0, 1, 0, 0}));
  setenv("OV_KELVO_DISABLE_ROOT_CULL", "", 1);
  EXPECT_EQ(root_cull_mask(b.view), std::vector<std::uint8_t>(8, 1));
  // The environment outlives the test, so later tests in this process would inherit the setting.
  unsetenv("OV_KELVO_DISABLE_ROOT_CULL");
}

// The facet is the one culled as object 0 above, so a 1 here means the variant switched culling
// off.
TEST(RootCull, OnlyUnionRootsWithoutPerspective) {
  for (int variant = 0; variant < 5; ++variant) {
    SceneBuilder sb(64, 64);
    wide_facet(sb, -50, -3);
    const std::uint32_t mode = variant == 0   ? RenderNode::kIntersection
                               : variant == 1 ? RenderNode::kDifference
                                              : RenderNode::kUnion;
    sb.tree({container(mode, 1), RenderNode::leaf(0)});
    if (variant == 2) sb.in.view_matrix[3] = 0.001f;
    if (variant == 3) sb.in.projection_matrix[7] = 0.001f;
    if (variant == 4) sb.in.projection_matrix[11] = 0.001f;
    const auto b = sb.build();
    EXPECT_EQ(root_cull_mask(b.view), std::vector<std::uint8_t>{1}) << variant;
  }
}

}  // namespace
}  // namespace ov::raster
