/*
 * Pins down which meshes validate_solid_mesh accepts and the exact message for those it refuses,
 * using small variations of a tetrahedron and meshes at the size limits. Several of the meshes
 * break more than one rule, so the expected texts also fix the order in which the rules are
 * applied. mesh_signed_volume is checked beside it, also on meshes that validation would refuse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ov-solid/representation.hpp"
#include "solid_fixtures.hpp"

namespace ov::solid {
namespace {

using fixtures::tetrahedron;

std::string verdict(const SolidMesh& mesh, bool allow_empty = false) {
  const auto r = validate_solid_mesh(mesh, allow_empty);
  return r ? "ok" : r.error().message;
}

TEST(SolidMeshValidation, TetrahedronAndItsFaults) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    SolidMesh mesh;
    const char* expected;
  };
  SolidMesh reversed = tetrahedron();
  // Swapping two corners of every triangle keeps the edges matched in opposite directions; only
  // the sign of the volume changes.
  for (Triangle& t : reversed.triangles) std::swap(t[1], t[2]);
  SolidMesh last_reversed = tetrahedron();
  // The last face was {1, 2, 3}. Reversed, it runs along its edges in the same direction as its
  // neighbours: both users of edge (1, 2) go from 2 to 1, hence two uses and a direction sum of
  // -2.
  last_reversed.triangles[3] = {1, 3, 2};
  SolidMesh unused = tetrahedron();
  unused.positions.push_back({5, 5, 5});
  SolidMesh unused_nan = tetrahedron();
  unused_nan.positions.push_back({nan, 0, 0});
  SolidMesh repeated = tetrahedron();
  // Four more positions make indices 4 to 7 valid, so that {5, 5, 7} is refused for its repeated
  // corner and not for its range.
  for (int i = 0; i < 4; ++i) repeated.positions.push_back({2.0 + i, 0, 0});
  repeated.triangles[0] = {5, 5, 7};
  SolidMesh collinear = tetrahedron();
  // Vertex 4 is the midpoint of the edge from 0 to 1: three distinct corners in range, but no
  // area.
  collinear.positions.push_back({0.5, 0, 0});
  collinear.triangles[0] = {0, 4, 1};
  SolidMesh out_of_range = tetrahedron();
  out_of_range.triangles[2] = {0, 3, 4};
  SolidMesh two = tetrahedron();
  for (const Point3& p : tetrahedron().positions) two.positions.push_back({p.x + 5, p.y, p.z});
  for (const Triangle& t : tetrahedron().triangles)
    two.triangles.push_back({t[0] + 4, t[1] + 4, t[2] + 4});
  const Case cases[] = {
      {"valid", tetrahedron(), "ok"},
      {"two disjoint shells", two, "ok"},
      {"all reversed", reversed, "solid needs positive outward-oriented volume"},
      // (1, 2) is the first faulty edge in key order, before (1, 3) and (2, 3).
      {"one reversed", last_reversed,
       "edge (1, 2) is open, nonmanifold or inconsistently wound ((2, -2))"},
      {"unused vertex", unused, "solid contains isolated vertices"},
      {"unused NaN vertex", unused_nan, "solid contains a non-finite position"},
      {"repeated corner", repeated, "triangle 0 is degenerate"},
      {"collinear corners", collinear, "triangle 0 is degenerate"},
      {"index out of range", out_of_range, "triangle 2 has an out-of-range vertex"},
      {"empty", SolidMesh{}, "solid requires at least four vertices and triangles"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.mesh), c.expected) << c.name;
  EXPECT_DOUBLE_EQ(mesh_signed_volume(tetrahedron()), 1.0 / 6.0);
  EXPECT_DOUBLE_EQ(mesh_signed_volume(reversed), -1.0 / 6.0);
  EXPECT_DOUBLE_EQ(mesh_signed_volume(two), 2.0 / 6.0);
}

TEST(SolidMeshValidation, EmptyMeshAndSizeLimits) {
  EXPECT_EQ(verdict(SolidMesh{}, true), "ok");
  // Triangles without positions do not count as an empty mesh, so allow_empty does not help here.
  SolidMesh triangles_only;
  triangles_only.triangles.push_back({0, 1, 2});
  EXPECT_EQ(verdict(triangles_only, true), "solid requires at least four vertices and triangles");

  SolidMesh big;
  // One position too many is enough for the limit message, although there are only 10 triangles.
  big.positions.assign(600'001, Point3{});
  big.triangles.assign(10, Triangle{0, 1, 2});
  EXPECT_EQ(verdict(big), "solid exceeds the 200000-triangle evaluation limit");
  // At the limits the size check passes and the next rule decides.
  big.positions.resize(600'000);
  big.triangles.assign(200'000, Triangle{0, 1, 2});
  EXPECT_EQ(verdict(big), "triangle 0 is degenerate");
  big.triangles.push_back({0, 1, 2});
  EXPECT_EQ(verdict(big), "solid exceeds the 200000-triangle evaluation limit");
}

TEST(SolidMeshValidation, VolumeIsTranslationInvariant) {
  // The product of these coordinates is about 6e18, where neighbouring doubles lie 1024 apart; a
  // volume of 8 summed from such products about the origin would be lost.
  SolidMesh far = fixtures::cube({1e6, -2e6, 3e6}, 2.0);
  EXPECT_NEAR(mesh_signed_volume(far), 8.0, 1e-9);
  EXPECT_EQ(mesh_signed_volume(SolidMesh{{{1, 2, 3}}, {}}), 0.0);
}

}  // namespace
}  // namespace ov::solid
