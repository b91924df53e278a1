/*
 * Checks the step that puts a solid into its final order: vertices sorted by Morton code, removed
 * vertices and faces dropped, indices renumbered and the collider built. Most tests damage or tag
 * a small solid, run sort::finish and inspect the arrays that must have moved together. Two others
 * call sort_verts and compact_props directly, so they set up the box or the property rows those
 * steps work from.
 */
#include "mesh-kernel/sort.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernel_fixtures.hpp"
#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SortFinish, CubeComesOutInMortonOrderWithItsCollider) {
  Solid s = test::unit_cube();
  s.vert_normal.assign(8, {});
  // Each normal is a copy of its position, so equality after the sort proves that both arrays took
  // the same permutation.
  for (std::size_t v = 0; v < 8; ++v) s.vert_normal[v] = s.vert_pos[v];  // tags
  sort::finish(s);
  test::expect_valid_solid(s);
  ASSERT_EQ(s.vert_pos.size(), 8u);
  for (std::size_t v = 1; v < 8; ++v)
    EXPECT_LE(collider::morton_code(s.vert_pos[v - 1], s.bbox),
              collider::morton_code(s.vert_pos[v], s.bbox));
  EXPECT_EQ(s.vert_normal, s.vert_pos);  // permuted alongside
  EXPECT_EQ(s.collider.leaf_count(), 12u);
  for (const Halfedge& h : s.halfedge) EXPECT_EQ(h.prop_vert, h.start_vert);
  EXPECT_DOUBLE_EQ(s.volume_or_area(true), 1.0);
}

TEST(SortFinish, RemovedVerticesAndFacesDisappear) {
  Solid s = test::unit_cube();
  // An unused vertex marked removed, and the two bottom faces marked removed.
  s.vert_pos.push_back({kNaN, 0, 0});
  // A face is marked through its first halfedge, at index 3 * face, so 0 and 3 mark faces 0 and 1.
  s.halfedge[0].paired_halfedge = -1;
  s.halfedge[3].paired_halfedge = -1;
  sort::finish(s);
  EXPECT_EQ(s.vert_pos.size(), 8u);
  // 12 - 2 = 10 faces remain, with three halfedges each.
  ASSERT_EQ(s.halfedge.size(), 30u);
  EXPECT_EQ(s.tri_ref.size(), 10u);
  EXPECT_EQ(s.collider.leaf_count(), 10u);
  int open = 0;
  for (std::size_t h = 0; h < s.halfedge.size(); ++h) {
    const std::int32_t p = s.halfedge[h].paired_halfedge;
    if (p < 0) {
      ++open;
      continue;
    }
    // Pairs must still point at each other after the renumbering.
    EXPECT_EQ(s.halfedge[p].paired_halfedge, static_cast<std::int32_t>(h));
  }
  EXPECT_EQ(open, 4);  // the bottom rim
}

TEST(SortFinish, AllFacesRemovedLeavesNoHalfedges) {
  Solid s = test::unit_cube();
  for (std::size_t f = 0; f < 12; ++f) s.halfedge[3 * f].paired_halfedge = -1;
  // Kept for comparison: losing all the faces must change neither the box nor the vertex count.
  const Box bbox = s.bbox;
  sort::finish(s);
  EXPECT_TRUE(s.halfedge.empty());
  EXPECT_TRUE(s.collider.empty());
  EXPECT_EQ(s.vert_pos.size(), 8u);
  EXPECT_EQ(s.bbox, bbox);
}

TEST(SortFinish, FlatSolidStillSorts) {
  Solid s = test::make_solid({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2, 0.2, 0}},
                             {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}});
  sort::finish(s);
  test::expect_valid_solid(s);
  EXPECT_EQ(s.collider.leaf_count(), 4u);
  // The mask takes every third bit from 0 to 27, the ten bits of z. The box has no extent in z,
  // and these bits must be set for every vertex, so z cannot affect the order.
  for (const Vec3& p : s.vert_pos) EXPECT_EQ(collider::morton_code(p, s.bbox) & 0x09249249u, 0x09249249u);
}

TEST(SortVerts, EqualCodesKeepTheirOrder) {
  Solid s;
  s.vert_pos = {{1, 1, 1}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}};
  s.vert_normal = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
  // The codes are measured relative to the box, so it must be set before the sort.
  s.bbox.unite(Vec3{0, 0, 0});
  s.bbox.unite(Vec3{1, 1, 1});
  sort::sort_verts(s);
  // Tags 2 and 4 sit at the low corner and come first; within each pair of equal positions the
  // input order stays.
  EXPECT_EQ(s.vert_normal, (std::vector<Vec3>{{2, 0, 0}, {4, 0, 0}, {1, 0, 0}, {3, 0, 0}}));
}

TEST(SortCompactProps, UnusedRowsAreDroppedAndLaterOnesShift) {
  Solid s = test::unit_cube();
  s.num_prop = 1;
  s.properties = {10, 11, 12};
  // Only rows 0 and 2 are used, so row 1 (value 11) goes and index 2 becomes 1.
  for (Halfedge& h : s.halfedge) h.prop_vert = h.start_vert < 4 ? 0 : 2;
  sort::compact_props(s);
  EXPECT_EQ(s.properties, (std::vector<double>{10, 12}));
  for (const Halfedge& h : s.halfedge) EXPECT_EQ(h.prop_vert, h.start_vert < 4 ? 0 : 1);
}

TEST(SortFinish, OutOfRangeIndexIsAnInternalError) {
  Solid s = test::unit_cube();
  // The cube has vertices 0 to 7, so 99 must be caught and thrown, not used as an index.
  s.halfedge[5].start_vert = 99;
  EXPECT_THROW(sort::finish(s), InternalError);
}

}  // namespace
}  // namespace ov::kernel
