#include "mesh-kernel/impl_mesh.hpp"

#include <gtest/gtest.h>

#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

TEST(CreateHalfedges, ClosedMeshPairsEveryEdge) {
  const Solid cube = test::unit_cube();
  ASSERT_EQ(cube.halfedge.size(), 36u);
  test::expect_valid_solid(cube);
  EXPECT_EQ(cube.halfedge[0], (Halfedge{0, 2, cube.halfedge[0].paired_halfedge, 0}));
  const Solid tets = test::two_tetrahedra();
  test::expect_valid_solid(tets);
}

TEST(CreateHalfedges, OppositeDuplicateFacesVanish) {
  // A tetrahedron with one face doubled in both windings: the doubled pair disappears and the
  // tetrahedron stays closed.
  Solid s;
  s.vert_pos = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  impl_mesh::create_halfedges(s,
                              {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}, {0, 1, 2}, {0, 2, 1}});
  std::size_t removed = 0;
  for (const Halfedge& h : s.halfedge) {
    if (h.start_vert < 0) {
      EXPECT_EQ(h, (Halfedge{-1, -1, -1, 0}));
      ++removed;
    }
  }
  EXPECT_EQ(removed, 6u);
  s.tri_ref.resize(6);
  test::expect_valid_solid(s);
}

TEST(CreateHalfedges, PropertyAndPositionLists) {
  Solid s;
  s.vert_pos = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  s.self_intersection.set(true);
  const test::Tris positions = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
  const test::Tris props = {{10, 12, 11}, {20, 21, 23}, {31, 32, 33}, {40, 43, 42}};
  impl_mesh::create_halfedges(s, props, &positions);
  EXPECT_FALSE(s.self_intersection.get().has_value());
  EXPECT_EQ(s.halfedge[4].start_vert, 1);
  EXPECT_EQ(s.halfedge[4].end_vert, 3);
  EXPECT_EQ(s.halfedge[4].prop_vert, 21);
  s.tri_ref.resize(4);
  test::expect_valid_solid(s);

  const test::Tris short_list = {{0, 2, 1}};
  EXPECT_THROW(impl_mesh::create_halfedges(s, props, &short_list), InternalError);
}

}  // namespace
}  // namespace ov::kernel
