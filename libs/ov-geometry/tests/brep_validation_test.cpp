/*
 * Tests the validation of B-rep records and their placement by an affine frame. The tables fix
 * which message each broken rule gives and, where several rules are broken, which one is reported
 * first. A plain version of the loop rules then serves as a second opinion on thousands of random
 * degenerate loops. Later tests probe both sides of the work and storage budgets, and the last one
 * checks that a placed record keeps its outward sides and is validated again.
 */
#include "ov-geometry/brep_validation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>

#include "brep_fixtures.hpp"

namespace ov::geometry {
namespace {

using fixtures::circle;
using fixtures::square;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kSelf = "face 0: trim loop self-intersects or touches itself";
constexpr const char* kBacktracks = "face 0: trim loop backtracks";
constexpr const char* kZeroArea = "face 0: trim loop has zero or non-finite area";
constexpr const char* kEscapes = "face 0: inner loop touches or escapes outer loop";
constexpr const char* kHoles = "face 0: inner loops touch, overlap or nest";
constexpr const char* kWork = "B-rep trim validation work budget exceeded";

std::string message_of(const Brep& b) {
  const auto r = brep::validate(b);
  return r ? "ok" : r.error().message;
}

// One flat face over the parameter square [0, 4]².
Brep with_loops(std::vector<Point2d> outer, std::vector<std::vector<Point2d>> inner = {}) {
  // The span of 4 gives room for loops and holes of different sizes while the domain limit can
  // still be tested.
  return Brep{{fixtures::face(fixtures::flat_patch({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 4),
                              std::move(outer), std::move(inner))},
              0.01};
}

TEST(BrepValidate, ToleranceAndFaceCount) {
  struct Case {
    double tolerance;
    const char* expected;
  };
  // A null expectation stands for the tolerance message. The two accepted values are the limits
  // themselves, so the range is inclusive; NaN has to be refused too.
  for (const Case& c : {Case{0.000001, "ok"}, Case{1.0, "ok"}, Case{0.00000099, nullptr},
                        Case{1.0000001, nullptr}, Case{kNaN, nullptr}, Case{-0.5, nullptr}}) {
    Brep b = fixtures::one_face();
    b.tolerance = c.tolerance;
    EXPECT_EQ(message_of(b), c.expected ? c.expected : "B-rep tolerance must be 0.000001..1 mm")
        << c.tolerance;
  }
  Brep b = fixtures::one_face();
  b.faces.clear();
  EXPECT_EQ(message_of(b), "B-rep needs 1..4096 faces");
  b.faces.assign(4097, fixtures::one_face().faces[0]);
  EXPECT_EQ(message_of(b), "B-rep needs 1..4096 faces");
  // Back to a permitted face count, so that the broken surface of face 1 is reached and named by
  // its index.
  b.faces.resize(2);
  b.faces[1].surface.weights[0] = 0;
  EXPECT_EQ(message_of(b), "face 1: NURBS surface has invalid control grid/weights");
  // Restores the weight first; otherwise the previous fault would still be there beside the knot
  // fault.
  b.faces[1].surface = b.faces[0].surface;
  // Leaves 3 knots where 2 controls of degree 1 need 4.
  b.faces[1].surface.u_knots.pop_back();
  EXPECT_EQ(message_of(b),
            "face 1: NURBS requires degree 1..16, <=8192 finite controls, positive weights and a "
            "valid knot vector");
}

TEST(BrepValidate, TrimLoopRules) {
  struct Case {
    const char* name;
    std::vector<Point2d> loop;
    const char* expected;
  };
  // Several loops break more than one rule. The symmetric bow-tie also crosses itself, but its
  // lobes cancel and the area is reported first; the crossed loop has a shoelace sum of -4 + 2 =
  // -2 and so gets as far as the crossing test. Loops close by themselves, so repeating the first
  // point at the end counts as touching.
  const Case cases[] = {
      {"square counter-clockwise", square(0, 1), "ok"},
      {"square clockwise", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, "ok"},
      {"whole domain", square(0, 4), "ok"},
      {"two points", {{0, 0}, {1, 1}}, "face 0: trim loop point count out of range"},
      {"8193 points", circle(8193, 2, 1), "face 0: trim loop point count out of range"},
      {"point beyond the domain",
       {{0, 0}, {4.000000000000001, 0}, {1, 1}},
       "face 0: trim loop leaves the finite parameter domain"},
      {"NaN point",
       {{0, 0}, {1, kNaN}, {1, 1}},
       "face 0: trim loop leaves the finite parameter domain"},
      {"three collinear points", {{0, 0}, {1, 1}, {2, 2}}, kZeroArea},
      {"symmetric bow-tie", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, kZeroArea},
      {"first two points equal",
       {{0, 0}, {0, 0}, {1, 0}, {1, 1}},
       "face 0: trim loop has duplicate adjacent vertices"},
      {"later points equal", {{0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}}, kBacktracks},
      {"last repeats first", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, kSelf},
      {"collinear forward", {{0, 0}, {1, 0}, {2, 0}, {1, 1}}, "ok"},
      {"collinear turn back", {{0, 0}, {2, 0}, {1, 0}, {1, 1}}, kBacktracks},
      {"crossed", {{0, 0}, {2, 2}, {2, 0}, {0, 1}}, kSelf},
      {"pinch", {{0, 0}, {2, 0}, {1, 1}, {2, 2}, {0, 2}, {1, 1}}, kSelf},
      {"vertex on a far edge", {{0, 0}, {2, 0}, {2, 2}, {1, 0}, {0, 2}}, kSelf},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(with_loops(c.loop)), c.expected) << c.name;
}

TEST(BrepValidate, HoleRules) {
  const auto hole = [](double lo, double hi) { return square(lo, hi); };
  struct Case {
    const char* name;
    std::vector<std::vector<Point2d>> holes;
    const char* expected;
  };
  // Nested holes have no meeting edges, so they need a containment test, and both orders are
  // listed because either hole may be the inner one. In the last case the first hole has a single
  // point, which shows that the number of holes is checked before their contents.
  const Case cases[] = {
      {"two disjoint holes", {hole(0.5, 1), hole(2, 3)}, "ok"},
      {"hole sharing a vertex with the outer loop", {{{0, 0}, {1, 0.5}, {0.5, 1}}}, kEscapes},
      {"hole outside", {{{3.6, 3.6}, {3.9, 3.6}, {3.9, 3.9}}}, kEscapes},
      {"first point on the outer loop", {{{3.5, 2}, {3, 1}, {3, 3}}}, kEscapes},
      {"holes sharing a vertex", {hole(0.5, 1), hole(1, 2)}, kHoles},
      {"crossing holes", {hole(0.5, 1.5), hole(1, 2)}, kHoles},
      {"hole inside a hole", {hole(0.5, 3), hole(1, 2)}, kHoles},
      {"hole around a hole", {hole(1, 2), hole(0.5, 3)}, kHoles},
      {"clockwise hole", {{{1, 1}, {1, 2}, {2, 2}, {2, 1}}}, "ok"},
      {"129 holes, the first broken", std::vector(129, std::vector<Point2d>{{0, 0}}),
       "face 0: too many inner loops"},
  };
  // The outer loop ends at 3.5 inside a domain of 4, so a hole at 3.6 is outside the loop without
  // leaving the domain.
  for (const Case& c : cases)
    EXPECT_EQ(message_of(with_loops(square(0, 3.5), c.holes)), c.expected) << c.name;
}

// The loop rules written out plainly, pair by pair, as an oracle for the optimised checks.
std::string plain_loop_verdict(const std::vector<Point2d>& p) {
  const auto orient = [](Point2d a, Point2d b, Point2d c) {
    return (c.v - a.v) * (b.u - a.u) - (c.u - a.u) * (b.v - a.v);
  };
  const auto in_box = [](Point2d q, Point2d a, Point2d b) {
    return std::min(a.u, b.u) <= q.u && q.u <= std::max(a.u, b.u) && std::min(a.v, b.v) <= q.v &&
           q.v <= std::max(a.v, b.v);
  };
  const auto segments_meet = [&](Point2d a, Point2d b, Point2d c, Point2d d) {
    const double o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a),
                 o4 = orient(c, d, b);
    // Handles crossings with strictly opposite signs; touching and collinear contact fall through
    // to the box tests.
    if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0)))
      return true;
    return (o3 == 0 && in_box(a, c, d)) || (o4 == 0 && in_box(b, c, d)) ||
           (o1 == 0 && in_box(c, a, b)) || (o2 == 0 && in_box(d, a, b));
  };
  const std::size_t n = p.size();
  double sum = -0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const Point2d a = p[k], b = p[(k + 1) % n];
    // Coordinates are taken relative to the first point, and the sum is twice the signed area.
    sum += (a.u - p[0].u) * (b.v - p[0].v) - (b.u - p[0].u) * (a.v - p[0].v);
  }
  if (sum / 2 == 0) return kZeroArea;
  // Faults are looked for edge by edge, and the first one found decides the message. The order of
  // the checks below is thus part of the expected result.
  for (std::size_t k = 0; k < n; ++k) {
    const Point2d a = p[k], b = p[(k + 1) % n], c = p[(k + 2) % n];
    if (a == b) return "face 0: trim loop has duplicate adjacent vertices";
    // Collinear points going forward have a positive dot product and pass. For (0, 0), (2, 0), (1,
    // 0) it is -2. It is 0 when b equals c, so a later duplicate is reported here, one step before
    // the equality test would see it.
    if (orient(a, b, c) == 0 && (c.u - b.u) * (b.u - a.u) + (c.v - b.v) * (b.v - a.v) <= 0)
      return kBacktracks;
    // Compares edge k with the edges from p[j - 1] to p[j], skipping its neighbours, which share a
    // vertex with it. For n = 5, edge 0 meets j = 3 and 4, leaving out the closing edge; edge 1
    // meets j = 4 and 5, where 5 wraps to point 0.
    for (std::size_t j = k + 3; k + 1 < n && j <= (k == 0 ? n - 1 : n); ++j) {
      if (segments_meet(a, b, p[j - 1], p[j % n])) return kSelf;
    }
  }
  return "ok";
}

