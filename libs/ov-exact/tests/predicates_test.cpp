/*
 * Checks the floating-point interval arithmetic, the filtered orientation test and the exact
 * planar point operations against hand-worked values and against a GMP rational reference that
 * never rounds. The small helpers at the top build points from doubles, or scale them by a power
 * of two beyond the range of a double. The randomized tests draw a configuration, take its sign
 * from the reference and require the same sign from the predicates. The table tests pin the edges:
 * shortcuts that keep endpoints unwidened, overflow, non-finite input, exact collinearity and gaps
 * of one ulp.
 */
#include "ov-exact/predicates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "exact_builders.hpp"

namespace ov::exact {
namespace {

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();
const double kNaN = std::nan("");

// The neighbouring double, one ulp away. These two give the expected ends of a result widened
// outwards: below(0) is -kTiny, and above(kMax) is infinity.
double below(double v) { return std::nextafter(v, -kInf); }
double above(double v) { return std::nextafter(v, kInf); }

using namespace builders;

ExactPlanarPoint P(double x, double y) { return ExactPlanarPoint::make(F(x), F(y)); }
// The factor 2^exponent is built as a GMP integer because 2^1100 does not fit in a double, whose
// largest value lies just under 2^1024. The exponent is a shift count and so must not be negative.
ExactPlanarPoint scaled(double x, double y, long exponent) {
  mpz_class s = 1;
  s <<= exponent;
  const ExactRational k =
      *ExactRational::make(ExactInteger::from_mpz(s), ExactInteger::from_i64(1));
  return ExactPlanarPoint::make(ExactRational::mul(F(x), k), ExactRational::mul(F(y), k));
}

// The orientation sign computed with GMP rationals only: never rounded, never filtered.
std::strong_ordering reference_orientation(predicates::Point2 a, predicates::Point2 b,
                                           predicates::Point2 c) {
  // A finite double converts to mpq_class without rounding, so this determinant is exact; NaN or
  // infinity has no rational value and must not reach it. For (0,0), (1,0), (0,1) it is 1*1 - 0*0
  // = 1, so a counterclockwise turn compares greater.
  const mpq_class d = (mpq_class(b[0]) - mpq_class(a[0])) * (mpq_class(c[1]) - mpq_class(a[1])) -
                      (mpq_class(b[1]) - mpq_class(a[1])) * (mpq_class(c[0]) - mpq_class(a[0]));
  return sgn(d) <=> 0;
}

TEST(Interval, OperationCases) {
  using R = std::expected<Interval, IntervalError>;
  struct Case {
    const char* what;
    R got;
    R want;
  };
  // Adding zero, subtracting a zero right operand and multiplying by one or zero must return
  // untouched ends, while other results move one ulp outwards even when exact: 1 + 2 gives
  // below(3) to above(3). In the mixed-sign product the corners are -3, -4, 6 and 8, so the ends
  // are -4 and 8 before widening. The error rows also fix the order of checks: a fault in the
  // first operand is reported before one in the second.
  const Case cases[] = {
      {"add zero right", Interval::add({1, 2}, {0, 0}), Interval{1, 2}},
      {"add zero left", Interval::add({0, 0}, {1, 2}), Interval{1, 2}},
      {"add widens", Interval::add({1, 1}, {2, 2}), Interval{below(3), above(3)}},
      {"sub equal points", Interval::sub({3, 3}, {3, 3}), Interval{0, 0}},
      {"sub zero left", Interval::sub({0, 0}, {1, 1}), Interval{below(-1), above(-1)}},
      {"sub zero right", Interval::sub({-1, 4}, {0, 0}), Interval{-1, 4}},
      {"mul zero", Interval::mul({0, 0}, {-3, 7}), Interval{0, 0}},
      {"mul one", Interval::mul({1, 1}, {-3, 7}), Interval{-3, 7}},
      {"mul one right", Interval::mul({-3, 7}, {1, 1}), Interval{-3, 7}},
      {"mul mixed signs", Interval::mul({-1, 2}, {3, 4}), Interval{below(-4), above(8)}},
      {"widen zero", Interval::widen(0, 0), Interval{-kTiny, kTiny}},
      {"widen negative zero", Interval::widen(-0.0, -0.0), Interval{-kTiny, kTiny}},
      {"widen negative ends", Interval::widen(-2, -1), Interval{below(-2), above(-1)}},
      {"widen to overflow", Interval::widen(0, kMax), std::unexpected(IntervalError::Overflow)},
      {"widen low overflow", Interval::widen(-kMax, 0), std::unexpected(IntervalError::Overflow)},
      {"sum overflows", Interval::add({kMax, kMax}, {kMax, kMax}),
       std::unexpected(IntervalError::Overflow)},
      {"nan end", Interval::add({kNaN, 1}, {1, 1}),
       std::unexpected(IntervalError::NonFiniteEndpoint)},
      {"infinite second", Interval::mul({1, 2}, {1, kInf}),
       std::unexpected(IntervalError::NonFiniteEndpoint)},
      {"reversed", Interval::sub({2, 1}, {1, 1}),
       std::unexpected(IntervalError::ReversedEndpoints)},
      {"first checked first", Interval::add({2, 1}, {kNaN, kNaN}),
       std::unexpected(IntervalError::ReversedEndpoints)},
      {"second checked after", Interval::add({1, 2}, {3, kInf}),
       std::unexpected(IntervalError::NonFiniteEndpoint)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(message(IntervalError::Overflow), "interval arithmetic overflow");
  EXPECT_EQ(message(IntervalError::NonFiniteEndpoint), "interval endpoint");
  EXPECT_EQ(message(IntervalError::ReversedEndpoints), "reversed interval endpoints");
}

TEST(Interval, DeterminantEnclosesTheExactValue) {
  const std::vector<std::vector<Interval>> m3 = {
      {{2, 2}, {0.1, 0.1}, {-1, -1}}, {{3, 3}, {5, 5}, {0.7, 0.7}}, {{-4, -4}, {1, 1}, {9, 9}}};
  const auto det = predicates::interval_determinant(m3, 3);
  ASSERT_TRUE(det.has_value());
  // Cofactor expansion along the first row, about 62.62. The literals 0.1 and 0.7 become the same
  // doubles as in the matrix, so the enclosed value is that of the stored doubles and not of the
  // decimal fractions.
  const mpq_class e = mpq_class(2) * (mpq_class(5) * 9 - mpq_class(0.7) * 1) -
                      mpq_class(0.1) * (mpq_class(3) * 9 - mpq_class(0.7) * -4) +
                      mpq_class(-1) * (mpq_class(3) * 1 - mpq_class(5) * -4);
  EXPECT_LE(mpq_class(det->lo), e);
  EXPECT_GE(mpq_class(det->hi), e);
  // A 1×1 determinant does no arithmetic, so its entry comes back without widening.
  EXPECT_EQ(predicates::interval_determinant({{{7, 8}}}, 1), (Interval{7, 8}));
  EXPECT_EQ(predicates::interval_determinant({{{kMax, kMax}, {0, 0}}, {{0, 0}, {2, 2}}}, 2),
            std::unexpected(IntervalError::Overflow));
}

TEST(Orient2d, Cases) {
  using O = std::optional<std::strong_ordering>;
  struct Case {
    predicates::Point2 a, b, c;
    O want;
  };
  // A non-finite coordinate gives no answer instead of a sign. In the overflow rows 1e308 -
  // (-1e308) exceeds the largest double, yet moving c up by kTiny leaves a determinant of 2e308 *
  // kTiny, which is greater than zero. The last row has x equal to y in each point, so it is
  // exactly collinear however 0.1, 0.2 and 0.3 were rounded.
  const Case cases[] = {
      {{0, 0}, {1, 0}, {0, 1}, std::strong_ordering::greater},
      {{0, 0}, {0, 1}, {1, 0}, std::strong_ordering::less},
      {{0, 0}, {1, 1}, {2, 2}, std::strong_ordering::equal},
      {{0, kNaN}, {1, 1}, {2, 2}, std::nullopt},
      {{0, 0}, {kInf, 1}, {2, 2}, std::nullopt},
      // Differences overflow: only the exact path can answer.
      {{-1e308, -1e308}, {1e308, 1e308}, {0, 0}, std::strong_ordering::equal},
      {{-1e308, -1e308}, {1e308, 1e308}, {0, kTiny}, std::strong_ordering::greater},
      {{1e308, -1e308}, {-1e308, 1e308}, {kTiny, 0}, std::strong_ordering::less},
      {{0.1, 0.1},
       {0.2, 0.2},
       {0.3, 0.3},
       reference_orientation({0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3})},
  };
  for (const Case& c : cases) EXPECT_EQ(predicates::orient2d(c.a, c.b, c.c), c.want);
}

// Random and nearly collinear configurations (points on a line nudged by a few ulps, tiny and
// huge magnitudes): the filtered answers equal the never-rounded reference, for orient2d and
// for ExactPlanarPoint, with and without boxes.
TEST(Orient2d, FilteredEqualsExactOnRandomAndNearDegenerateInputs) {
  // The fixed seed repeats the sequence of draws, so the trial number printed on a failure leads
  // back to the same points.
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // At 1e-300 the products of differences fall near 1e-600 and underflow to zero in doubles; at
  // 1e307 they overflow. Neither leaves a usable sign without the exact path.
  const double scales[] = {1.0,   1e-300, 1e150,
                           1e307, 3e-320, 1.7e308};  // the last overflows differences
  for (int trial = 0; trial < 20000; ++trial) {
    const double s = scales[trial % 6];
    predicates::Point2 a{unit(rng) * s, unit(rng) * s}, b{unit(rng) * s, unit(rng) * s}, c;
    if (trial % 2 == 0) {
      c = {unit(rng) * s, unit(rng) * s};
    } else {
      // Half of these trials take the midpoint; the others take t from -3 up to 3, so c may also
      // lie on the line outside the segment.
      const double t = (trial % 4 == 1) ? 0.5 : unit(rng) * 3;
      c = {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])};
      // Zero to two nudges of one ulp each, on a randomly picked coordinate; two of them may
      // cancel out.
      for (int k = static_cast<int>(rng() % 3); k > 0; --k) {
        double& v = c[rng() % 2];
        v = (rng() & 1) ? above(v) : below(v);
      }
    }
    // The interpolation can overflow at the largest scales, and the rational reference cannot take
    // an infinite coordinate.
    if (!std::isfinite(c[0]) || !std::isfinite(c[1])) continue;
    const auto want = reference_orientation(a, b, c);
    ASSERT_EQ(predicates::orient2d(a, b, c), want) << trial;
    ASSERT_EQ(ExactPlanarPoint::orientation(P(a[0], a[1]), P(b[0], b[1]), P(c[0], c[1])), want)
        << trial;
  }
}

// Integer coordinates keep the exact path on 128-bit words; the same configuration scaled by
// 2^200 runs on GMP integers, and by 2^1100 loses its boxes. All three agree with the reference.
TEST(ExactPlanarPoint, WordPathEqualsGmpPath) {
  std::mt19937_64 rng(77);
  for (int trial = 0; trial < 5000; ++trial) {
    auto coord = [&] {
      // Whole numbers from -2^39 to 2^39 - 1. The remainder is cast to signed before the
      // subtraction, which would otherwise wrap around for small values.
      return static_cast<double>(static_cast<std::int64_t>(rng() % (1ull << 40)) - (1ll << 39));
    };
    const predicates::Point2 a{coord(), coord()}, b{coord(), coord()};
    const std::int64_t t = static_cast<std::int64_t>(rng() % 5) - 2;
    const double td = static_cast<double>(t);
    // Differences stay below 2^40 and the factor is at most 2 in magnitude, so each step is a
    // whole number far under 2^53 and c lies exactly on the line.
    predicates::Point2 c{a[0] + td * (b[0] - a[0]), a[1] + td * (b[1] - a[1])};
    // Two trials in three shift one coordinate by -1, 0 or 1, which mixes barely turned triples
    // with collinear ones.
    if (trial % 3 != 0) c[rng() % 2] += static_cast<double>(static_cast<int>(rng() % 3) - 1);
    const auto want = reference_orientation(a, b, c);
    ASSERT_EQ(ExactPlanarPoint::orientation(P(a[0], a[1]), P(b[0], b[1]), P(c[0], c[1])), want);
    // Scaling the points by 2^e multiplies the determinant by 2^(2e), which is positive, so the
    // sign of the unscaled reference still holds.
    for (long e : {200L, 1100L}) {
      const auto sa = scaled(a[0], a[1], e), sb = scaled(b[0], b[1], e), sc = scaled(c[0], c[1], e);
      ASSERT_EQ(ExactPlanarPoint::orientation(sa, sb, sc), want) << e;
    }
  }
}

TEST(ExactPlanarPoint, HugeCoordinatesHaveNoBoxAndStayExact) {
  const auto a = scaled(0, 0, 1100), b = scaled(1, 0, 1100), c = scaled(0, 1, 1100),
             d = scaled(2, 0, 1100);
  EXPECT_FALSE(b.box.has_value());
  EXPECT_TRUE(P(1e308, 1).box.has_value());
  EXPECT_EQ(ExactPlanarPoint::orientation(a, b, c), std::strong_ordering::greater);
  EXPECT_EQ(ExactPlanarPoint::orientation(a, b, d), std::strong_ordering::equal);
  EXPECT_EQ(ExactPlanarPoint::compare_coordinate(b, d, Axis::X), std::strong_ordering::less);
  EXPECT_EQ(ExactPlanarPoint::compare_coordinate(b, d, Axis::Y), std::strong_ordering::equal);
  // Mixes a point that has a box with one that has none: 1 against 2^1100.
  EXPECT_EQ(ExactPlanarPoint::compare_coordinate(P(1, 0), b, Axis::X), std::strong_ordering::less);
  // The segments touch only at b, which is the middle of a-d and an end of b-c.
  EXPECT_TRUE(ExactPlanarPoint::segments_intersect(a, d, b, c));
  EXPECT_FALSE(ExactPlanarPoint::within_segment_box(a, b, d));
}

TEST(ExactPlanarPoint, HomogeneousCoordinates) {
  const ExactPlanarPoint p = ExactPlanarPoint::make(
      *ExactRational::make(ExactInteger::from_i64(1), ExactInteger::from_i64(3)),
      *ExactRational::make(ExactInteger::from_i64(-5), ExactInteger::from_i64(4)));
  // 1/3 and -5/4 share the denominator 12, giving 4/12 and -15/12.
  EXPECT_EQ(p.X, ExactInteger::from_i64(4));
  EXPECT_EQ(p.Y, ExactInteger::from_i64(-15));
  EXPECT_EQ(p.W, ExactInteger::from_i64(12));
  ASSERT_TRUE(p.box.has_value());
  // -1.25 is a double, so its box is a single point; 1/3 is not, so its box must have a width.
  EXPECT_EQ((*p.box)[1], (Interval{-1.25, -1.25}));
  EXPECT_LT((*p.box)[0].lo, (*p.box)[0].hi);
}

TEST(ExactPlanarPoint, SegmentBoxAndIntersection) {
  EXPECT_TRUE(ExactPlanarPoint::within_segment_box(P(0, 0), P(2, 2), P(0, 0)));
  EXPECT_TRUE(ExactPlanarPoint::within_segment_box(P(0, 0), P(2, 2), P(2, 2)));
  EXPECT_FALSE(ExactPlanarPoint::within_segment_box(P(0, 0), P(2, 2), P(3, 3)));
  EXPECT_TRUE(ExactPlanarPoint::within_segment_box(P(0, 0), P(2, 0), P(1, 0)));
  struct Case {
    const char* what;
    // x and y of four ends: the first segment in s[0] to s[3], the second in s[4] to s[7].
    double s[8];
    bool want;
  };
  // Touching counts as intersecting. The ulp rows differ from contact by the smallest step: (1, 1)
  // lies on the diagonal, (1, 1.0000000000000002) just above it. In the last row (1.5, 1.4) is
  // still below the diagonal, so overlapping extents alone must not count.
  const Case cases[] = {
      {"crossing", {0, 0, 2, 2, 0, 2, 2, 0}, true},
      {"shared end", {0, 0, 1, 0, 1, 0, 1, 1}, true},
      {"end in interior", {0, 0, 2, 0, 1, 0, 1, 1}, true},
      {"collinear overlap", {0, 0, 2, 0, 1, 0, 3, 0}, true},
      {"collinear contained", {0, 0, 3, 0, 1, 0, 2, 0}, true},
      {"collinear disjoint", {0, 0, 1, 0, 2, 0, 3, 0}, false},
      {"parallel", {0, 0, 2, 0, 0, 1, 2, 1}, false},
      {"an ulp above the line", {0, 0, 2, 2, 1, 1.0000000000000002, 0, 3}, false},
      {"end on the line", {0, 0, 2, 2, 1, 1, 0, 3}, true},
      {"apart by an ulp", {0, 0, 1, 0, 0.5, 1e-300, 0.5, 1}, false},
      {"extents overlap, no contact", {0, 0, 2, 2, 2, 0, 1.5, 1.4}, false},
  };
  for (const Case& c : cases) {
    const auto a = P(c.s[0], c.s[1]), b = P(c.s[2], c.s[3]), d0 = P(c.s[4], c.s[5]),
               d1 = P(c.s[6], c.s[7]);
    EXPECT_EQ(ExactPlanarPoint::segments_intersect(a, b, d0, d1), c.want) << c.what;
    // Exchanging the segments and reversing both must not change the answer.
    EXPECT_EQ(ExactPlanarPoint::segments_intersect(d1, d0, b, a), c.want) << c.what << " (swapped)";
  }
}

}  // namespace
}  // namespace ov::exact
