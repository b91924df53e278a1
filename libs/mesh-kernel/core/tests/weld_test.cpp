#include "mesh-kernel/weld.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

using Tris = std::vector<impl_mesh::TriangleVerts>;

// An unindexed soup: every triangle gets three vertices of its own.
struct Soup {
  Solid solid;
  Tris tris;
};

Soup unindexed(const std::vector<std::array<Vec3, 3>>& triangles) {
  Soup s;
  for (const auto& t : triangles) {
    const auto base = static_cast<std::uint32_t>(s.solid.vert_pos.size());
    for (const Vec3& p : t) s.solid.vert_pos.push_back(p);
    s.tris.push_back({base, base + 1, base + 2});
    s.solid.tri_ref.push_back({7, 7, -1, static_cast<std::int32_t>(s.tris.size() - 1)});
  }
  return s;
}

std::vector<std::array<Vec3, 3>> tetra(double k = 1.0, Vec3 apex = {0, 0, 1}) {
  const Vec3 a{0, 0, 0}, b{k, 0, 0}, c{0, k, 0}, d = apex * k;
  return {{a, c, b}, {a, b, d}, {b, c, d}, {a, d, c}};
}

SolidStatus weld(Soup& s) { return soup::weld_into_manifold(s.solid, s.tris, {}); }

// Every halfedge has a partner whose pair is itself and which runs between the same two
// positions the other way; V - E + F over distinct positions and the signed volume are as
// given.
void expect_welded(const Solid& s, std::int64_t euler, double volume) {
  const auto n = static_cast<std::int32_t>(s.halfedge.size());
  std::set<std::tuple<double, double, double>> positions;
  for (std::int32_t h = 0; h < n; ++h) {
    const Halfedge& e = s.halfedge[h];
    ASSERT_GE(e.paired_halfedge, 0) << h;
    ASSERT_LT(e.paired_halfedge, n) << h;
    const Halfedge& p = s.halfedge[e.paired_halfedge];
    EXPECT_EQ(p.paired_halfedge, h);
    EXPECT_EQ(s.vert_pos[p.start_vert], s.vert_pos[e.end_vert]) << h;
    EXPECT_EQ(s.vert_pos[p.end_vert], s.vert_pos[e.start_vert]) << h;
    const Vec3 q = s.vert_pos[e.start_vert];
    positions.insert({q.x, q.y, q.z});  // -0.0 and 0.0 compare equal
  }
  EXPECT_EQ(static_cast<std::int64_t>(positions.size()) - n / 2 + n / 3, euler);
  EXPECT_NEAR(test::signed_volume(s), volume, 1e-15);
  EXPECT_TRUE(s.soup);
  EXPECT_EQ(s.face_normal.size(), s.halfedge.size() / 3);
  EXPECT_TRUE(s.vert_normal.empty());
}

TEST(Weld, UnindexedTetrahedronBecomesASoupFlaggedSolid) {
  Soup s = unindexed(tetra());
  s.solid.vert_normal.resize(12);
  ASSERT_EQ(weld(s), SolidStatus::NoError);
  expect_welded(s.solid, 2, 1.0 / 6.0);
  EXPECT_EQ(s.solid.halfedge.size(), 12u);
  EXPECT_EQ(s.solid.vert_pos.size(), 12u);  // vertex ids are kept, not merged
  ASSERT_EQ(s.solid.tri_ref.size(), 4u);
  EXPECT_EQ(s.solid.tri_ref[3].coplanar_id, 3);
  EXPECT_EQ(s.solid.face_normal[0], (Vec3{0, 0, -1}));
  const double r = 1 / std::sqrt(3.0);
  EXPECT_NEAR(s.solid.face_normal[2].x, r, 1e-15);
}

TEST(Weld, RefusedSoupsAnswerNotClosed) {
  auto missing = tetra();
  missing.pop_back();
  auto reversed = tetra();
  std::swap(reversed[2][1], reversed[2][2]);
  auto collinear = tetra();
  collinear[3] = {Vec3{0, 0, 0}, Vec3{1, 1, 1}, Vec3{2, 2, 2}};
  auto last_bit = tetra();
  last_bit[1][2].z = std::nextafter(1.0, 2.0);  // no longer welds with the other apexes
  auto open = tetra();
  open.push_back({Vec3{5, 5, 5}, Vec3{6, 5, 5}, Vec3{5, 6, 5}});
  for (const auto& t : {missing, reversed, collinear, last_bit, open}) {
    Soup s = unindexed(t);
    EXPECT_EQ(weld(s), SolidStatus::NotClosed);
    EXPECT_FALSE(s.solid.soup);
  }
}

TEST(Weld, NegativeZeroWeldsAndDegenerateTrianglesDrop) {
  auto t = tetra();
  t[1][2] = {0, -0.0, 1};                                        // the apex of one face
  t.push_back({Vec3{0, 0, 0}, Vec3{0, 0, 0}, Vec3{1, 0, 0}});    // two corners at one point
  t.push_back({Vec3{0, 0, 0}, Vec3{0.5, 0, 0}, Vec3{1, 0, 0}});  // collinear
  Soup s = unindexed(t);
  ASSERT_EQ(weld(s), SolidStatus::NoError);
  expect_welded(s.solid, 2, 1.0 / 6.0);
  EXPECT_EQ(s.solid.halfedge.size(), 12u);
}

TEST(Weld, TwoCubesSharingAnEdgePairFirstWithFirst) {
  // Two unit cubes as indexed meshes over shared positions, touching along the edge
  // x = 1, y = 1 (vertices 2 and 6 of the first cube).
  std::vector<Vec3> pos;
  Tris tris;
  const Tris cube = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                     {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  for (const Vec3 o : {Vec3{0, 0, 0}, Vec3{1, 1, 0}}) {
    const auto base = static_cast<std::uint32_t>(pos.size());
    for (const Vec3 c : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{1, 1, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1},
                         Vec3{1, 0, 1}, Vec3{1, 1, 1}, Vec3{0, 1, 1}})
      pos.push_back(c + o);
    for (const auto& f : cube) tris.push_back({f[0] + base, f[1] + base, f[2] + base});
  }
  Solid s;
  s.vert_pos = pos;
  ASSERT_EQ(soup::weld_into_manifold(s, tris, {}), SolidStatus::NoError);
  expect_welded(s, 2, 2.0);  // two spheres sharing two points
  // The first cube's faces come first, so each cube's halfedges pair within the cube.
  for (std::size_t h = 0; h < s.halfedge.size(); ++h)
    EXPECT_EQ(h < 36, s.halfedge[h].paired_halfedge < 36) << h;
  EXPECT_TRUE(s.tri_ref.empty());  // no references were given
}

TEST(Weld, PropertyCornersAndPartialReferencesAndTinySlivers) {
  Soup s = unindexed(tetra(1e-200));
  s.solid.tri_ref.resize(3);  // one kept triangle without a reference
  Tris positions = s.tris;
  Tris props = s.tris;
  for (auto& t : props)
    for (auto& v : t) v += 100;
  ASSERT_EQ(soup::weld_into_manifold(s.solid, props, positions), SolidStatus::NoError);
  expect_welded(s.solid, 2, 0.0);
  EXPECT_TRUE(s.solid.tri_ref.empty());
  EXPECT_EQ(s.solid.halfedge[4].prop_vert, 104);
  EXPECT_EQ(s.solid.halfedge[4].start_vert, 4);
  // The f64 cross products underflow although the triangles are proper.
  for (const Vec3& n : s.solid.face_normal) EXPECT_EQ(n, (Vec3{0, 0, 0}));
}

}  // namespace
}  // namespace ov::kernel
