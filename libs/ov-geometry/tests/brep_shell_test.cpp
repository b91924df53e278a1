/*
 * Tests how the faces of a B-rep are joined into one closed shell and how its signed volume
 * follows from that. Most cases start from solids built of unit grid cells and break one property:
 * a closed edge, a direction, connectivity, a vertex fan or the flatness of a patch. Coordinates
 * are small binary fractions in the volume cases, so several results can be compared exactly.
 * World points are matched by value, not within the record's tolerance.
 */
#include "ov-geometry/brep_shell.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "brep_fixtures.hpp"

namespace ov::geometry {
namespace {

using fixtures::cells;
using fixtures::unit_cube;

constexpr const char* kOpenEdges =
    "B-rep shell has open, nonmanifold or inconsistently oriented edges; R1 requires coincident "
    "endpoints (tolerant sewing is R3)";

std::string message_of(const Brep& b) {
  const auto r = brep::check_shell(b);
  return r ? "ok" : r.error().message;
}

TEST(BrepShell, UnitCubeHasVolumeOneAndMinusOneWhenTurnedInside) {
  Brep cube = unit_cube();
  ASSERT_EQ(cube.faces.size(), 6u);
  EXPECT_EQ(brep::signed_volume(cube), 1.0);
  // Turning every face keeps the two uses of each edge opposite, so the shell stays valid and just
  // the sign of the volume changes.
  for (BrepFace& f : cube.faces) f.reversed = true;
  EXPECT_EQ(brep::signed_volume(cube), -1.0);
}

TEST(BrepShell, WorldLoopsFollowTheOutwardSense) {
  Brep cube = unit_cube();
  cube.faces[0].outer_loop = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};  // clockwise trim on the bottom
  // A square hole in the top face, closed by a face of its own.
  cube.faces[1].inner_loops = {{{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}}};
  // Without a lid, the four hole edges are used by one face each, so the shell is open.
  EXPECT_EQ(message_of(cube), kOpenEdges);
  cube.faces.push_back(fixtures::face(
      fixtures::flat_patch({0.25, 0.25, 1}, {0.5, 0, 0}, {0, 0.5, 0}), fixtures::square(0, 1)));
  const auto shell = brep::build_shell(cube);
  ASSERT_TRUE(shell.has_value()) << shell.error().message;
  ASSERT_EQ(shell->face_count(), 7u);
  ASSERT_EQ(shell->loop_count(1), 2u);
  // The bottom face (normal -z) runs counter-clockwise seen from below: reversed trim order.
  const auto bottom = shell->loop(0, 0);
  ASSERT_EQ(bottom.size(), 4u);
  // The bottom patch maps (u, v) to (v, u, 0). The reversed trim starts (0, 0), (1, 0), which
  // gives the world points (0, 0, 0) and (0, 1, 0).
  EXPECT_EQ(bottom[0], (Point3d{0, 0, 0}));
  EXPECT_EQ(bottom[1], (Point3d{0, 1, 0}));
  // The hole runs clockwise seen from above: reversed trim order.
  const auto hole = shell->loop(1, 1);
  EXPECT_EQ(hole[0], (Point3d{0.25, 0.75, 1}));
  EXPECT_EQ(hole[1], (Point3d{0.75, 0.75, 1}));
  EXPECT_NEAR(*brep::signed_volume(cube), 1.0, 1e-15);
}

TEST(BrepShell, NegativeZeroMatchesPositiveZero) {
  Brep cube = unit_cube();
  // Face 4 lies in the plane x = 0; give it -0.0 there, which evaluation keeps.
  for (Point3d& p : cube.faces[4].surface.controls) p.x = -0.0;
  const auto shell = brep::build_shell(cube);
  ASSERT_TRUE(shell.has_value()) << shell.error().message;
  // The stored loop keeps the sign bit, although edge matching takes both zeros as the same point.
  EXPECT_TRUE(std::signbit(shell->loop(4, 0)[0].x));
  EXPECT_EQ(brep::signed_volume(cube), 1.0);
}

TEST(BrepShell, RefusesShellsThatAreNotOneClosedManifold) {
  struct Case {
    const char* name;
    Brep brep;
    const char* expected;
  };
  Brep missing = unit_cube();
  missing.faces.pop_back();
  Brep flipped = unit_cube();
  // Its edges now run the same way as those of its neighbours, so they no longer pair up in
  // opposite directions.
  flipped.faces[2].reversed = true;
  Brep off_by_a_bit = unit_cube();
  // One step of a double is far below the record's tolerance of 0.001, yet it already separates
  // the edges.
  for (Point3d& p : off_by_a_bit.faces[5].surface.controls) p.x = std::nextafter(1.0, 2.0);
  // A chain of cells that comes back to touch its first cell at the single vertex (1, 1, 1).
  const Brep pinched = cells({{0, 0, 0},
                              {-1, 0, 0},
                              {-2, 0, 0},
                              {-2, -1, 0},
                              {-2, -2, 0},
                              {-1, -2, 0},
                              {0, -2, 0},
                              {1, -2, 0},
                              {2, -2, 0},
                              {3, -2, 0},
                              {3, -1, 0},
                              {3, 0, 0},
                              {3, 1, 0},
                              {3, 1, 1},
                              {2, 1, 1},
                              {1, 1, 1}});
  const Case cases[] = {
      {"a face missing", missing, kOpenEdges},
      {"one face reversed", flipped, kOpenEdges},
      {"ends one bit apart", off_by_a_bit, kOpenEdges},
      {"two separate cubes", cells({{0, 0, 0}, {2, 0, 0}}), "B-rep R1 expects one connected shell"},
      {"touching at a vertex", pinched, "B-rep shell has a disconnected vertex fan"},
      {"an L of three cells", cells({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}), "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(c.brep), c.expected) << c.name;
  // The two faces between neighbouring cells are left out by the fixture, so three cells enclose a
  // volume of 3.
  EXPECT_EQ(brep::signed_volume(cells({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}})), 3.0);
}

TEST(BrepShell, RefusesFacesThatAreNotFlatParallelograms) {
  struct Case {
    const char* name;
    void (*edit)(NurbsSurface&);
    const char* expected;
  };
  constexpr const char* kAffine =
      "face 3: R1 planar queries require affine plane patches; curved/rational integration is not "
      "implemented";
  constexpr const char* kDegenerate =
      "face 3: R1 planar queries refuse degenerate or non-affine patches";
  const Case cases[] = {
      {"degree 2 in u",
       [](NurbsSurface& s) {
         s.u_count = 3, s.u_degree = 2, s.u_knots = {0, 0, 0, 1, 1, 1};
         // Gives 3 x 2 controls that still lie in the plane, so the degree is what gets refused.
         // The initializer list copies the old controls before the assignment replaces them.
         s.controls = {s.controls[0], s.controls[1], s.controls[1],
                       s.controls[2], s.controls[3], s.controls[3]};
         s.weights.assign(6, 1);
       },
       kAffine},
      {"one weight differs", [](NurbsSurface& s) { s.weights[2] = 2; }, kAffine},
      {"all weights 2", [](NurbsSurface& s) { s.weights.assign(4, 2); }, "ok"},
      {"fourth control off the parallelogram",
       [](NurbsSurface& s) { s.controls[3].z = std::nextafter(s.controls[3].z, 9.0) + 1e-14; },
       kDegenerate},
      {"controls on one line",
       [](NurbsSurface& s) {
         // The fourth point equals P0 + e1 + e2, so the parallelogram rule holds; the patch is
         // refused because its two directions are parallel and span no area.
         s.controls = {{0, 1, 0}, {0, 1, 1}, {0, 1, 2}, {0, 1, 3}};
       },
       kDegenerate},
  };
  for (const Case& c : cases) {
    Brep cube = unit_cube();
    // A fresh cube for each case keeps the edits apart, and editing face 3 explains the index in
    // the messages.
    c.edit(cube.faces[3].surface);
    EXPECT_EQ(message_of(cube), c.expected) << c.name;
  }
}

TEST(BrepShell, RefusesTrimPointsThatCollapseInWorldSpace) {
  Brep b = fixtures::one_face();
  b.faces[0].surface = fixtures::flat_patch({1, 1, 1}, {1e-3, 0, 0}, {0, 1, 0});
  // The two middle points differ in u by about 1.1e-16. Scaled by 1e-3 and added to x near 1, that
  // is less than one step of a double, so distinct trim points land on the same world point.
  b.faces[0].outer_loop = {{0, 0}, {0.5, 0}, {std::nextafter(0.5, 1.0), 0}, {1, 1}};
  EXPECT_EQ(message_of(b), "face 0: collapsed world edge");
  EXPECT_EQ(brep::signed_volume(fixtures::one_face()).error().message, kOpenEdges);
  Brep invalid = fixtures::one_face();
  invalid.tolerance = 2;
  EXPECT_EQ(message_of(invalid), "B-rep tolerance must be 0.000001..1 mm");
}

}  // namespace
}  // namespace ov::geometry
