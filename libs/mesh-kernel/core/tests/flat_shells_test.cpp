#include "mesh-kernel/flat_shells.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstddef>
#include <vector>

#include "mesh-kernel/concatenate.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

std::size_t removed_faces(const Solid& s) {
  std::size_t n = 0;
  for (std::size_t f = 0; f < s.num_faces(); ++f) n += s.halfedge[3 * f].start_vert < 0 ? 1 : 0;
  return n;
}

// Enough faces for the components to be joined on the pool: a sphere, then a sphere pressed
// flat (z = 0, no volume), then another sphere. Only the middle shell goes, on any thread count.
TEST(FlatShells, OnlyTheFlatShellOfManyGoesOnAnyThreadCount) {
  const Solid first = test::sphere_solid({0, 0, 0}, 1.0, 60, 60);
  Solid flat = test::sphere_solid({3, 0, 0}, 1.0, 60, 60);
  for (Vec3& p : flat.vert_pos) p.z = 0.0;
  const Solid last = test::sphere_solid({6, 0, 0}, 1.0, 60, 60);
  const Solid all = compose::concatenate({&first, &flat, &last});
  ASSERT_EQ(all.num_faces(), first.num_faces() + flat.num_faces() + last.num_faces());
  ASSERT_GE(all.num_faces(), 8192u);
  std::vector<Halfedge> one_thread;
  for (const std::size_t threads : {std::size_t{1}, std::size_t{32}}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    Solid s = all.clone();
    EXPECT_EQ(flat_shells::remove(s), 1u) << threads << " threads";
    EXPECT_EQ(removed_faces(s), flat.num_faces()) << threads << " threads";
    if (threads == 1)
      one_thread = s.halfedge;
    else
      EXPECT_TRUE(s.halfedge == one_thread);
  }
}

}  // namespace
}  // namespace ov::kernel