TEST(BrepValidate, LoopChecksAgreeWithThePlainRulesOnDegenerateLoops) {
  // Points on a coarse grid make collinear runs, shared vertices and touching edges common.
  std::mt19937 rng(11);
  int accepted = 0;
  for (int trial = 0; trial < 20'000; ++trial) {
    std::vector<Point2d> loop(3 + rng() % 7);
    // Gives u from 0 to 3 and v from 0 to 1.5 in steps of 0.5. These values and their products are
    // exact in a double, so a zero orientation is really zero.
    for (Point2d& q : loop) q = {double(rng() % 4), double(rng() % 4) * 0.5};
    const std::string want = plain_loop_verdict(loop);
    accepted += want == "ok";
    ASSERT_EQ(message_of(with_loops(loop)), want) << trial;
  }
  // Guards against a run in which nearly all loops are refused and the "ok" path is hardly
  // compared.
  EXPECT_GT(accepted, 100);
}

// A loop of n points that turns back on itself at its second point.
std::vector<Point2d> backtracking(std::size_t n) {
  auto loop = circle(n, 2, 1.5);
  // Point 0 is (3.5, 2), so the loop goes to 3.501 and back to 3.5005 on the same v. The
  // orientation is exactly 0 and the dot product negative. This gives a message that can come just
  // from the loop checks.
  loop[1] = {loop[0].u + 1e-3, loop[0].v};
  loop[2] = {loop[0].u + 5e-4, loop[0].v};
  return loop;
}

