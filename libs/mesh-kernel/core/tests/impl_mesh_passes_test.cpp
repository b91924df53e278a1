/*
 * Runs single passes over a solid and checks what they report or leave behind. A case builds a
 * small solid or a large torus, damages or extends its fields directly, calls one pass and reads
 * the result. The manifold check only answers yes or no, while the other passes rewrite the solid
 * in place, so expectations are read from the same object that went in.
 */
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <limits>

#include "mesh-kernel/impl_mesh.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(IsManifold, BrokenPairingsAreFound) {
  EXPECT_TRUE(impl_mesh::is_manifold(Solid{}));
  const Solid cube = test::unit_cube();
  EXPECT_TRUE(impl_mesh::is_manifold(cube));
  struct Case {
    const char* name;
    void (*change)(Solid&);
  };
  const Case cases[] = {
      {"not whole faces", [](Solid& s) { s.halfedge.pop_back(); }},
      {"unpaired", [](Solid& s) { s.halfedge[4].paired_halfedge = -1; }},
      {"pair of pair",
       [](Solid& s) { s.halfedge[s.halfedge[4].paired_halfedge].paired_halfedge = 7; }},
      {"same direction",
       [](Solid& s) { std::swap(s.halfedge[4].start_vert, s.halfedge[4].end_vert); }},
      {"removed neighbour", [](Solid& s) { s.halfedge[5].start_vert = -1; }},
  };
  for (const Case& c : cases) {
    // A fresh clone for each case keeps the faults apart. Dropping one of the 36 halfedges, for
    // instance, leaves 35, which is no multiple of three.
    Solid s = cube.clone();
    c.change(s);
    EXPECT_FALSE(impl_mesh::is_manifold(s)) << c.name;
  }
  // A face marked removed is skipped, but its neighbours still name its halfedges.
  Solid s = cube.clone();
  for (int h = 0; h < 3; ++h) s.halfedge[h] = {-1, -1, -1, 0};
  EXPECT_FALSE(impl_mesh::is_manifold(s));
}

TEST(IsManifold, OneBrokenPairingAmongManyIsFoundOnAnyThreadCount) {
  // Enough halfedges for the checks to run in blocks on the pool; the fault sits in the last
  // block, the whole torus passes.
  const Solid torus = test::torus_solid(200, 100);
  ASSERT_GT(torus.halfedge.size(), std::size_t{100000});
  for (const std::size_t threads : {std::size_t{1}, std::size_t{32}}) {
    // The limit lasts until the end of the loop body, so it covers the intact and the broken check
    // alike.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    EXPECT_TRUE(impl_mesh::is_manifold(torus)) << threads;
    Solid broken = torus.clone();
    broken.halfedge[broken.halfedge.size() - 2].paired_halfedge = 0;
    EXPECT_FALSE(impl_mesh::is_manifold(broken)) << threads;
  }
}

TEST(SetEpsilon, ScaleMinimumAndAToleranceThatNeverShrinks) {
  struct Case {
    Box box;
    double min_epsilon, old_tolerance;
    impl_mesh::Precision precision;
    double epsilon, tolerance;
  };
  const Box unit{{-1, 0, 0}, {1, 1, 1}};
  const Box big{{0, 0, 0}, {0, 1e6, 0}};
  constexpr auto kDouble = impl_mesh::Precision::Double, kSingle = impl_mesh::Precision::Single;
  // Epsilon is the larger of the given minimum and 1e-12 times the largest absolute finite
  // coordinate: the unit box is 2 wide but has scale 1, hence 1e-12. NaN bounds are passed over,
  // so the fifth case has scale 2 and gives 2e-12. Single precision raises only the tolerance, to
  // 1e6 times the float epsilon, about 0.119. An infinite bound gives epsilon -1 and keeps the old
  // tolerance of 3.
  const Case cases[] = {
      {unit, 0.0, -1.0, kDouble, 1e-12, 1e-12},
      {unit, 1e-6, -1.0, kDouble, 1e-6, 1e-6},
      {unit, 0.0, 0.5, kDouble, 1e-12, 0.5},
      {big, 0.0, -1.0, kSingle, 1e-6, 1e6 * 1.1920928955078125e-7},
      {Box{{kNaN, 0, 0}, {2, kNaN, 0}}, -1.0, -1.0, kDouble, 2e-12, 2e-12},
      {Box{{0, 0, 0}, {kInf, 0, 0}}, 0.0, 3.0, kDouble, -1.0, 3.0},
  };
  for (const Case& c : cases) {
    Solid s;
    s.bbox = c.box;
    s.tolerance = c.old_tolerance;
    impl_mesh::set_epsilon(s, c.min_epsilon, c.precision);
    EXPECT_EQ(s.epsilon, c.epsilon);
    EXPECT_EQ(s.tolerance, c.tolerance);
  }
}

TEST(CalculateBbox, LiveVerticesOnlyAndAResetWhenNotFinite) {
  Solid s = test::unit_cube();
  // One NaN coordinate takes the whole vertex out of the box, so its two finite nines must not
  // stretch it.
  s.vert_pos.push_back({kNaN, 9, 9});
  impl_mesh::calculate_bbox(s);
  EXPECT_EQ(s.bbox, (Box{{0, 0, 0}, {1, 1, 1}}));
  // Infinity is not taken for a removed vertex: the solid is emptied, yet its status stays
  // NoError.
  s.vert_pos.push_back({0, kInf, 0});
  impl_mesh::calculate_bbox(s);
  EXPECT_EQ(s.status, SolidStatus::NoError);
  EXPECT_TRUE(s.halfedge.empty());
  EXPECT_TRUE(s.vert_pos.empty());
}

TEST(InitializeOriginal, FreshIdReferencesAndOneRelation) {
  Solid s = test::unit_cube();
  Relation fixed;
  fixed.fixed_normals = true;
  // Both old relations have fixed normals, and the single new one must keep that flag.
  s.relations = {{3, fixed}, {4, fixed}};
  impl_mesh::initialize_original(s);
  ASSERT_EQ(s.relations.size(), 1u);
  const auto& [id, rel] = *s.relations.begin();
  EXPECT_EQ(id, s.original_id);
  EXPECT_EQ(rel.original_id, id);
  EXPECT_TRUE(rel.fixed_normals);
  EXPECT_EQ(rel.transform, kIdentityTransform);
  ASSERT_EQ(s.tri_ref.size(), 12u);
  EXPECT_EQ(s.tri_ref[11], (TriRef{id, id, -1, 11}));
  Solid t = test::unit_cube();
  impl_mesh::initialize_original(t);
  EXPECT_NE(t.original_id, s.original_id);
  EXPECT_FALSE(t.relations.begin()->second.fixed_normals);
}

TEST(MarkUnusedVerts, OnlyVerticesWithoutLiveHalfedgesGo) {
  Solid s = test::unit_cube();
  s.vert_pos.push_back({5, 5, 5});
  impl_mesh::mark_unused_verts_nan(s);
  // Unused vertices are overwritten, not erased, so the indices held by halfedges stay valid and
  // entry 8 can still be read.
  for (std::size_t v = 0; v < 8; ++v) EXPECT_FALSE(std::isnan(s.vert_pos[v].x));
  EXPECT_TRUE(std::isnan(s.vert_pos[8].x));
  EXPECT_TRUE(std::isnan(s.vert_pos[8].z));
}

}  // namespace
}  // namespace ov::kernel
