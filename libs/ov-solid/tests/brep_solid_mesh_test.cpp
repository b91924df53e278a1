/*
 * Builds small B-reps from flat patches and checks the mesh that brep_solid_mesh makes of them,
 * along with the storage error limits of brep_solid_mesh_checked. The tests start from a box whose
 * counts and volume are known exactly, then change one face, its position or the error bound.
 * Failures are told apart by their message text.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ov-solid/brep_solid_mesh.hpp"

namespace ov::solid {
namespace {

using ov::geometry::Brep;
using ov::geometry::BrepFace;
using ov::geometry::Point3d;

// A flat parallelogram patch P(u, v) = c + u·du + v·dv over [0, 1]², trimmed at its corners.
BrepFace patch(Point3d c, Point3d du, Point3d dv) {
  BrepFace f;
  f.surface.u_count = f.surface.v_count = 2;
  f.surface.u_degree = f.surface.v_degree = 1;
  f.surface.u_knots = f.surface.v_knots = {0, 0, 1, 1};
  f.surface.weights = {1, 1, 1, 1};
  const auto add = [](Point3d a, Point3d b) { return Point3d{a.x + b.x, a.y + b.y, a.z + b.z}; };
  // The u index runs fastest: c, c + du, c + dv, then the far corner. Swapping the middle two
  // would turn the patch's normal round.
  f.surface.controls = {c, add(c, du), add(c, dv), add(add(c, du), dv)};
  f.outer_loop = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  return f;
}

// The box [o, o + s]³ with every face's u x v pointing outward.
Brep box(Point3d o = {0, 0, 0}, double s = 1) {
  const auto at = [&](double x, double y, double z) {
    return Point3d{o.x + x * s, o.y + y * s, o.z + z * s};
  };
  const Point3d X{s, 0, 0}, Y{0, s, 0}, Z{0, 0, s};
  Brep b;
  b.tolerance = 0.001;
  // Argument order sets the normal: the first face, at z = 0, takes Y before X because Y x X
  // points to -z.
  b.faces = {patch(at(0, 0, 0), Y, X), patch(at(0, 0, 1), X, Y), patch(at(0, 0, 0), X, Z),
             patch(at(0, 1, 0), Z, X), patch(at(0, 0, 0), Z, Y), patch(at(1, 0, 0), Y, Z)};
  return b;
}

TEST(BrepSolidMesh, BoxBecomesEightVerticesAndTwelveTriangles) {
  const auto mesh = brep_solid_mesh(box());
  ASSERT_TRUE(mesh) << mesh.error().message;
  // Six patches bring 24 corners; shared ones must merge to leave 8.
  EXPECT_EQ(mesh->positions.size(), 8u);
  EXPECT_EQ(mesh->triangles.size(), 12u);
  EXPECT_DOUBLE_EQ(mesh_signed_volume(*mesh), 1.0);

  const auto rounded = brep_solid_mesh_checked(box(), 0.0001);
  ASSERT_TRUE(rounded) << rounded.error().message;
  // Coordinates 0 and 1 are exact in f32, so even the tightest bound changes nothing.
  EXPECT_EQ(*rounded, *mesh);
}

TEST(BrepSolidMesh, ReversedFaceSwapsItsTriangles) {
  Brep b = box();
  // The same outward face, parameterised the other way round and marked reversed.
  b.faces[1] = patch({0, 0, 1}, {0, 1, 0}, {1, 0, 0});
  b.faces[1].reversed = true;
  const auto mesh = brep_solid_mesh(b);
  ASSERT_TRUE(mesh) << mesh.error().message;
  EXPECT_DOUBLE_EQ(mesh_signed_volume(*mesh), 1.0);
}

TEST(BrepSolidMesh, StorageErrorRangeAndF32Rounding) {
  for (const double bad : {0.00009, 0.11, std::nan("")}) {
    // An empty B-rep still gives the range message, so the bound is judged first.
    const auto r = brep_solid_mesh_checked(Brep{}, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "B-rep storage error must be 0.0001..0.1 mm");
  }
  for (const double ok : {0.0001, 0.1}) EXPECT_TRUE(brep_solid_mesh_checked(box(), ok));
  // At 10,000,000 consecutive f32 values are 1 mm apart: .3 moves by 0.3 mm.
  for (const double e : {0.0001, 0.1}) {
    const auto r = brep_solid_mesh_checked(box({10'000'000.3, 0, 0}), e);
    // The 0.3 mm shift exceeds even the loosest bound, 0.1.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "B-rep exceeds chosen f32 storage error");
  }
}

TEST(BrepSolidMesh, ShellAndRegionErrorsPassUnchanged) {
  Brep open = box();
  // Dropping the x = 1 face leaves four edges with one face each.
  open.faces.pop_back();
  const auto r = brep_solid_mesh(open);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("B-rep"), std::string::npos);
}

}  // namespace
}  // namespace ov::solid
