/*
 * Checks NURBS curves against results known by hand and against the rules for valid input. Shape
 * tests evaluate a Bezier cubic, a circular arc and a polyline at parameters with simple answers.
 * Rule tests start from the same valid cubic, break one property and compare the exact message.
 * The edits keep array lengths consistent where another rule is meant to fail, so that each case
 * reaches its own check.
 */
#include "ov-geometry/nurbs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ov::geometry {
namespace {

constexpr const char* kGeneral =
    "NURBS requires degree 1..16, <=8192 finite controls, positive weights and a valid knot vector";
constexpr const char* kMultiplicity = "NURBS knot multiplicity exceeds degree+1";
constexpr const char* kOutside = "NURBS parameter is outside its domain";
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Four controls of degree 3 need 4 + 3 + 1 = 8 knots. With four knots at each end and none inside,
// the curve is a single Bezier segment over 0..1.
NurbsCurve clamped_cubic() {
  return NurbsCurve{
      {0, 0, 0, 0, 1, 1, 1, 1}, {1, 1, 1, 1}, {{0, 0, 0}, {8, 16, 0}, {24, 16, 8}, {32, 0, -8}}, 3};
}

std::string message_of(const NurbsCurve& c) {
  auto r = c.validate();
  return r ? "ok" : r.error().message;
}

TEST(NurbsCurve, ClampedCubicHitsItsEndControlsAndBezierMidpoint) {
  const NurbsCurve c = clamped_cubic();
  ASSERT_EQ(c.domain(), (Domain{0, 1}));
  EXPECT_EQ(c.evaluate(0.0), c.controls.front());
  EXPECT_EQ(c.evaluate(1.0), c.controls.back());
  // (P0 + 3 P1 + 3 P2 + P3) / 8, exact for these integers.
  EXPECT_EQ(c.evaluate(0.5), (Point3d{16, 12, 2}));
}

TEST(NurbsCurve, RationalQuadraticTracesTheUnitCircle) {
  const double h = std::sqrt(0.5);
  // A middle weight of cos 45 degrees, the square root of one half, turns this quadratic into an
  // exact quarter circle; with equal weights it would be a parabola. At t = 0.5, x is (1 + 2h) /
  // (2 + 2h), which equals h. The tolerance covers rounding only.
  const NurbsCurve arc{{0, 0, 0, 1, 1, 1}, {1, h, 1}, {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 2};
  for (double t : {0.1, 0.25, 0.5, 0.9}) {
    const Point3d p = *arc.evaluate(t);
    EXPECT_NEAR(std::hypot(p.x, p.y), 1.0, 1e-15) << t;
  }
  EXPECT_NEAR(arc.evaluate(0.5)->x, h, 1e-15);
}

TEST(NurbsCurve, InteriorKnotsSelectTheRightSpan) {
  // A degree-1 curve is its control polygon; knots 0, 0, 1, 3, 3 put the kink at t = 1.
  const NurbsCurve line{{0, 0, 1, 3, 3}, {1, 1, 1}, {{0, 0, 0}, {2, 0, 0}, {2, 4, 0}}, 1};
  EXPECT_EQ(line.evaluate(0.5), (Point3d{1, 0, 0}));
  EXPECT_EQ(line.evaluate(1.0), (Point3d{2, 0, 0}));
  // The second span runs from 1 to 3, so t = 2 is halfway between (2, 0, 0) and (2, 4, 0). Picking
  // the wrong span or assuming knots one apart would miss it. The domain's end, t = 3, must use
  // the last non-empty span.
  EXPECT_EQ(line.evaluate(2.0), (Point3d{2, 2, 0}));
  EXPECT_EQ(line.evaluate(3.0), (Point3d{2, 4, 0}));
}

TEST(NurbsCurve, ValidationRules) {
  struct Case {
    const char* name;
    void (*edit)(NurbsCurve&);
    const char* expected;
  };
  // Weights may be as small as a subnormal but no larger than 1e12, and coordinates may reach 1e12
  // in magnitude but not the next double above it. The message mentions neither upper limit, so
  // these cases are what pins them.
  const Case cases[] = {
      {"valid", [](NurbsCurve&) {}, "ok"},
      {"degree 0", [](NurbsCurve& c) { c.degree = 0; }, kGeneral},
      {"degree 17", [](NurbsCurve& c) { c.degree = 17; }, kGeneral},
      {"controls not above degree",
       [](NurbsCurve& c) {
         c.degree = 4;
         // Keeps the length right for the new degree, 4 + 4 + 1 = 9 knots, so only the rule that
         // controls must outnumber the degree can fail.
         c.knots.push_back(1);
       },
       kGeneral},
      {"8193 controls",
       [](NurbsCurve& c) {
         c.controls.assign(8193, {});
         c.weights.assign(8193, 1);
         // 8193 + 3 + 1 = 8197 knots. They begin with four zeros and then increase, so the knot
         // vector is acceptable and only the control count is over the limit.
         c.knots.assign(8197, 0);
         for (std::size_t i = 4; i < c.knots.size(); ++i) c.knots[i] = double(i);
       },
       kGeneral},
      {"knot short", [](NurbsCurve& c) { c.knots.pop_back(); }, kGeneral},
      {"weight short", [](NurbsCurve& c) { c.weights.pop_back(); }, kGeneral},
      {"knot NaN", [](NurbsCurve& c) { c.knots[4] = kNaN; }, kGeneral},
      {"knot infinite", [](NurbsCurve& c) { c.knots[7] = kInf; }, kGeneral},
      {"knots decrease",
       [](NurbsCurve& c) {
         c.knots[4] = 0.5;
         c.knots[5] = 0.25;
       },
       kGeneral},
      {"weight 0", [](NurbsCurve& c) { c.weights[1] = 0; }, kGeneral},
      {"weight -1", [](NurbsCurve& c) { c.weights[1] = -1; }, kGeneral},
      {"weight inf", [](NurbsCurve& c) { c.weights[1] = kInf; }, kGeneral},
      {"weight NaN", [](NurbsCurve& c) { c.weights[1] = kNaN; }, kGeneral},
      {"weight 2e12", [](NurbsCurve& c) { c.weights[1] = 2e12; }, kGeneral},
      {"weight 1e12", [](NurbsCurve& c) { c.weights[1] = 1e12; }, "ok"},
      {"weight subnormal", [](NurbsCurve& c) { c.weights[1] = 1e-310; }, "ok"},
      {"control 1e12", [](NurbsCurve& c) { c.controls[2].z = -1e12; }, "ok"},
      {"control above 1e12", [](NurbsCurve& c) { c.controls[2].z = std::nextafter(1e12, 2e12); },
       kGeneral},
      {"control NaN", [](NurbsCurve& c) { c.controls[3].y = kNaN; }, kGeneral},
      {"empty domain", [](NurbsCurve& c) { c.knots.assign(8, 0.0); }, kGeneral},
      {"knot repeated five times",
       [](NurbsCurve& c) {
         // Five controls need nine knots, so the lengths agree and the domain 0..1 is not empty.
         // Five zeros exceed the four that degree 3 allows, which gives the separate multiplicity
         // message.
         c.knots = {0, 0, 0, 0, 0, 1, 1, 1, 1};
         c.controls.push_back({1, 1, 1});
         c.weights.push_back(1);
       },
       kMultiplicity},
      {"interior knot repeated four times",
       [](NurbsCurve& c) {
         // Four equal knots are exactly degree + 1, the most allowed, even inside the domain,
         // where the curve may then break into separate pieces.
         c.knots = {0, 0, 0, 0, 0.5, 0.5, 0.5, 0.5, 1, 1, 1, 1};
         c.controls.resize(8);
         c.weights.assign(8, 1);
       },
       "ok"},
  };
  for (const Case& k : cases) {
    NurbsCurve c = clamped_cubic();
    k.edit(c);
    EXPECT_EQ(message_of(c), k.expected) << k.name;
  }
}

TEST(NurbsCurve, EvaluationRefusesParametersOutsideTheDomain) {
  const NurbsCurve c = clamped_cubic();
  // Uses the doubles directly beside 0 and 1, so any tolerance at the ends would fail here. NaN
  // compares false with everything and slips past a test written as t < start or t > end.
  for (double t : {kNaN, kInf, std::nextafter(0.0, -1.0), std::nextafter(1.0, 2.0)}) {
    ASSERT_FALSE(c.evaluate(t).has_value()) << t;
    EXPECT_EQ(c.evaluate(t).error().message, kOutside) << t;
  }
  NurbsCurve bad = c;
  // Evaluation and domain both validate the curve themselves, so a broken curve is refused without
  // a separate call to validate.
  bad.weights[0] = 0;
  EXPECT_EQ(bad.evaluate(0.5).error().message, kGeneral);
  EXPECT_EQ(bad.domain().error().message, kGeneral);
}

}  // namespace
}  // namespace ov::geometry