TEST(BrepValidate, WorkBudgetAllows11313TrimPointsOnAFace) {
  // The budget is checked before the loops: 11,313 points reach the loop checks.
  EXPECT_EQ(message_of(with_loops(backtracking(8192), {circle(3121, 2, 0.5)})), kBacktracks);
  // One point more makes 11,314. The figures fit a charge of n * n / 2 per face: 11,313 points
  // cost just under 64,000,000 and 11,314 just over.
  EXPECT_EQ(message_of(with_loops(backtracking(8192), {circle(3122, 2, 0.5)})), kWork);
  // This loop also has more than 8192 points, but the work budget is reported before the point
  // count.
  EXPECT_EQ(message_of(with_loops(circle(12'000, 2, 1))), kWork);
}

TEST(BrepValidate, WorkBudgetIsSharedByAllFaces) {
  Brep two = with_loops(circle(8000, 2, 1.5));
  two.faces.push_back(with_loops(backtracking(8000)).faces[0]);
  EXPECT_EQ(message_of(two), "face 1: trim loop backtracks");  // 2 x 32,000,000 pass
  // One more point raises this face above 32,000,000, and together with the first face the sum no
  // longer fits.
  two.faces[1].outer_loop = backtracking(8001);
  EXPECT_EQ(message_of(two), kWork);
}

TEST(BrepValidate, StorageBudgetCountsKnotsControlsAndTrims) {
  // A 256 x 256 surface stores 516 knots and 4 x 65,536 values; four of them exceed 1,000,000.
  Brep b{{}, 0.01};
  for (int i = 0; i < 4; ++i) {
    BrepFace f = fixtures::one_face().faces[0];
    NurbsSurface& s = f.surface;
    s.u_count = s.v_count = 256;
    s.u_knots.assign(258, 0);
    // Fills in the inner knots, giving 0, 0, 1, ..., 255, 255: 256 controls + degree 1 + 1 = 258
    // entries.
    for (std::size_t k = 1; k < 257; ++k) s.u_knots[k] = double(k - 1);
    s.u_knots[257] = 255;
    s.v_knots = s.u_knots;
    s.weights.assign(65'536, 1);
    s.controls.resize(65'536);
    for (std::size_t k = 0; k < s.controls.size(); ++k)
      s.controls[k] = {double(k % 256), double(k / 256), 0};
    b.faces.push_back(f);
  }
  EXPECT_EQ(message_of(b), "B-rep controls/trims exceed storage budget");
  // With trims, a face counts 262,668 values. Three make 788,004 and fit; four make 1,050,672.
  b.faces.pop_back();
  EXPECT_EQ(message_of(b), "ok");
}

TEST(BrepPlace, MovesControlsAndKeepsOutwardSidesOutward) {
  Brep b = with_loops(square(0, 1), {square(0.25, 0.5)});
  b.faces.push_back(with_loops(square(1, 2)).faces[0]);
  b.faces[1].reversed = true;
  b.faces[0].surface.controls[3] = {4, 4, 2};  // bent, to see every coordinate move

  AffineFrame mirror{};
  // The determinant is -1, so the mirror turns the normal of each patch around.
  mirror[0] = -1, mirror[5] = 1, mirror[10] = 1, mirror[15] = 1;
  const auto mirrored = brep::place_brep(b, mirror);
  ASSERT_TRUE(mirrored.has_value()) << mirrored.error().message;
  for (std::size_t f = 0; f < 2; ++f) {
    // Toggling the flag makes up for the turned normal. It is checked on a face that was reversed
    // and on one that was not. The trim loops live in parameter space, so they stay as they were.
    EXPECT_NE(mirrored->faces[f].reversed, b.faces[f].reversed);
    EXPECT_EQ(mirrored->faces[f].outer_loop, b.faces[f].outer_loop);
    EXPECT_EQ(mirrored->faces[f].inner_loops, b.faces[f].inner_loops);
    for (std::size_t k = 0; k < 4; ++k) {
      const Point3d p = b.faces[f].surface.controls[k];
      EXPECT_EQ(mirrored->faces[f].surface.controls[k], (Point3d{-p.x, p.y, p.z}));
    }
  }

  AffineFrame shift = AffineFrame::identity();
  shift[12] = 1, shift[13] = 2, shift[14] = 3;
  Brep expected = b;
  for (BrepFace& f : expected.faces) {
    for (Point3d& p : f.surface.controls) p = {p.x + 1, p.y + 2, p.z + 3};
  }
  // A translation keeps the orientation, so the whole record must match with its flags unchanged.
  EXPECT_EQ(brep::place_brep(b, shift), expected);

  AffineFrame singular = AffineFrame::identity();
  singular[0] = singular[5] = singular[10] = 0;
  EXPECT_EQ(brep::place_brep(b, singular).error().message, "placement frame is singular");
  AffineFrame huge = AffineFrame::identity();
  // Moves the controls at 4 to 4e12. The refusal names a face and its surface, so it comes from
  // checking the placed record and not from the frame.
  huge[0] = huge[5] = huge[10] = 1e12;
  EXPECT_EQ(brep::place_brep(b, huge).error().message,
            "face 0: NURBS surface has invalid control grid/weights");
}

}  // namespace
}  // namespace ov::geometry
