/*
 * Checks that face_set_digest depends on which faces a solid has, not on how they are listed, and
 * that ProvenFaceSets remembers digests added from different threads. The digest test feeds one
 * cube in several listings and then with a corner slightly moved.
 */
#include "ov-solid/proven_face_sets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "mesh-kernel/impl_mesh.hpp"

namespace ov::solid {
namespace {

using ov::kernel::Solid;
using ov::kernel::Vec3;

// The unit cube's surface with its faces listed in `order` and each turned to start at corner
// `first` (0..2), vertex 0 at `corner0`.
Solid cube(bool reversed_order, int first, Vec3 corner0 = {0, 0, 0}) {
  Solid s;
  s.vert_pos = {corner0,   {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  std::vector<ov::kernel::impl_mesh::TriangleVerts> t = {
      {0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
      {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  // Reversing the list changes the order of the faces but not the winding of any of them.
  if (reversed_order) std::reverse(t.begin(), t.end());
  for (auto& tri : t) {
    // A cyclic turn keeps the winding: with first = 1, {0, 2, 1} becomes {2, 1, 0}.
    for (int k = 0; k < first; ++k) tri = {tri[1], tri[2], tri[0]};
  }
  ov::kernel::impl_mesh::create_halfedges(s, t);
  return s;
}

TEST(ProvenFaceSets, TheDigestIsTheFaceSetsWhateverTheOrder) {
  const FaceSetDigest d = face_set_digest(cube(false, 0));
  EXPECT_EQ(d.faces, 12u);
  EXPECT_EQ(face_set_digest(cube(true, 0)), d);
  EXPECT_EQ(face_set_digest(cube(false, 1)), d);
  EXPECT_EQ(face_set_digest(cube(true, 2)), d);
  EXPECT_EQ(face_set_digest(cube(false, 0, {-0.0, 0, 0})), d);  // -0.0 reads as 0.0
  EXPECT_NE(face_set_digest(cube(false, 0, {0.125, 0, 0})), d);
  // A shift of 2^-60 must still count, so coordinates cannot be rounded before they enter the
  // digest.
  EXPECT_NE(face_set_digest(cube(false, 0, {0, 0, 0x1p-60})), d);
}

TEST(ProvenFaceSets, HoldsWhatWasAddedFromAnyThread) {
  ProvenFaceSets sets;
  EXPECT_TRUE(sets.empty());
  // The two digests differ in their last field alone, so a lookup that skipped it would find b.
  const FaceSetDigest a{12, 1, 2}, b{12, 1, 3};
  std::thread other([&] { sets.add(a); });
  other.join();
  sets.add(a);
  EXPECT_FALSE(sets.empty());
  EXPECT_TRUE(sets.contains(a));
  EXPECT_FALSE(sets.contains(b));
}

}  // namespace
}  // namespace ov::solid
