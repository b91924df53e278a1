/*
 * Tests the check that a triangle list exactly fills a region made of one outer ring and its
 * holes. Most cases build rings from doubles, pass them through the validate helper and compare
 * either the exact area or the precise error. Triangle indices number the points ring after ring,
 * so the order of rings and points matters in each case. Further tests call point_in_ring and
 * push_boundary_records directly on prepared points, and the last covers the text form of errors.
 */
#include "ov-exact/planar_region.hpp"

#include <gtest/gtest.h>

#include "exact_builders.hpp"

namespace ov::exact {
namespace {

using Rings = std::vector<RationalRing>;
using Triangles = std::vector<TriangleIndices>;

using namespace builders;

// Each coordinate is the exact value of its double, so a literal such as 0.1 would stand for the
// nearest double and not for 1/10.
RationalRing ring(std::initializer_list<std::pair<double, double>> points) {
  RationalRing out;
  for (const auto& [x, y] : points) out.push_back({F(x), F(y)});
  return out;
}

// Generous limits under which the ordinary cases pass. Tests of a limit copy this value and
// tighten one member.
constexpr RegionLimits kLimits{8192, 128, 300'000'000, 1075, 2304};

// A null cancel pointer runs the check without any means of cancelling it.
std::expected<RegionCheck, KernelError> validate(const Rings& rings, const Triangles& triangles,
                                                 RegionLimits limits = kLimits,
                                                 const core::CancelFlag* cancel = nullptr) {
  return planar_region::validate_region(rings, triangles, limits, cancel);
}

const RationalRing kTriangle = ring({{0, 0}, {1, 0}, {0, 1}});
const RationalRing kSquare = ring({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
const RationalRing kHole = ring({{1, 1}, {1, 3}, {3, 3}, {3, 1}});  // clockwise
// The square with the hole, cut into four trapezoids of two triangles each (outer points 0-3,
// hole points 4-7).
const Triangles kAnnulus = {{0, 1, 7}, {0, 7, 4}, {1, 2, 6}, {1, 6, 7},
                            {2, 3, 5}, {2, 5, 6}, {3, 0, 4}, {3, 4, 5}};

TEST(PlanarRegion, TriangleCostsExactlyThirtyTwoSteps) {
  const auto check = validate({kTriangle}, {{0, 1, 2}});
  ASSERT_TRUE(check.has_value()) << debug_text(check.error());
  EXPECT_EQ(check->area, Q(1, 2));
  // The step count is part of the expected result, so a change in how work is charged shows up
  // here even if the outcome stays the same.
  EXPECT_EQ(check->work_steps, 32u);
  RegionLimits tight = kLimits;
  // The budget is inclusive: 32 steps fit a budget of 32, and 31 is refused.
  tight.work_budget = 32;
  EXPECT_TRUE(validate({kTriangle}, {{0, 1, 2}}, tight).has_value());
  for (std::uint64_t budget : {31u, 0u}) {
    tight.work_budget = budget;
    EXPECT_EQ(validate({kTriangle}, {{0, 1, 2}}, tight).error(),
              KernelError::budget_exceeded("work"));
  }
  // With no rings at all the budget error still wins over the missing outer ring, so work is
  // charged before the input is examined.
  tight.work_budget = 0;
  EXPECT_EQ(validate({}, {}, tight).error(), KernelError::budget_exceeded("work"));
}

TEST(PlanarRegion, OrientationOfRingsIsCorrected) {
  // A clockwise ring is accepted, but each triangle must still be counter-clockwise in the given
  // numbering. Here 0, 1, 2 runs clockwise and is refused, while 0, 2, 1 passes.
  const RationalRing clockwise = ring({{0, 0}, {0, 1}, {1, 0}});
  EXPECT_EQ(validate({clockwise}, {{0, 1, 2}}).error(),
            KernelError::inconsistent_topology("nonpositive cache triangle"));
  const auto fixed = validate({clockwise}, {{0, 2, 1}});
  ASSERT_TRUE(fixed.has_value());
  EXPECT_EQ(fixed->area, Q(1, 2));

  const auto annulus = validate({kSquare, kHole}, kAnnulus);
  ASSERT_TRUE(annulus.has_value()) << debug_text(annulus.error());
  // The outer square of 16 minus the hole of 4.
  EXPECT_EQ(annulus->area, Q(12, 1));
  // The same hole given counter-clockwise is accepted and treated as clockwise.
  const RationalRing ccw_hole = ring({{3, 1}, {3, 3}, {1, 3}, {1, 1}});
  // Reversing the hole turns old index i into 11 - i, so 4 becomes 7 and 5 becomes 6. These are
  // the triangles of kAnnulus with that change applied.
  const Triangles renumbered = {{0, 1, 4}, {0, 4, 7}, {1, 2, 5}, {1, 5, 4},
                                {2, 3, 6}, {2, 6, 5}, {3, 0, 7}, {3, 7, 6}};
  EXPECT_TRUE(validate({kSquare, ccw_hole}, renumbered).has_value());
}

TEST(PlanarRegion, StraightContinuationAndExactArea) {
  // Point 1 lies in the middle of a straight side and must be kept as a vertex. The triangles have
  // areas 1, 2 and 1, which add up to 4.
  const auto check =
      validate({ring({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}})}, {{1, 2, 3}, {1, 3, 4}, {0, 1, 4}});
  ASSERT_TRUE(check.has_value()) << debug_text(check.error());
  EXPECT_EQ(check->area, Q(4, 1));
  // A ring edge covered by two collinear triangle edges meeting at a ring point.
  const double a = 1.0000000000000002;
  // The side is 1 + 2^-52, whose square needs more bits than a double holds. The equality below
  // therefore fails if the area is rounded anywhere.
  const auto thin = validate({ring({{0, 0}, {a, 0}, {0, a}})}, {{0, 1, 2}});
  ASSERT_TRUE(thin.has_value());
  EXPECT_EQ(thin->area, ExactRational::mul(Q(1, 2), ExactRational::mul(F(a), F(a))));
}

TEST(PlanarRegion, RefusedInputs) {
  // These rings are sound by themselves; it is their position relative to kSquare, kHole or each
  // other that makes a case fail.
  const RationalRing far_hole = ring({{5, 5}, {5, 6}, {6, 6}, {6, 5}});
  const RationalRing inner_hole = ring({{1.5, 1.5}, {1.5, 2.5}, {2.5, 2.5}, {2.5, 1.5}});
  const RationalRing hole_a = ring({{1, 1}, {1, 2}, {2, 2}, {2, 1}});
  const RationalRing hole_b = ring({{2, 2}, {2, 3}, {3, 3}, {3, 2}});  // shares (2, 2) with hole_a
  // Its first point (0, 1) lies on the left side of kSquare, where no vertex of the square is, so
  // the contact is between a vertex and an edge.
  const RationalRing touching_outer = ring({{0, 1}, {1, 2}, {1, 1}});
  // The exact error is compared, not just the refusal, so the table also fixes which check reports
  // first.
  struct Case {
    const char* what;
    Rings rings;
    Triangles triangles;
    KernelError want;
  };
  // Ring faults come with triangle lists that do not fit either, which shows that rings are judged
  // first. The count check is an upper bound: seven of the eight annulus triangles pass it and
  // fail at the boundary chain. In the last case the same triangle of area 8 appears twice, so the
  // total of 16 matches the square and the area alone would not reveal the fault.
  const Case cases[] = {
      {"no rings", {}, {}, KernelError::invalid_input("no outer ring")},
      {"two points",
       {ring({{0, 0}, {1, 0}})},
       {{0, 1, 0}},
       KernelError::invalid_input("ring has fewer than three vertices")},
      {"repeated point",
       {ring({{0, 0}, {0, 0}, {1, 0}, {0, 1}})},
       {{0, 2, 3}},
       KernelError::invalid_input("duplicate or retraced adjacent edge")},
      // Edge 0 meets edge 2 at the repeated point before the zero-length closing edge is seen.
      {"closing point repeated",
       {ring({{0, 0}, {1, 0}, {0, 1}, {0, 0}})},
       {{0, 1, 2}},
       KernelError::invalid_input("rings intersect or touch")},
      {"retraced edge",
       {ring({{0, 0}, {2, 0}, {1, 0}, {1, 1}})},
       {{0, 1, 3}},
       KernelError::invalid_input("duplicate or retraced adjacent edge")},
      {"self touch at a vertex",
       {ring({{0, 0}, {2, 0}, {1, 1}, {2, 2}, {0, 2}, {1, 1}})},
       {{0, 1, 2}},
       KernelError::invalid_input("rings intersect or touch")},
      {"crossing edges",
       {ring({{0, 0}, {2, 2}, {2, 0}, {0, 2}})},
       {{0, 1, 2}},
       KernelError::invalid_input("rings intersect or touch")},
      {"holes share a vertex",
       {kSquare, hole_a, hole_b},
       {{0, 1, 2}},
       KernelError::invalid_input("rings intersect or touch")},
      {"hole touches outer ring",
       {kSquare, touching_outer},
       {{0, 1, 2}},
       KernelError::invalid_input("rings intersect or touch")},
      {"hole outside",
       {kSquare, far_hole},
       {{0, 1, 2}},
       KernelError::invalid_input("hole outside outer ring")},
      {"nested holes",
       {kSquare, kHole, inner_hole},
       {{0, 1, 2}},
       KernelError::invalid_input("nested holes")},
      {"no triangle", {kTriangle}, {}, KernelError::invalid_input("cache triangle count")},
      {"too many triangles",
       {kTriangle},
       {{0, 1, 2}, {0, 1, 2}},
       KernelError::invalid_input("cache triangle count")},
      {"index equal to point count",
       {kTriangle},
       {{0, 1, 3}},
       KernelError::invalid_input("cache triangle index")},
      {"degenerate triangle",
       {kSquare},
       {{0, 1, 1}, {0, 2, 3}},
       KernelError::inconsistent_topology("nonpositive cache triangle")},
      {"missing triangle",
       {kSquare, kHole},
       Triangles(kAnnulus.begin(), kAnnulus.end() - 1),
       KernelError::inconsistent_topology("cache boundary chain mismatch")},
      {"wrong diagonal pair",
       {kSquare},
       {{0, 1, 2}, {0, 1, 2}},
       KernelError::inconsistent_topology("cache boundary chain mismatch")},
  };
  for (const Case& c : cases) {
    const auto got = validate(c.rings, c.triangles);
    // Asserts first because error() may not be read when a value is present.
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error(), c.want) << c.what << ": " << debug_text(got.error());
  }
}

// Coordinates beyond the double range leave the points without floating boxes: every decision
// is then exact, with the same outcome.
TEST(PlanarRegion, PointsWithoutBoxes) {
  // 2^1100 exceeds the largest double, so the enclosure has an infinite bound and make stores no
  // box. The corner (0, 0) stays at zero and keeps its box, so points with and without boxes are
  // mixed.
  mpz_class scale = 1;
  scale <<= 1100;
  const ExactRational k =
      *ExactRational::make(ExactInteger::from_mpz(scale), ExactInteger::from_i64(1));
  auto scaled = [&](const RationalRing& ring) {
    RationalRing out;
    for (const RationalPoint& p : ring)
      out.push_back({ExactRational::mul(p.x, k), ExactRational::mul(p.y, k)});
    return out;
  };
  // The scaled coordinate 4 * 2^1100 has 1103 bits, so this case needs larger limits than kLimits.
  const RegionLimits wide{8192, 128, 300'000'000, 2000, 5000};
  const auto check = validate({scaled(kSquare), scaled(kHole)}, kAnnulus, wide);
  ASSERT_TRUE(check.has_value()) << debug_text(check.error());
  // Scaling both axes by k multiplies the area by k squared.
  EXPECT_EQ(check->area, ExactRational::mul(Q(12, 1), ExactRational::mul(k, k)));
  // The cost must not depend on whether boxes or integers settled a comparison, or the same shape
  // could pass a budget at one scale and fail at another.
  EXPECT_EQ(check->work_steps, validate({kSquare, kHole}, kAnnulus)->work_steps);
  const RationalRing touching = scaled(ring({{0, 1}, {1, 2}, {1, 1}}));
  EXPECT_EQ(validate({scaled(kSquare), touching}, {{0, 1, 2}}, wide).error(),
            KernelError::invalid_input("rings intersect or touch"));
}

TEST(PlanarRegion, LimitsAndCancellation) {
  RegionLimits limits = kLimits;
  limits.max_rings = 1;
  // The ring limit is checked before any ring is read.
  EXPECT_EQ(validate({kTriangle, ring({{0, 0}})}, {{0, 1, 2}}, limits).error(),
            KernelError::budget_exceeded("rings"));
  limits = kLimits;
  // The square and the hole have eight points together, so the limit is on the sum over rings and
  // not on each ring.
  limits.max_points = 6;
  EXPECT_EQ(validate({kSquare, kHole}, kAnnulus, limits).error(),
            KernelError::budget_exceeded("points"));
  limits = kLimits;
  // 0.5 is stored as 1/2, and its denominator 2 already takes two bits.
  limits.coordinate_bits = 1;
  EXPECT_EQ(validate({ring({{0, 0}, {1, 0}, {0.5, 1}})}, {{0, 1, 2}}, limits).error(),
            KernelError::budget_exceeded("coordinate bits"));
  limits = kLimits;
  // Three bits hold values up to 7, while the area of this region is 12.
  limits.accumulator_bits = 3;
  EXPECT_EQ(validate({kSquare, kHole}, kAnnulus, limits).error(),
            KernelError::budget_exceeded("area accumulator bits"));
  // A flag set before the call ends the check with the cancelled error, although the input is
  // valid. The flag below is never set and must not change the outcome.
  core::CancelFlag stop;
  stop.cancel();
  EXPECT_EQ(validate({kTriangle}, {{0, 1, 2}}, kLimits, &stop).error(), KernelError::cancelled());
  const core::CancelFlag go;
  EXPECT_TRUE(validate({kTriangle}, {{0, 1, 2}}, kLimits, &go).has_value());
}

TEST(PlanarRegion, PointInRing) {
  std::vector<ExactPlanarPoint> prepared;
  for (const auto& p : kSquare) prepared.push_back(ExactPlanarPoint::make(p.x, p.y));
  // The indices refer to prepared, and the reversed list checks that the answer does not depend on
  // the direction of the ring.
  const std::vector<std::size_t> square = {0, 1, 2, 3}, reversed = {3, 2, 1, 0};
  struct Case {
    double x, y;
    bool inside;
  };
  // Points on the boundary count as outside, be it on an edge such as (4, 2) or at the corner (0,
  // 0). The point (-1, 4) is level with the top edge, where counting crossings along a horizontal
  // line could go wrong at the vertices.
  for (const Case c :
       {Case{2, 2, true}, Case{0.5, 3.9, true}, Case{4, 2, false}, Case{0, 0, false},
        Case{2, 4, false}, Case{5, 2, false}, Case{-1, 4, false}, Case{2, -0.1, false}}) {
    const ExactPlanarPoint q = ExactPlanarPoint::make(F(c.x), F(c.y));
    for (const auto* order : {&square, &reversed}) {
      // A new meter for each query keeps the steps of earlier ones from using up the 100.
      WorkMeter meter(nullptr, 100);
      EXPECT_EQ(planar_region::point_in_ring(*order, q, prepared, meter), c.inside)
          << c.x << "," << c.y;
    }
  }
  // Three steps are too few for this ring of four edges, and the result must then be an error
  // rather than a guess of true or false.
  WorkMeter short_meter(nullptr, 3);
  EXPECT_EQ(planar_region::point_in_ring(square, ExactPlanarPoint::make(F(2), F(2)), prepared,
                                         short_meter)
                .error(),
            KernelError::budget_exceeded("work"));
}

TEST(PlanarRegion, BoundaryRecordsArePrimitiveAndDirectionFree) {
  std::vector<ExactPlanarPoint> prepared;
  // The points lie on the line y = x, so each segment must yield the same coefficients 1, -1 and
  // 0, whichever way it runs.
  for (double v : {0.0, 2.0, 3.0, 1.0}) prepared.push_back(ExactPlanarPoint::make(F(v), F(v)));
  // With W = 9 and X = Y = 3, this point brings in common factors that must be divided out to
  // reach the same coefficients.
  prepared.push_back(ExactPlanarPoint::make(Q(1, 3), Q(1, 3)));
  std::vector<BoundaryRecord> records;
  // Each call adds two records: the first point with the given sign and the second with its
  // negative. Point 1 thus gets -1 here and +1 from the third call, which sum to zero.
  planar_region::push_boundary_records(records, prepared, 0, 1, +1);
  planar_region::push_boundary_records(records, prepared, 2, 3, -1);
  planar_region::push_boundary_records(records, prepared, 4, 1, -1);
  ASSERT_EQ(records.size(), 6u);
  const std::uint64_t points[] = {0, 1, 2, 3, 4, 1};
  // The second segment runs down the line and the third up it, yet both start with -1, so the sign
  // comes from the argument and not from the geometry.
  const int directions[] = {1, -1, -1, 1, -1, 1};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].a, ExactInteger::from_i64(1));
    EXPECT_EQ(records[i].b, ExactInteger::from_i64(-1));
    EXPECT_EQ(records[i].c.sign(), 0);
    EXPECT_EQ(records[i].point, points[i]);
    EXPECT_EQ(records[i].direction, directions[i]);
  }
}

TEST(KernelError, DebugText) {
  EXPECT_EQ(debug_text(KernelError::invalid_input("no outer ring")),
            "InvalidInput(\"no outer ring\")");
  EXPECT_EQ(debug_text(KernelError::budget_exceeded("work")), "BudgetExceeded(\"work\")");
  EXPECT_EQ(debug_text(KernelError::cancelled()), "Cancelled");
  // Without a label there is nothing to put on a line of its own, so both styles give the same
  // text.
  EXPECT_EQ(debug_text(KernelError::cancelled(), DebugStyle::Alternate), "Cancelled");
  // Quotes and backslashes inside the label are escaped, which keeps the end of the quoted text
  // unambiguous.
  EXPECT_EQ(debug_text(KernelError::inconsistent_topology("say \"hi\" \\ bye")),
            "InconsistentTopology(\"say \\\"hi\\\" \\\\ bye\")");
  // The alternate style places the label on its own line, indented by four spaces and followed by
  // a comma.
  EXPECT_EQ(debug_text(KernelError::invalid_input("no outer ring"), DebugStyle::Alternate),
            "InvalidInput(\n    \"no outer ring\",\n)");
}

}  // namespace
}  // namespace ov::exact
