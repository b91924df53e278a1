#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "exact_print.hpp"
#include "intersection_graph/detail.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"

namespace ov::kernel::robust {
namespace {

using Kind = PairIntersection::Kind;

Rational q(long n, long d = 1) { return Rational::from_fraction(n, d); }
ExactPoint3 p(const Rational& x, const Rational& y, const Rational& z) { return {x, y, z}; }

// The exit counters that moved, in field order.
std::array<std::uint64_t, 5> exits(const PairTestCounts& c) {
  return {c.plane_reject, c.coplanar, c.coplanar_sat, c.sat_reject, c.interval};
}

const Triangle9 k_base = {0, 0, 0, 4, 0, 0, 0, 4, 0};

// The signs of t's corners against the plane of `plane`, as process_pair takes them.
std::array<Sign, 3> plane_signs(const Triangle9& plane, const Triangle9& t) {
  std::array<Sign, 3> s;
  for (int k = 0; k < 3; ++k)
    s[k] = predicates::orient3d_tight_filter(
        {plane[0], plane[1], plane[2]}, {plane[3], plane[4], plane[5]},
        {plane[6], plane[7], plane[8]}, {t[3 * k], t[3 * k + 1], t[3 * k + 2]});
  return s;
}
bool one_side(const std::array<Sign, 3>& s) { return s[0] == s[1] && s[1] == s[2]; }

TEST(ProcessPair, Table) {
  struct Case {
    const char* name;
    Triangle9 a, b;
    Kind kind;
    std::vector<ExactPoint3> points;  // a segment's ends in either order; empty: not checked
    std::array<std::uint64_t, 5>
        exits;  // plane_reject, coplanar, coplanar_sat, sat_reject, interval
  };
  const Case cases[] = {
      {"B above A's plane", k_base, {0, 0, 1, 1, 0, 1, 0, 1, 2}, Kind::Empty, {}, {1, 0, 0, 0, 0}},
      {"A beside B's plane while B crosses A's",
       k_base,
       {5, 0, -1, 5, 1, 1, 5, -1, 1},
       Kind::Empty,
       {},
       {1, 0, 0, 0, 0}},
      {"coplanar, separated",
       k_base,
       {5, 0, 0, 6, 0, 0, 5, 1, 0},
       Kind::Empty,
       {},
       {0, 1, 1, 0, 0}},
      {"coplanar, overlapping",
       k_base,
       {1, 1, 0, 5, 1, 0, 1, 5, 0},
       Kind::Coplanar,
       {},
       {0, 1, 0, 0, 0}},
      {"coplanar, touching at a corner",
       k_base,
       {4, 0, 0, 5, 0, 0, 5, 1, 0},
       Kind::Point,
       {p(q(4), q(0), q(0))},
       {0, 1, 0, 0, 0}},
      {"crossing",
       k_base,
       {1, 1, -1, 1, 1, 1, 1, 7, 1},
       Kind::Segment,
       {p(q(1), q(1), q(0)), p(q(1), q(3), q(0))},
       {0, 0, 0, 0, 1}},
      {"corner inside, the others on both sides",
       k_base,
       {1, 1, 0, 1, -1, 1, 1, 5, -1},
       Kind::Segment,
       {p(q(1), q(1), q(0)), p(q(1), q(2), q(0))},
       {0, 0, 0, 0, 1}},
      {"one corner each on the other plane, equal",
       {0, 0, 0, 1, 0, 0, 0, 1, 0},
       {0, 0, 0, -1, 0, 1, 0, -1, 1},
       Kind::Point,
       {p(q(0), q(0), q(0))},
       {0, 0, 0, 0, 1}},
      {"intervals on the line touch",
       k_base,
       {1, 3, -1, 1, 3, 1, 1, 7, 1},
       Kind::Point,
       {p(q(1), q(3), q(0))},
       {0, 0, 0, 0, 1}},
      {"crossing planes, apart on the line",
       k_base,
       {1, 5, -1, 1, 5, 1, 1, 7, 1},
       Kind::Empty,
       {},
       {0, 0, 0, 1, 0}},
      {"apart on the line by less than the axis bound",
       k_base,
       {1, 3.0000000000000004, -1, 1, 3.0000000000000004, 1, 1, 7, 1},
       Kind::Empty,
       {},
       {0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    intersection_graph::take_pair_test_stats();
    const PairIntersection got = intersection_graph::process_pair(c.a, c.b);
    EXPECT_EQ(exits(intersection_graph::take_pair_test_stats()), c.exits);
    EXPECT_EQ(got.kind, c.kind) << ::testing::PrintToString(got);
    // The counting form: the same answer, its exit in the caller's counts (added to what they
    // held) and none in the process-wide statistics.
    PairTestCounts counts;
    counts.interval = 5;
    const PairIntersection counted = intersection_graph::process_pair(c.a, c.b, counts);
    counts.interval -= 5;
    EXPECT_EQ(exits(counts), c.exits);
    EXPECT_EQ(exits(intersection_graph::take_pair_test_stats()), (std::array<std::uint64_t, 5>{}));
    EXPECT_EQ(counted.kind, got.kind);
    EXPECT_TRUE(counted.points == got.points);
    if (c.points.empty()) continue;
    std::vector<ExactPoint3> reversed(c.points.rbegin(), c.points.rend());
    EXPECT_TRUE(got.points == c.points || got.points == reversed) << ::testing::PrintToString(got);
  }
}

TEST(ProcessPair, SegmentRunsAlongTheMeetingLineForEitherOrder) {
  // The segment direction follows nA × nB, so swapping the triangles reverses it.
  const Triangle9 b = {1, 1, -1, 1, 1, 1, 1, 7, 1};
  const PairIntersection ab = intersection_graph::process_pair(k_base, b);
  const PairIntersection ba = intersection_graph::process_pair(b, k_base);
  ASSERT_EQ(ab.kind, Kind::Segment);
  ASSERT_EQ(ba.kind, Kind::Segment);
  EXPECT_EQ(ab.points[0], ba.points[1]);
  EXPECT_EQ(ab.points[1], ba.points[0]);
}

TEST(ProcessPair, IntegerHelpersAndLineParameters) {
  const IntTriple u = {mpz_class(1), mpz_class(0), mpz_class(0)};
  const IntTriple v = {mpz_class(0), mpz_class(1), mpz_class(0)};
  EXPECT_EQ(intersection_graph::integer_cross(u, v),
            (IntTriple{mpz_class(0), mpz_class(0), mpz_class(1)}));
  EXPECT_EQ(intersection_graph::integer_dot(IntTriple{mpz_class(2), mpz_class(-3), mpz_class(5)},
                                            IntTriple{mpz_class(7), mpz_class(11), mpz_class(13)}),
            mpz_class(14 - 33 + 65));
  // Triangle A = k_base against the plane x = 1 (normal (1, 0, 0) through (1, 0, 0)); the line
  // runs along y. Corner 0 is left of the plane, corners 1 right and 2 left: edges 0 and 1 cross.
  PairCornerInts corners;
  const long xyz[6][3] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}};
  for (int k = 0; k < 6; ++k)
    corners[k] = {mpz_class(xyz[k][0]), mpz_class(xyz[k][1]), mpz_class(xyz[k][2])};
  const IntTriple n_other = {mpz_class(1), mpz_class(0), mpz_class(0)};
  const IntTriple line = {mpz_class(0), mpz_class(1), mpz_class(0)};
  const auto params = intersection_graph::line_parameters(
      0, {Sign::Negative, Sign::Positive, Sign::Negative}, n_other, corners[3], line, corners);
  ASSERT_EQ(params.size(), 2u);
  // Edge 0 crosses at (1, 0, 0): y = 0; edge 1 crosses at (1, 3, 0): y = 3.
  EXPECT_EQ(params[0].numerator * 1, mpz_class(0) * params[0].denominator);
  EXPECT_EQ(params[1].numerator, mpz_class(3) * params[1].denominator);
  EXPECT_GT(params[1].denominator, 0);
  EXPECT_EQ(params[1].feature, (TriangleFeature{1, 0, 1}));
}

TEST(ProcessPair, FixedWidthIntervalAgreesWithBigIntegers) {
  // Random pairs on small integer grids (many corners on the other plane, touching and
  // equal parameters), scaled and shifted so that the per-axis scales differ.
  std::mt19937_64 rng(20261217);
  std::uniform_int_distribution<int> grid(-3, 3);
  std::uniform_int_distribution<int> exponent(-40, 40);
  const double shifts[] = {0.0, 0.1, 1e-7, 3.0};
  int compared = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const double scale = std::ldexp(1.0, exponent(rng));
    const double shift = shifts[trial % 4];
    Triangle9 a, b;
    for (int k = 0; k < 9; ++k) {
      a[k] = grid(rng) * scale + shift;
      b[k] = grid(rng) * scale + shift;
    }
    const std::array<Sign, 3> sa = plane_signs(b, a), sb = plane_signs(a, b);
    if (one_side(sa) || one_side(sb)) continue;  // also skips coplanar and degenerate pairs
    const auto fixed = intersection_graph::detail::interval_ends_fixed(a, b, sa, sb);
    if (!fixed) continue;
    const auto big = intersection_graph::detail::interval_ends_big(a, b, sa, sb);
    ++compared;
    ASSERT_EQ(fixed->order, big.order) << "trial " << trial;
    ASSERT_EQ(fixed->lo, big.lo) << "trial " << trial;
    ASSERT_EQ(fixed->hi, big.hi) << "trial " << trial;
  }
  EXPECT_GT(compared, 2000);
  // A coordinate needing more than 120 bits at its axis's scale leaves the fixed path.
  const Triangle9 wide = {1e30, 0, 0, 1e-30, 1, 0, 0, 0, 1};
  EXPECT_FALSE(intersection_graph::detail::interval_ends_fixed(
      wide, k_base, {Sign::Negative, Sign::Positive, Sign::Positive},
      {Sign::Negative, Sign::Positive, Sign::Positive}));
}

// The floating filter, where it answers, gives the exact answer: on small integer grids (many
// corners on the other plane, touching pieces, equal parameters) it must step aside; on pairs
// of generic doubles crossing each other it answers nearly always.
TEST(ProcessPair, FilteredIntervalAgreesWithBigIntegers) {
  std::mt19937_64 rng(20261219);
  std::uniform_int_distribution<int> grid(-3, 3);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double scales[] = {1.0, 0x1p-30, 1e6, 1e-50};
  int crossing = 0, decided = 0;
  for (int trial = 0; trial < 40000; ++trial) {
    const bool generic = trial % 2 == 0;
    const double scale = scales[trial % 4 / 2 + (trial % 8 < 4 ? 0 : 2)];
    Triangle9 a, b;
    for (int k = 0; k < 9; ++k) {
      a[k] = (generic ? unit(rng) : grid(rng)) * scale + 3.0 * scale;
      b[k] = (generic ? unit(rng) : grid(rng)) * scale + 3.0 * scale;
    }
    const std::array<Sign, 3> sa = plane_signs(b, a), sb = plane_signs(a, b);
    if (one_side(sa) || one_side(sb)) continue;
    const auto filtered = intersection_graph::detail::interval_ends_filtered(a, b, sa, sb);
    if (generic) ++crossing;
    if (!filtered) continue;
    if (generic) ++decided;
    const auto big = intersection_graph::detail::interval_ends_big(a, b, sa, sb);
    ASSERT_EQ(filtered->order, big.order) << "trial " << trial;
    ASSERT_EQ(filtered->lo, big.lo) << "trial " << trial;
    ASSERT_EQ(filtered->hi, big.hi) << "trial " << trial;
  }
  EXPECT_GT(crossing, 2000);
  EXPECT_GT(decided, crossing * 99 / 100);
}

}  // namespace
}  // namespace ov::kernel::robust
