#include "ov-raster/prepare/block_prepare.hpp"

#include <gtest/gtest.h>

#include "scene_fixture.hpp"

namespace ov::raster {
namespace {

using fixture::SceneBuilder;

// One side: a flat 4 x 4 padded grid at rows y0..y0+6; caps: a triangle at rows 2..6 each.
BlockPayloadInput block_at(float side_y0) {
  BlockPayloadInput b;
  BlockSurface s;
  s.pu = s.pv = 4;
  s.su = s.sv = 2;
  for (int i = 0; i < 16; ++i) {
    s.points.push_back({10 + 4 * float(i % 4), side_y0 + 2 * float(i / 4), 0});
  }
  b.surfaces.push_back(s);
  b.near_caps.push_back({{10, 2, 0}, {20, 2, 0}, {10, 6, 0}});
  b.far_caps.push_back({{10, 2, 1}, {10, 6, 1}, {20, 2, 1}});
  b.depth_axis = 2;
  return b;
}

std::vector<PreparedObject> prepare(const fixture::Built& b, std::int32_t first,
                                    std::int32_t last) {
  const ObjectRecord record = read_object_record(b.view.object_record(0));
  return *prepare_block(b.view, record, Colour{1, 1, 1}, first, last);
}

TEST(BlockPrepare, SidesThenCapsWithTheDepthAxisNormal) {
  SceneBuilder sb(64, 64, 1);
  sb.block(block_at(2));
  const auto b = sb.build();
  const auto objects = prepare(b, 0, 63);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[1].attributes[0].normal, (Point3f{0, 0, 1}));
  EXPECT_EQ(objects[2].attributes[0].normal, (Point3f{0, 0, -1}));
  // Every record stops at the Block's last row: its rows reach y = 8 at most.
  const auto last = block_last_row(b.view, read_object_record(b.view.object_record(0)));
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, 7);
  for (const PreparedObject& o : objects) EXPECT_LE(o.last_row, *last);
}

TEST(BlockPrepare, OnlyCapsWhenTheSidesMissTheBand) {
  SceneBuilder sb(64, 64, 1);
  sb.block(block_at(40));  // the side lies at rows 40..46, the caps at 2..6
  const auto b = sb.build();
  const auto objects = prepare(b, 0, 10);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].attributes[0].normal, (Point3f{0, 0, 1}));
}

TEST(BlockPrepare, NonFiniteCapIsDroppedWhole) {
  auto input = block_at(2);
  input.far_caps.push_back({{10, 2, 0}, {20, 2, 0}, {10, 6, 0}});  // fine on its own
  SceneBuilder sb(64, 64, 1);
  sb.block(input);
  // Depth 3e38 (z + 1): finite at z = 0, infinite at z = 1 where the far cap starts.
  sb.in.projection_matrix[10] = 3e38f;
  sb.in.projection_matrix[14] = 3e38f;
  const auto b = sb.build();
  const auto objects = prepare(b, 0, 63);
  ASSERT_EQ(objects.size(), 2u);  // the side and the near cap
  EXPECT_EQ(objects[1].triangles.size(), 1u);
}

}  // namespace
}  // namespace ov::raster
