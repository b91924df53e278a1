#include <cmath>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/testing/exact_print.hpp"

namespace ov::kernel::robust {
namespace {

Rational frac(long n, long d) { return Rational::from_fraction(n, d); }
Rational r(long n) { return Rational(n); }
ExactPoint3 p3(const Rational& x, const Rational& y, const Rational& z) { return {x, y, z}; }
ExactPoint2 p2(const Rational& x, const Rational& y) { return {x, y}; }

TEST(Constructions, LiftToPlane) {
  struct Case {
    ExactPoint2 q;
    int axis;
    ExactPoint3 plane_point, normal, want;
  };
  const ExactPoint3 n123 = p3(r(1), r(2), r(3));
  const Case cases[] = {
      {p2(r(3), r(4)), 2, p3(r(0), r(0), r(5)), p3(r(0), r(0), r(1)), p3(r(3), r(4), r(5))},
      // x + 2y + 3z = 6 on all three axes.
      {p2(r(0), r(0)), 2, p3(r(6), r(0), r(0)), n123, p3(r(0), r(0), r(2))},
      {p2(r(0), r(0)), 1, p3(r(6), r(0), r(0)), n123, p3(r(0), r(3), r(0))},
      {p2(r(0), r(0)), 0, p3(r(6), r(0), r(0)), n123, p3(r(6), r(0), r(0))},
      {p2(r(1), r(1)), 2, p3(r(6), r(0), r(0)), n123, p3(r(1), r(1), frac(1, 1))},
      // Axis 1 reads q as (z, x).
      {p2(r(7), r(1)), 1, p3(r(0), r(2), r(0)), p3(r(0), r(1), r(0)), p3(r(1), r(2), r(7))},
      // The normal's scale does not matter; results are in lowest terms.
      {p2(r(0), r(0)), 2, p3(r(0), r(0), frac(3, 2)), p3(r(0), r(0), r(4)),
       p3(r(0), r(0), frac(3, 2))},
      {p2(frac(1, 3), r(0)), 2, p3(r(0), r(0), r(1)), p3(r(2), r(2), r(2)),
       p3(frac(1, 3), r(0), frac(2, 3))},
      {p2(frac(1, 3), r(0)), 2, p3(r(0), r(0), r(1)), p3(r(1), r(1), r(1)),
       p3(frac(1, 3), r(0), frac(2, 3))},
  };
  for (const Case& c : cases) {
    const ExactPoint3 got = predicates::lift_to_plane(c.q, c.axis, c.plane_point, c.normal);
    EXPECT_EQ(got, c.want) << "axis " << c.axis;
  }
  const ExactPoint3 z = predicates::lift_to_plane(p2(r(0), r(0)), 2, p3(r(0), r(0), frac(3, 2)),
                                                  p3(r(0), r(0), r(4)));
  EXPECT_EQ(z.z.num(), 3);
  EXPECT_EQ(z.z.den(), 2);
  try {
    (void)predicates::lift_to_plane(p2(r(0), r(0)), 3, n123, n123);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "axis must be 0, 1, or 2");
  }
}

TEST(Constructions, SegmentIntersection2d) {
  struct Case {
    ExactPoint2 a, b, c, d;
    std::optional<ExactPoint2> want;
  };
  const Case cases[] = {
      {p2(r(0), r(0)), p2(r(2), r(2)), p2(r(0), r(2)), p2(r(2), r(0)), p2(r(1), r(1))},
      {p2(r(0), r(0)), p2(r(1), r(1)), p2(r(0), r(1)), p2(frac(1, 3), r(0)),
       p2(frac(1, 4), frac(1, 4))},
      // No range test: the crossing lies beyond the first segment.
      {p2(r(0), r(0)), p2(r(1), r(0)), p2(r(3), r(-1)), p2(r(3), r(1)), p2(r(3), r(0))},
      // Parallel, collinear overlapping, zero-length.
      {p2(r(0), r(0)), p2(r(1), r(0)), p2(r(0), r(1)), p2(r(1), r(1)), std::nullopt},
      {p2(r(0), r(0)), p2(r(2), r(0)), p2(r(1), r(0)), p2(r(3), r(0)), std::nullopt},
      {p2(r(0), r(0)), p2(r(2), r(2)), p2(r(1), r(0)), p2(r(1), r(0)), std::nullopt},
  };
  for (const Case& c : cases) {
    // Exchanging the segments or reversing either gives the same point.
    EXPECT_EQ(predicates::segment_intersection_2d(c.a, c.b, c.c, c.d), c.want);
    EXPECT_EQ(predicates::segment_intersection_2d(c.c, c.d, c.a, c.b), c.want);
    EXPECT_EQ(predicates::segment_intersection_2d(c.b, c.a, c.d, c.c), c.want);
  }
}

TEST(Constructions, SegmentPlaneIntersection) {
  auto d3 = [](double x, double y, double z) { return rational::point3_from_f64(x, y, z); };
  const ExactPoint3 o = d3(0, 0, 0), x = d3(1, 0, 0), y = d3(0, 1, 0);
  struct Case {
    ExactPoint3 a, b;
    std::optional<ExactPoint3> want;
  };
  const Case cases[] = {
      {d3(0, 0, -1), d3(0, 0, 3), d3(0, 0, 0)},
      {d3(1, 1, 1), d3(2, 3, -2), p3(frac(4, 3), frac(5, 3), r(0))},
      // The crossing of the exact values of the doubles, without rounding.
      {d3(0.5, 0, 0.1), d3(0.5, 0, -0.3), p3(frac(1, 2), r(0), r(0))},
      // Beyond the segment: no range test.
      {d3(1, 1, 1), d3(1, 1, 2), d3(1, 1, 0)},
      // Parallel, in the plane, zero length.
      {d3(0, 0, 1), d3(1, 0, 1), std::nullopt},
      {d3(0, 0, 0), d3(1, 1, 0), std::nullopt},
      {d3(1, 1, 1), d3(1, 1, 1), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(predicates::segment_plane_intersection(c.a, c.b, o, x, y), c.want);
    EXPECT_EQ(predicates::segment_plane_intersection(c.a, c.b, o, y, x), c.want);
  }
  // A degenerate plane triangle gives none.
  EXPECT_EQ(predicates::segment_plane_intersection(d3(0, 0, -1), d3(0, 0, 1), o, x, d3(2, 0, 0)),
            std::nullopt);
}

// The form on doubles gives the general form's point (or none) on the doubles' exact values,
// in its fixed-width range and beyond it (values 2^120 or more apart on one axis).
TEST(Constructions, SegmentPlaneIntersectionOfDoubles) {
  const auto general = [](const std::array<Point3d, 5>& p) {
    const auto e = [&](int i) { return rational::point3_from_f64(p[i][0], p[i][1], p[i][2]); };
    return predicates::segment_plane_intersection(e(0), e(1), e(2), e(3), e(4));
  };
  const auto of_doubles = [](const std::array<Point3d, 5>& p) {
    return predicates::segment_plane_intersection_f64(p[0], p[1], p[2], p[3], p[4]);
  };
  struct Case {
    std::array<Point3d, 5> points;  // a, b, then the plane's three corners
    std::optional<ExactPoint3> want;
  };
  const Point3d o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0};
  const Case cases[] = {
      {{{{0, 0, -1}, {0, 0, 3}, o, x, y}}, p3(r(0), r(0), r(0))},
      {{{{1, 1, 1}, {2, 3, -2}, o, x, y}}, p3(frac(4, 3), frac(5, 3), r(0))},
      {{{{0.5, 0, 0.1}, {0.5, 0, -0.3}, o, x, y}}, p3(frac(1, 2), r(0), r(0))},
      {{{{1, 1, 1}, {1, 1, 2}, o, x, y}}, p3(r(1), r(1), r(0))},
      // A plane far from the origin and a tilted one: thirds and powers of two reduce.
      {{{{3, 3, 3}, {3, 3, -3}, {0, 0, 1e-3}, {1, 0, 1e-3}, {0, 1, 1e-3}}},
       p3(r(3), r(3), Rational::from_f64(1e-3))},
      {{{{0, 0, 0}, {4, 4, 4}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
       p3(frac(1, 3), frac(1, 3), frac(1, 3))},
      {{{{0, 0, 0}, {1, 0, 0}, {0.75, 0, 0}, {0.75, 1, 0}, {0.75, 0, 1}}},
       p3(frac(3, 4), r(0), r(0))},
      // Values 2^200 apart on every axis: the big-integer range.
      {{{{0x1p-100, 0x1p-100, -1},
         {0x1p-100, 0x1p-100, 1},
         {0, 0, 0x1p100},
         {1, 0, 0x1p100},
         {0, 1, 0x1p100}}},
       p3(Rational::from_f64(0x1p-100), Rational::from_f64(0x1p-100), Rational::from_f64(0x1p100))},
      {{{{0x1p-100, 0x1p-100, -0x1p100},
         {0x1p-100, 0x1p-100, 0x1p100},
         {0, 0, 0x1p-100},
         {1, 0, 0x1p-100},
         {0, 1, 0x1p-100}}},
       p3(Rational::from_f64(0x1p-100), Rational::from_f64(0x1p-100),
          Rational::from_f64(0x1p-100))},
      // Parallel, in the plane, zero length, a degenerate plane.
      {{{{0, 0, 1}, {1, 0, 1}, o, x, y}}, std::nullopt},
      {{{{0, 0, 0}, {1, 1, 0}, o, x, y}}, std::nullopt},
      {{{{1, 1, 1}, {1, 1, 1}, o, x, y}}, std::nullopt},
      {{{{0, 0, -1}, {0, 0, 1}, o, x, {2, 0, 0}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(general(c.points), c.want);
    EXPECT_EQ(of_doubles(c.points), c.want);
  }

  std::mt19937_64 rng(20261219);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double scales[] = {1.0, 1e-3, 1e6, 0x1p-70, 1e-300, 1e300};
  for (int iter = 0; iter < 2000; ++iter) {
    std::array<Point3d, 5> p;
    for (Point3d& point : p)
      for (double& v : point) {
        v = unit(rng) * scales[rng() % 6];
        if (rng() % 11 == 0) v = rng() % 2 == 0 ? 0.0 : -0.0;
      }
    // Every third edge ends on the plane's first corner, where the crossing is that corner.
    if (iter % 3 == 0) p[1] = p[2];
    ASSERT_EQ(of_doubles(p), general(p)) << iter;
  }
  EXPECT_THROW(of_doubles({{{0, 0, -1}, {0, 0, NAN}, o, x, y}}), InternalError);
}

}  // namespace
}  // namespace ov::kernel::robust
