// The builder and the checks on descriptions whose patches are evaluated exactly (affine maps of
// integer rectangles), so the tests need no 3DM library.
#include <gtest/gtest.h>

#include "cube_fixture.hpp"

#include <stdexcept>
#include <string>

#include "brepwright/brep_checks.hpp"
#include "brepwright/planar_brep_builder.hpp"
#include "brepwright/planar_brep_input.hpp"

namespace ov::brepwright {
namespace {

// P0 + s * (P1 - P0) + t * (P2 - P0) with s, t the normalised parameters.
std::vector<double> evaluate(const PatchQuery& q) {
  std::vector<double> out;
  // k is not reset between patches: the parameter pairs of all patches lie end to end in q.uv, and
  // counts[f] says how many of them belong to patch f.
  std::size_t k = 0;
  for (std::size_t f = 0; f < q.counts.size(); ++f) {
    // Four corner points of three coordinates make 12 numbers a patch. Only the first three
    // corners are read, because they already fix an affine map.
    const double* c = &q.controls[12 * f];
    // The first two knots bound u and the last two bound v. With knots 0 10 0 10 the pair (5, 10)
    // becomes s = 0.5, t = 1.
    const double* kn = &q.knots[4 * f];
    for (std::uint32_t i = 0; i < q.counts[f]; ++i, ++k) {
      const double s = (q.uv[2 * k] - kn[0]) / (kn[1] - kn[0]);
      const double t = (q.uv[2 * k + 1] - kn[2]) / (kn[3] - kn[2]);
      for (int d = 0; d < 3; ++d)
        out.push_back(c[d] + s * (c[3 + d] - c[d]) + t * (c[6 + d] - c[d]));
    }
  }
  return out;
}

using testing::k_cube;

// Errors of the parser and of the builder both pass through to the caller.
threedm::Brep build(const std::string& text) {
  return build_planar_brep(parse_planar_brep_input(text), evaluate);
}

// Gives the refusal text, or "built" when nothing is thrown, so a description accepted by mistake
// shows up as a plain string mismatch. Exceptions outside std::runtime_error are not caught and
// fail the test.
std::string build_message(const std::string& text) {
  try {
    build(text);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "built";
}

// A check result that lets validation go on to the volume. Clearing the first flag gives the
// structural failure, clearing the last one gives the "not closed" failure.
const threedm::BrepCheck k_good{true, "", true};

// The counts follow from the pairing: 6 faces with 4 sides give 24 trims, and two trims share each
// edge, which leaves 12 edges.
TEST(PlanarBrepBuilder, CubeTopology) {
  const auto b = build(k_cube);
  EXPECT_EQ(b.surfaces.size(), 6U);
  EXPECT_EQ(b.faces.size(), 6U);
  EXPECT_EQ(b.loops.size(), 6U);
  EXPECT_EQ(b.trims.size(), 24U);
  EXPECT_EQ(b.curves2.size(), 24U);
  EXPECT_EQ(b.edges.size(), 12U);
  EXPECT_EQ(b.curves3.size(), 12U);
  EXPECT_EQ(b.vertices.size(), 8U);
  // The first trim of the first face creates vertices 0 and 1 and edge 0 in its direction.
  EXPECT_EQ(b.vertices[0].point, (threedm::Point3{0, 0, 0}));
  EXPECT_EQ(b.vertices[1].point, (threedm::Point3{10, 0, 0}));
  EXPECT_EQ(b.edges[0].vi, (std::array{0, 1}));
  // The trim that creates an edge runs with it; the other one runs against it exactly when
  // both faces have the same orientation flag (loops run counter-clockwise in every patch).
  for (const auto& e : b.edges) {
    // Fatal on purpose, since the next lines index both trims.
    ASSERT_EQ(e.trims.size(), 2U);
    const auto& first = b.trims[static_cast<std::size_t>(e.trims[0])];
    const auto& second = b.trims[static_cast<std::size_t>(e.trims[1])];
    // The flag sits on the face, so the lookup goes from the trim to its loop and from there to
    // the face.
    auto reversed = [&](const threedm::BrepTrim& t) {
      return b.faces[static_cast<std::size_t>(b.loops[static_cast<std::size_t>(t.loop)].face)]
          .reversed;
    };
    EXPECT_FALSE(first.rev3d);
    EXPECT_EQ(second.rev3d, reversed(first) == reversed(second));
  }
  for (const auto& t : b.trims) {
    EXPECT_EQ(t.type, threedm::TrimType::mated);
    EXPECT_EQ(t.tolerance, (std::array{0.0, 0.0}));
  }
  // Trims along the rectangle's sides: south, east, north, west.
  EXPECT_EQ(b.trims[0].iso, 4);
  EXPECT_EQ(b.trims[1].iso, 5);
  EXPECT_EQ(b.trims[2].iso, 6);
  EXPECT_EQ(b.trims[3].iso, 3);
}

TEST(PlanarBrepBuilder, RefusedDescriptions) {
  // The top face one ulp off: its edges pair with nothing.
  std::string shifted = k_cube;
  // The replaced stretch is exactly 34 characters long. If the fixture's spelling of the top face
  // changes, find returns npos and replace throws, so the test cannot pass on an unshifted cube.
  shifted.replace(shifted.find("0 0 10  10 0 10  0 10 10  10 10 10"), 34,
                  "0 0 10.000000000000002  10 0 10.000000000000002  0 10 10.000000000000002  "
                  "10 10 10.000000000000002");
  EXPECT_EQ(build_message(shifted), "Open or nonmanifold edge; exact pairing required");
  // A single square patch: each of its four sides is used by one trim only, so no edge finds its
  // partner.
  EXPECT_EQ(build_message("KZ_PLANAR_BREP_1 1 1000 0.001\n"
                          "0 0 10 0 10  0 0 0  10 0 0  0 10 0  10 10 0  1 4 0 0 10 0 10 10 0 10"),
            "Open or nonmanifold edge; exact pairing required");
  // Two parameter points 1e-12 apart evaluate to one spatial point far from the origin.
  EXPECT_EQ(build_message("KZ_PLANAR_BREP_1 1 1000 0.001\n"
                          "0 0 10 0 10  1e6 0 0  1000010 0 0  1e6 10 0  1000010 10 0  "
                          "1 4 0 0 1e-12 0 10 10 0 10"),
            "Collapsed spatial trim edge");
}

TEST(BrepChecks, CubeVolumeAgainstTheExpectedOne) {
  const auto cube = build(k_cube);
  // Compared exactly, because the cube's corners are small whole numbers that doubles hold without
  // rounding.
  EXPECT_EQ(compute_brep_volume(cube, evaluate), 1000.0);
  // The expected volume is off by 5e-8 here and by 2e-7 in the first refused case below, so the
  // two together bracket the permitted difference.
  EXPECT_NO_THROW(validate_planar_brep(cube, k_good, 1000.00000005, evaluate));
  struct Case {
    threedm::BrepCheck check;
    double expected;
    const char* message;
  };
  // Each case spoils one input and leaves the others good, so the message shows which check fired.
  for (const Case& c :
       {Case{k_good, 1000.0000002, "Planar Brep volume/orientation differs from validated source"},
        Case{{false, "log", true}, 1000, "Official Brep structural validation failed"},
        Case{{true, "", false}, 1000, "Official Brep is not a closed oriented manifold"}}) {
    try {
      validate_planar_brep(cube, c.check, c.expected, evaluate);
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Inside out: every face's flag inverted gives -1000.
  std::string inverted = k_cube;
  // Skips the header line, then visits the first character of each face line, which is its
  // orientation flag. The text has to end in a newline: then at equals the size after the last
  // line, whereas npos + 1 would wrap to 0 and start again.
  for (std::size_t at = inverted.find('\n') + 1; at < inverted.size();
       at = inverted.find('\n', at) + 1)
    inverted[at] = inverted[at] == '0' ? '1' : '0';
  EXPECT_EQ(compute_brep_volume(build(inverted), evaluate), -1000.0);
}

TEST(BrepChecks, HolesSubtract) {
  // A 10 mm cube with a 2 x 2 square hole from z = 0 to z = 10: 1000 - 40.
  const std::string text =
      "KZ_PLANAR_BREP_1 10 960 0.001\n"
      "1 0 10 0 10  0 0 0  10 0 0  0 10 0  10 10 0      2 4 0 0 10 0 10 10 0 10  4 4 4 6 4 6 6 4 "
      "6\n"
      "0 0 10 0 10  0 0 10  10 0 10  0 10 10  10 10 10  2 4 0 0 10 0 10 10 0 10  4 4 4 6 4 6 6 4 "
      "6\n"
      "0 0 10 0 10  0 0 0  10 0 0  0 0 10  10 0 10      1 4 0 0 10 0 10 10 0 10\n"
      "1 0 10 0 10  0 10 0  10 10 0  0 10 10  10 10 10  1 4 0 0 10 0 10 10 0 10\n"
      "1 0 10 0 10  0 0 0  0 10 0  0 0 10  0 10 10      1 4 0 0 10 0 10 10 0 10\n"
      "0 0 10 0 10  10 0 0  10 10 0  10 0 10  10 10 10  1 4 0 0 10 0 10 10 0 10\n"
      // The hole's walls face into the hole.
      "1 4 6 0 10  4 4 0  6 4 0  4 4 10  6 4 10  1 4 4 0 6 0 6 10 4 10\n"
      "0 4 6 0 10  4 6 0  6 6 0  4 6 10  6 6 10  1 4 4 0 6 0 6 10 4 10\n"
      "0 4 6 0 10  4 4 0  4 6 0  4 4 10  4 6 10  1 4 4 0 6 0 6 10 4 10\n"
      "1 4 6 0 10  6 4 0  6 6 0  6 4 10  6 6 10  1 4 4 0 6 0 6 10 4 10\n";
  // The two pierced faces list two loops each. Their second loop runs 4 4, 4 6, 6 6, 6 4, which is
  // clockwise, against the outer loop's direction, so its area counts negatively.
  const auto b = build(text);
  EXPECT_DOUBLE_EQ(compute_brep_volume(b, evaluate), 960.0);
}

TEST(BrepChecks, ComparisonStages) {
  const auto source = build(k_cube);
  // The baseline: a B-rep must match itself, or the refusals below would prove nothing.
  EXPECT_NO_THROW(compare_planar_brep(source, source));
  using Mutation = void (*)(threedm::Brep&);
  struct Case {
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    Mutation change;
    const char* message;
  };
  // Each change has to slip past the stages that come before the one it aims at. Swapping two
  // trims within a loop, for example, keeps the trim count intact and is caught only by the
  // incidence stage.
  const Case cases[] = {
      {[](threedm::Brep& b) { b.trims.pop_back(); }, "Brep source topology counts differ"},
      {[](threedm::Brep& b) { b.vertices[3].point[2] = 10.5; },
       "Brep source vertex coordinates differ"},
      {[](threedm::Brep& b) { b.surfaces[2].order[0] = 3; },
       "Brep source surface type or control counts differ"},
      {[](threedm::Brep& b) {
         // The domain keeps its length of 10 and is merely shifted, which must still count as a
         // difference.
         b.surfaces[1].knots[1] = {1, 11};
       },
       "Brep source parameter domain differs"},
      {[](threedm::Brep& b) { b.surfaces[1].cvs[4] *= 2; }, "Brep source surface controls differ"},
      {[](threedm::Brep& b) { b.faces[5].reversed = !b.faces[5].reversed; },
       "Brep source face orientation or loop count differs"},
      {[](threedm::Brep& b) { std::swap(b.faces[0].loops[0], b.faces[1].loops[0]); },
       "Brep source face loop incidence differs"},
      {[](threedm::Brep& b) { b.loops[2].type = threedm::LoopType::inner; },
       "Brep source loop type or trims differ"},
      {[](threedm::Brep& b) { std::swap(b.loops[0].trims[0], b.loops[0].trims[1]); },
       "Brep source loop trim incidence differs"},
      {[](threedm::Brep& b) { b.curves3[4].to[0] = 3; }, "Brep source spatial edge differs"},
      {[](threedm::Brep& b) { b.trims[7].iso = 0; },
       "Brep source UV trim topology or coordinates differ"},
      {[](threedm::Brep& b) { b.curves2[9].from[1] = 1; },
       "Brep source UV trim topology or coordinates differ"},
      // Tolerances are not compared.
      {[](threedm::Brep& b) {
         b.vertices[0].tolerance = 1;
         b.edges[0].tolerance = 1;
         b.trims[0].tolerance = {1, 1};
       },
       "same"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that changes do not pile up and trigger an earlier stage.
    auto other = source;
    c.change(other);
    // Stands for "no exception", which lets the accepted tolerance case share the comparison with
    // the refused ones.
    std::string got = "same";
    try {
      compare_planar_brep(source, other);
    } catch (const std::runtime_error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.message);
  }
}

}  // namespace
}  // namespace ov::brepwright
