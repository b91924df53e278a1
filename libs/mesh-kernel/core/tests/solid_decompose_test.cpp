/*
 * Checks how a Solid is split into its connected components and how its signed volume and area are
 * summed. Each decompose test builds a small solid, disturbs its face order, vertex list or
 * status, and compares the parts with what went in. A single component keeps its fields, while
 * rebuilt parts get epsilon -1 and keep the tolerance.
 */
#include <gtest/gtest.h>

#include "mesh-kernel/solid.hpp"
#include "mesh-kernel/sort.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

TEST(Decompose, TwoTetrahedraGiveTwoSolidsInVertexOrder) {
  Solid s = test::two_tetrahedra();
  s.tolerance = 0.25;
  s.epsilon = 0.125;
  // Put the second tetrahedron first in face order: components still follow vertex 0.
  std::rotate(s.halfedge.begin(), s.halfedge.begin() + 12, s.halfedge.end());
  // The rotation moved halfedge i to (i + 12) % 24, so the stored partner indices need the same
  // shift; a partner at 15 is now found at 3.
  for (Halfedge& h : s.halfedge) h.paired_halfedge = (h.paired_halfedge + 12) % 24;
  const std::vector<Solid> parts = s.decompose();
  ASSERT_EQ(parts.size(), 2u);
  for (const Solid& p : parts) {
    test::expect_valid_solid(p);
    EXPECT_EQ(p.vert_pos.size(), 4u);
    EXPECT_EQ(p.halfedge.size(), 12u);
    EXPECT_EQ(p.epsilon, -1.0);
    EXPECT_EQ(p.tolerance, 0.25);
    EXPECT_DOUBLE_EQ(p.volume_or_area(Measure::Volume), 1.0 / 6.0);
    EXPECT_EQ(p.collider.leaf_count(), 4u);
  }
  EXPECT_EQ(parts[0].bbox.min, (Vec3{0, 0, 0}));
  EXPECT_EQ(parts[1].bbox.min, (Vec3{5, 0, 0}));
}

TEST(Decompose, OneComponentIsAClone) {
  Solid s = test::unit_cube();
  s.epsilon = 0.5;
  s.face_source = true;
  const std::vector<Solid> parts = s.decompose();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].halfedge, s.halfedge);
  EXPECT_EQ(parts[0].epsilon, 0.5);
  EXPECT_TRUE(parts[0].face_source);
}

// The ninth vertex belongs to no triangle. There is one part, but it is not a clone: the vertex is
// gone and epsilon is -1 instead of 0.5.
TEST(Decompose, LoneVertexMakesARebuiltSolid) {
  Solid s = test::unit_cube();
  s.vert_pos.push_back({9, 9, 9});
  s.epsilon = 0.5;
  const std::vector<Solid> parts = s.decompose();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].vert_pos.size(), 8u);
  EXPECT_EQ(parts[0].epsilon, -1.0);
  test::expect_valid_solid(parts[0]);
}

TEST(Decompose, EmptySoupAndFailedSolids) {
  EXPECT_TRUE(Solid::empty().decompose().empty());
  const std::vector<Solid> failed = Solid::invalid(SolidStatus::NotClosed).decompose();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].status, SolidStatus::NotClosed);
  Solid soup = test::unit_cube();
  soup.soup = true;
  const std::vector<Solid> refused = soup.decompose();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].status, SolidStatus::NotManifold);
  EXPECT_TRUE(refused[0].halfedge.empty());
}

TEST(VolumeOrArea, UnitCube) {
  const Solid cube = test::unit_cube();
  EXPECT_EQ(cube.volume_or_area(Measure::Volume), 1.0);
  EXPECT_EQ(cube.volume_or_area(Measure::Area), 6.0);
  EXPECT_EQ(test::unit_cube(true).volume_or_area(Measure::Volume), -1.0);
  Solid open = test::unit_cube(false, {2, 3, 4});
  EXPECT_DOUBLE_EQ(open.volume_or_area(Measure::Volume), 1.0);
  open.halfedge[0].start_vert = -1;  // a removed face contributes nothing
  // One triangle of a unit square covers 0.5, so 6 - 0.5 = 5.5 remains.
  EXPECT_DOUBLE_EQ(open.volume_or_area(Measure::Area), 5.5);
  EXPECT_EQ(Solid::empty().volume_or_area(Measure::Volume), 0.0);
}

}  // namespace
}  // namespace ov::kernel
