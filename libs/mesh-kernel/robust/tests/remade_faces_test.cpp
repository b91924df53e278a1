// The faces the clean-up passes of the exact engine's import made, and the test for crossings
// that looks at them: closed scans that cross themselves around pinches (two vertices at one
// position) come out of the exact engine (and Automatic) whole, the same-face collapse that
// folded them left out, and out of the fast engine whole or with a status; never crossing
// with NoError.

#include "mesh-kernel/robust/remade_faces.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "mesh-kernel/boolean_entry.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel::robust {
namespace {

// Checks how faces are recognised as new after an edit, then runs booleans on closed scans that
// pass through themselves. The first test takes the face keys of a box, edits a copy step by step
// and asks which vertices belong to faces without an old key. The others build scans from integer
// grids and combine each with itself, a shifted copy or a box, on three engines. One test accepts
// only whole solids or a fast engine's refusal, and the other compares a many-thread run with a
// one-thread run.
TEST(RemadeFaces, OnlyCornersOfFacesNotThereBeforeAreMarked) {
  const Solid before = test::unit_box();
  const std::vector<std::uint64_t> keys = remade_faces::face_keys(before);
  EXPECT_EQ(keys.size(), before.num_faces());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(remade_faces::corners_of_new_faces(before, keys),
            std::vector<std::uint8_t>(before.vert_pos.size(), 0));
  // A face turned the other way has the same corners; a vertex moved makes its faces new.
  Solid after = before.clone();
  // Halfedges 0 to 2 belong to face 0, so this turns its corners (a, b, c) into (a, c, b). The
  // edits pile up on the same copy: the face stays turned in the steps below.
  std::swap(after.halfedge[1].start_vert, after.halfedge[2].start_vert);
  EXPECT_EQ(remade_faces::corners_of_new_faces(after, keys),
            std::vector<std::uint8_t>(after.vert_pos.size(), 0));
  // -0.0 and 0.0 compare equal but differ in their bits, so keys taken from the raw bits would
  // report every face at this vertex as new.
  after.vert_pos[0].x = -0.0;  // the same position
  EXPECT_EQ(remade_faces::corners_of_new_faces(after, keys),
            std::vector<std::uint8_t>(after.vert_pos.size(), 0));
  // This is a real move, so no face that uses vertex 0 matches an old key any more.
  after.vert_pos[0].x = 0.25;
  const std::vector<std::uint8_t> marked = remade_faces::corners_of_new_faces(after, keys);
  std::vector<std::size_t> corners;
  for (std::size_t f = 0; f < after.num_faces(); ++f) {
    bool has = false;
    for (std::size_t c = 0; c < 3; ++c) has = has || after.halfedge[3 * f + c].start_vert == 0;
    if (!has) continue;
    // All three corners must be marked, also the two that did not move, because it is the face as
    // a whole that is new.
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_EQ(marked[static_cast<std::size_t>(after.halfedge[3 * f + c].start_vert)], 1);
  }
  // Without this line the test would pass unnoticed if no face used vertex 0, since the loop would
  // then check nothing.
  EXPECT_EQ(marked[0], 1);
}

// A closed scan on a grid of 1/160: a jittered sphere whose vertices were snapped to the grid,
// some moved onto another vertex's position (the pinches), so that it passes through itself
// around them.
struct Scan {
  const char* name;
  // A pinch is a triple listed twice under two indices: in the first scan vertices 6 and 12 are
  // both {4, -16, 4}. Triangles refer to the indices, so the two sheets stay separate there.
  std::vector<std::array<int, 3>> grid;
  std::vector<std::array<std::uint64_t, 3>> triangles;
};

Solid scan_solid(const Scan& s) {
  KernelMesh m;
  // Grid step k becomes k / 160: 4 gives 0.25 * 0.1 = 0.025. Equal steps go through the same
  // arithmetic, so both vertices of a pinch get exactly equal doubles.
  for (const auto& p : s.grid)
    for (const int k : p) m.vert_properties.push_back(k / 16.0 * 0.1);
  for (const auto& t : s.triangles) m.tri_verts.insert(m.tri_verts.end(), t.begin(), t.end());
  return Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
}

Solid shifted(const Solid& s, Vec3 by) {
  KernelMesh m = s.to_kernel_mesh(-1);
  // The stride is num_prop because a vertex may carry more properties after its position. Writing
  // the bound as v + 2 < size keeps an empty list from wrapping the unsigned size below zero.
  for (std::size_t v = 0; v + 2 < m.vert_properties.size(); v += m.num_prop) {
    m.vert_properties[v] += by.x;
    m.vert_properties[v + 1] += by.y;
    m.vert_properties[v + 2] += by.z;
  }
  return Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
}

const std::vector<Scan>& scans() {
  // Built on the first call and kept, so the returned reference stays valid. The thread-count test
  // picks entry 1 by position, so the order matters.
  static const std::vector<Scan> all = {
      {"two pinches",
       {{-12, -8, -4}, {-8, -4, -12}, {-12, -8, 4}, {-8, -4, 12}, {-8, 4, -12}, {-12, 8, -4},
        {4, -16, 4},   {-8, 4, 12},   {-12, 8, 4},  {0, 0, 16},   {4, -8, -12}, {4, -16, -4},
        {4, -16, 4},   {4, -8, 12},   {4, 8, 12},   {4, 16, -4},  {8, 0, -12},  {16, 0, -4},
        {4, 16, 4},    {4, 8, 12},    {16, 0, 4},   {8, 0, 12}},
       {{0, 1, 10},   {2, 0, 11},   {5, 1, 0},    {0, 10, 11},  {1, 6, 10},   {8, 0, 2},
        {7, 2, 3},    {3, 2, 12},   {2, 11, 12},  {3, 12, 13},  {9, 3, 13},   {5, 4, 1},
        {8, 5, 0},    {4, 6, 1},    {14, 6, 4},   {15, 14, 4},  {15, 4, 5},   {18, 15, 5},
        {7, 8, 2},    {18, 5, 8},   {19, 8, 7},   {9, 7, 3},    {9, 19, 7},   {19, 18, 8},
        {11, 10, 16}, {12, 11, 17}, {10, 6, 16},  {11, 16, 17}, {13, 12, 20}, {9, 13, 21},
        {12, 17, 20}, {13, 20, 21}, {16, 6, 14},  {17, 14, 15}, {17, 16, 14}, {20, 17, 15},
        {9, 21, 19},  {20, 15, 18}, {21, 18, 19}, {21, 20, 18}}},
      {"five pinches",
       {{-8, -12, -8}, {4, 0, 12},   {-8, -16, 0}, {-4, -12, 8}, {-4, -4, 16}, {-16, 0, -8},
        {-8, -4, -16}, {0, 8, -12},  {-4, 8, -4},  {-16, -4, 4}, {-16, 4, 8},  {-8, 0, 16},
        {-4, 16, 0},   {-8, 12, 8},  {-8, 4, 16},  {4, -16, 8},  {4, -4, -16}, {4, -16, 8},
        {4, -4, 12},   {4, -16, -4}, {4, -4, -16}, {8, 4, -16},  {4, 12, -8},  {8, 4, -16},
        {16, 4, -8},   {0, 0, 16},   {4, 8, 12},   {8, 12, 8},   {20, 0, 0},   {4, 0, 12},
        {4, -4, 12},   {8, 16, 0}},
       {{9, 0, 2},    {5, 1, 0},    {5, 6, 1},    {9, 5, 0},    {0, 1, 16},   {2, 0, 15},
        {6, 20, 1},   {10, 2, 3},   {10, 9, 2},   {11, 10, 3},  {3, 2, 19},   {4, 3, 17},
        {11, 3, 4},   {25, 11, 4},  {8, 6, 5},    {12, 5, 9},   {12, 8, 5},   {8, 7, 6},
        {7, 20, 6},   {22, 7, 8},   {31, 8, 12},  {13, 9, 10},  {14, 10, 11}, {14, 13, 10},
        {13, 12, 9},  {25, 14, 11}, {27, 12, 13}, {26, 13, 14}, {0, 16, 15},  {2, 15, 19},
        {1, 20, 16},  {15, 16, 23}, {16, 20, 23}, {19, 15, 24}, {15, 23, 24}, {19, 24, 28},
        {3, 19, 17},  {4, 17, 18},  {25, 4, 18},  {25, 18, 29}, {17, 19, 28}, {17, 28, 30},
        {18, 17, 30}, {18, 30, 29}, {21, 20, 7},  {23, 20, 21}, {22, 21, 7},  {31, 22, 8},
        {24, 23, 21}, {24, 21, 22}, {28, 24, 22}, {28, 22, 31}, {25, 26, 14}, {25, 29, 26},
        {29, 27, 26}, {27, 31, 12}, {26, 27, 13}, {30, 28, 31}, {29, 30, 27}, {30, 31, 27}}},
  };
  return all;
}

TEST(RemadeFaces, PinchedSelfCrossingScansAreWholeOnEveryEngineOrAFastStatus) {
  for (const Scan& scan : scans()) {
    const Solid a = scan_solid(scan);
    // Both conditions must hold for the test to mean something: the scan is accepted on import,
    // and it really does cross itself.
    ASSERT_EQ(a.status, SolidStatus::NoError) << scan.name;
    ASSERT_TRUE(a.self_intersects()) << scan.name;
    // The shift is 4 grid steps in x and 2 in y. Scan coordinates are multiples of 4 steps, so the
    // copy lines up with the grid in x and falls halfway between in y.
    const Solid moved = shifted(a, {0.025, 0.0125, 0});
    // The scans reach at most 20 steps, 0.125, from the origin, so only the box's face at x =
    // 0.0125 cuts them. That is step 2, between the vertex layers at 0 and 4.
    const Solid cut = test::box_solid({0.0125, -1, -1}, {1, 1, 1});
    for (const Solid* b : {&a, &moved, &cut}) {
      for (const BooleanEngine engine :
           {BooleanEngine::Fast, BooleanEngine::Robust, BooleanEngine::Automatic}) {
        for (const BooleanOp op :
             {BooleanOp::Union, BooleanOp::Difference, BooleanOp::Intersection}) {
          SCOPED_TRACE(::testing::Message() << scan.name << " against "
                                            << (b == &a       ? "itself"
                                                : b == &moved ? "a shifted copy"
                                                              : "a box")
                                            << ", engine " << int(engine) << ", op " << int(op));
          const Solid r = Solid::boolean(a, *b, op, engine);
          // Only the fast engine may give up, and then it must return no faces. The same status
          // from another engine goes to the whole-solid check instead.
          if (engine == BooleanEngine::Fast && r.status == SolidStatus::SelfIntersectingResult) {
            EXPECT_EQ(r.num_faces(), 0u);
          } else {
            EXPECT_TRUE(test::is_whole_solid(r));
          }
        }
      }
    }
  }
}

// The check and the repair give the same result on one thread and on many.
TEST(RemadeFaces, PinchedScanResultsAreTheSameOnAnyThreadCount) {
  const Solid a = scan_solid(scans()[1]);
  const Solid moved = shifted(a, {0.025, 0.0125, 0});
  struct Result {
    SolidStatus status;
    KernelMesh mesh;
  };
  std::vector<Result> one_thread;
  // One thread must come first: that pass fills the list which the second pass reads.
  for (const std::size_t threads : {std::size_t{1}, std::size_t{32}}) {
    // The limit ends with each pass. TBB applies the smallest limit alive, so a one-thread limit
    // that lasted longer would hold the second pass to one thread too.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    std::size_t k = 0;
    for (const BooleanEngine engine :
         {BooleanEngine::Fast, BooleanEngine::Robust, BooleanEngine::Automatic}) {
      for (const Solid* b : {&a, &moved}) {
        for (const BooleanOp op :
             {BooleanOp::Union, BooleanOp::Difference, BooleanOp::Intersection}) {
          const Solid r = Solid::boolean(a, *b, op, engine);
          Result now{r.status, r.to_kernel_mesh(-1)};
          if (threads == 1) {
            one_thread.push_back(std::move(now));
            continue;
          }
          // Results are matched by loop order, 3 engines * 2 operands * 3 operations = 18. Entry 7
          // is the robust engine, the scan with itself, difference.
          const Result& first = one_thread.at(k++);
          SCOPED_TRACE(::testing::Message() << "engine " << int(engine) << " op " << int(op));
          EXPECT_EQ(now.status, first.status);
          // Compared without a tolerance and in stored order, so a different vertex order or a
          // different rounding fails as well.
          EXPECT_EQ(now.mesh.vert_properties, first.mesh.vert_properties);
          EXPECT_EQ(now.mesh.tri_verts, first.mesh.tri_verts);
        }
      }
    }
  }
}

}  // namespace
}  // namespace ov::kernel::robust
