#include "mesh-kernel/robust/exact/predicates.hpp"

#include <array>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/testing/exact_print.hpp"

namespace ov::kernel::robust {
namespace {

using predicates::orient2d_f64;
using predicates::orient2d_filtered;
using predicates::orient3d_f64;
using predicates::orient3d_filtered;
using predicates::orient3d_tight_filter;

Rational q(double v) { return Rational::from_f64(v); }
Rational frac(long n, long d) { return Rational::from_fraction(n, d); }

Sign sign_of(const Rational& r) {
  return r.sign() < 0 ? Sign::Negative : (r.sign() > 0 ? Sign::Positive : Sign::Zero);
}

// Reference determinants on exact rationals, independent of the integer scaling tiers.
Sign reference2(const Point2d& a, const Point2d& b, const Point2d& c) {
  return sign_of((q(b[0]) - q(a[0])) * (q(c[1]) - q(a[1])) -
                 (q(c[0]) - q(a[0])) * (q(b[1]) - q(a[1])));
}
Sign reference3(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d) {
  const ExactPoint3 A = rational::point3_from_f64(a[0], a[1], a[2]);
  auto sub = [&](const Point3d& p) {
    const ExactPoint3 P = rational::point3_from_f64(p[0], p[1], p[2]);
    return ExactPoint3{P.x - A.x, P.y - A.y, P.z - A.z};
  };
  return sign_of(predicates::dot(sub(d), predicates::cross(sub(b), sub(c))));
}

Triangle9 tri(const Point3d& a, const Point3d& b, const Point3d& c) {
  return {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
}

// Every 3-D form on one configuration: the two filters, the exact form, the reference.
void expect_orient3d(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d,
                     Sign want) {
  EXPECT_EQ(reference3(a, b, c, d), want);
  EXPECT_EQ(orient3d_f64(a, b, c, d), want);
  EXPECT_EQ(orient3d_tight_filter(a, b, c, d), want);
  EXPECT_EQ(orient3d_filtered(tri(a, b, c), d), want);
}

TEST(Predicates, Orient2dTable) {
  const double next = std::nextafter(0.3, 1.0);
  struct Case {
    Point2d a, b, c;
    Sign want;
  };
  const Case cases[] = {
      {{0, 0}, {1, 0}, {0, 1}, Sign::Positive},
      {{0, 0}, {0, 1}, {1, 0}, Sign::Negative},
      {{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}, Sign::Zero},
      {{0.1, 0.1}, {0.2, 0.2}, {0.3, next}, Sign::Positive},  // one ulp off the line
      {{0.1, 0.1}, {0.2, 0.2}, {next, 0.3}, Sign::Negative},
      {{1, 2}, {1, 2}, {5, 7}, Sign::Zero},
      {{0, 0}, {0, 0}, {0, 0}, Sign::Zero},
      {{1e-160, 0}, {0, 1e-160}, {0, 0}, Sign::Positive},
      {{1e300, 1e-300}, {-1e300, 1e-300}, {0, 2e-300}, Sign::Negative},
      {{1e300, 1e-300}, {-1e300, 1e-300}, {5, 1e-300}, Sign::Zero},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reference2(c.a, c.b, c.c), c.want);
    EXPECT_EQ(orient2d_f64(c.a, c.b, c.c), c.want) << c.a[0] << " " << c.c[1];
    EXPECT_EQ(orient2d_filtered(c.a, c.b, c.c), c.want) << c.a[0] << " " << c.c[1];
    // A cyclic shift keeps the sign; an exchange flips it.
    EXPECT_EQ(orient2d_filtered(c.b, c.c, c.a), c.want);
    EXPECT_EQ(static_cast<int>(orient2d_filtered(c.b, c.a, c.c)), 2 - static_cast<int>(c.want));
  }
}

TEST(Predicates, Orient3dTable) {
  const Point3d o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0};
  expect_orient3d(o, x, y, {0, 0, 1}, Sign::Positive);
  expect_orient3d(o, x, y, {0, 0, -1}, Sign::Negative);
  expect_orient3d(o, x, y, {5, 7, 0}, Sign::Zero);
  expect_orient3d(o, x, {2, 0, 0}, {3, 4, 5}, Sign::Zero);  // degenerate triangle
  expect_orient3d(o, o, o, o, Sign::Zero);
  // Products that underflow, overflow, or mix huge and tiny coordinates in one group.
  expect_orient3d({1e-160, 0, 0}, {0, 1e-160, 0}, {0, 0, 1e-160}, {0, 0, 0}, Sign::Negative);
  expect_orient3d({1e155, 0, 0}, {0, 1e155, 0}, {0, 0, 1e155}, {1e155, 1e155, 1e155},
                  Sign::Positive);
  expect_orient3d(
      {1e300, 1e-300, 0}, {-1e300, 0, 1e-300}, {0, 1e-300, 1e-300}, {1, 2, 3},
      reference3({1e300, 1e-300, 0}, {-1e300, 0, 1e-300}, {0, 1e-300, 1e-300}, {1, 2, 3}));
  // Nine differences above 2^20 take the 128-bit tier.
  expect_orient3d({0, 0, 0}, {1 << 25, 0, 0}, {0, 1 << 25, 0}, {3, 3, 1}, Sign::Positive);
}

TEST(Predicates, HomogeneousOrientation) {
  auto h = [](const Rational& x, const Rational& y) {
    return rational::point2_to_homogeneous({x, y});
  };
  EXPECT_EQ(predicates::orient2d_homogeneous(h(frac(1, 3), frac(1, 3)), h(frac(2, 3), frac(2, 3)),
                                             h(Rational(1), Rational(1))),
            Sign::Zero);
  EXPECT_EQ(
      predicates::orient2d_homogeneous(h(Rational(0), Rational(0)), h(Rational(1), Rational(0)),
                                       h(Rational(0), frac(1, 7))),
      Sign::Positive);
  EXPECT_EQ(
      predicates::orient2d_homogeneous(h(Rational(1), Rational(0)), h(Rational(0), Rational(0)),
                                       h(Rational(0), frac(1, 7))),
      Sign::Negative);
}

TEST(Predicates, VectorOperations) {
  auto p = [](double a, double b, double c) { return rational::point3_from_f64(a, b, c); };
  struct Case {
    ExactPoint3 v;
    int axis;
  };
  const Case cases[] = {{p(1, -3, 2), 1},
                        {p(3, 0, 0), 0},
                        {p(-2, 2, 1), 1},
                        {p(2, 1, -2), 2},
                        {p(0, 5, -5), 2},
                        {p(0, 0, 0), 2},
                        {{frac(-1, 3), frac(1, 4), Rational()}, 0}};
  for (const Case& c : cases) EXPECT_EQ(predicates::dominant_axis(c.v), c.axis);

  EXPECT_EQ(predicates::triangle_normal(p(0, 0, 0), p(1, 1, 1), p(2, 2, 2)), p(0, 0, 0));
  const ExactPoint3 n = predicates::triangle_normal(p(0, 0, 0), p(1, 0, 0), p(0, 1, 0));
  EXPECT_EQ(n, p(0, 0, 1));
  EXPECT_EQ(predicates::triangle_normal(p(0, 0, 0), p(0, 1, 0), p(1, 0, 0)), p(0, 0, -1));
  EXPECT_EQ(predicates::cross(p(0, 1, 0), p(0, 0, 1)), p(1, 0, 0));
  EXPECT_EQ(predicates::dot(p(1, 2, 3), {frac(1, 2), frac(1, 3), Rational(-1)}), frac(-11, 6));
}

// The normal of three double points equals the rational normal of their exact values: small
// and large triangles, far from the origin and near it, with zeros, and spreads past 2^61 on
// one axis (the big-integer form).
TEST(Predicates, NormalOfDoublesEqualsRationalNormal) {
  std::mt19937_64 rng(20261219);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double scales[] = {1.0, 0x1p-30, 1e6, 1e-300, 1e300, 0.1};
  const double sizes[] = {1.0, 0x1p-30, 1e-6, 1e-300, 0.1};
  const auto check = [](const Point3d& a, const Point3d& b, const Point3d& c) {
    const auto e = [](const Point3d& v) { return rational::point3_from_f64(v[0], v[1], v[2]); };
    return predicates::triangle_normal_f64(a, b, c) ==
           predicates::triangle_normal(e(a), e(b), e(c));
  };
  EXPECT_TRUE(check({0, 0, 0}, {1, 1, 1}, {2, 2, 2}));
  EXPECT_TRUE(check({0.5, 0, 0.25}, {7, 1, 3.5}, {1, 9, -2}));
  EXPECT_TRUE(check({-0.0, 0.0, 1e-300}, {1e300, 0, 0}, {0, 3, -0.0}));
  for (int iter = 0; iter < 3000; ++iter) {
    std::array<Point3d, 3> p;
    const double far = scales[rng() % 6], size = far * sizes[rng() % 5];
    for (int k = 0; k < 3; ++k) p[0][k] = unit(rng) * far;
    for (int i = 1; i < 3; ++i)
      for (int k = 0; k < 3; ++k) p[i][k] = rng() % 13 == 0 ? 0.0 : p[0][k] + unit(rng) * size;
    ASSERT_TRUE(check(p[0], p[1], p[2])) << iter;
  }
  EXPECT_THROW(predicates::triangle_normal_f64({0, 0, 0}, {1, NAN, 0}, {0, 1, 0}), InternalError);
}

// Four points on the plane z = x + y near 1e-107: the three-fold products underflow, the
// loose bound rounds to 0 while the floating determinant keeps one subnormal unit. A bound
// below the smallest normal double must defer to the exact form.
TEST(Predicates, UnderflowedBoundDefersToExact) {
  const Point3d a{0x1.cp-357, -0x1.6p-357, 0x1.8p-359};
  const Point3d b{-0x1.4p-358, -0x1p-357, -0x1.ap-357};
  const Point3d c{-0x1.8p-359, -0x1.2p-357, -0x1.8p-357};
  const Point3d d{0x1.8p-358, -0x1.2p-357, -0x1.8p-359};
  expect_orient3d(a, b, c, d, Sign::Zero);
  // Just above the edge the same configuration, lifted off the plane, still decides.
  expect_orient3d(a, b, c, {d[0], d[1], std::ldexp(1.0, -340)},
                  reference3(a, b, c, {d[0], d[1], std::ldexp(1.0, -340)}));
}

// Seeded corpus biased toward near-degenerate inputs at every scale: the filtered forms must
// agree with the exact form, and the exact form with the rational reference.
TEST(Predicates, FilteredEqualsExactOnNearDegenerateCorpus) {
  std::mt19937_64 rng(20261217);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double scales[] = {1.0, 1e-160, 1e155, 1e-300, 1e300, 3e-308};
  auto nudge = [&](double v) {
    const int steps = static_cast<int>(rng() % 3) - 1;
    for (int i = 0; i < std::abs(steps); ++i)
      v = std::nextafter(v, steps > 0 ? HUGE_VAL : -HUGE_VAL);
    return v;
  };
  for (int iter = 0; iter < 4000; ++iter) {
    const double s = scales[iter % 6];
    // Every seventh anchor is huge on x, so that group mixes 1e300 with tiny values.
    const double ax = unit(rng) * (iter % 7 == 0 ? 1e300 : s), ay = unit(rng) * s,
                 az = unit(rng) * s;
    // Points on a line or plane through random anchors, rounded, then moved by up to one ulp.
    const double dx = unit(rng) * s, dy = unit(rng) * s;
    const double t = static_cast<double>(rng() % 9) * 0.25 - 1.0;
    const Point2d a2{ax, ay}, b2{ax + dx, ay + dy}, c2{nudge(ax + t * dx), nudge(ay + t * dy)};
    const Sign e2 = orient2d_f64(a2, b2, c2);
    ASSERT_EQ(e2, reference2(a2, b2, c2)) << iter;
    ASSERT_EQ(orient2d_filtered(a2, b2, c2), e2) << iter;

    const double dz = unit(rng) * s, ex = unit(rng) * s, ey = unit(rng) * s, ez = unit(rng) * s;
    const double u = static_cast<double>(rng() % 9) * 0.25 - 1.0;
    const Point3d a{ax, ay, az}, b{ax + dx, ay + dy, az + dz}, c{ax + ex, ay + ey, az + ez};
    const Point3d d{nudge(ax + t * dx + u * ex), nudge(ay + t * dy + u * ey),
                    nudge(az + t * dz + u * ez)};
    const Sign e3 = orient3d_f64(a, b, c, d);
    ASSERT_EQ(e3, reference3(a, b, c, d)) << iter;
    ASSERT_EQ(orient3d_tight_filter(a, b, c, d), e3) << iter;
    ASSERT_EQ(orient3d_filtered(tri(a, b, c), d), e3) << iter;
  }
}

// Small triangles far from the origin with a fourth point a few units of rounding off their
// plane, as neighbours on a fine tessellation are: the loose bound (from the coordinates) gives
// up on them, the bound from the differences decides many; every answer is the exact one.
TEST(Predicates, FilteredEqualsExactOnSmallTrianglesFarOut) {
  std::mt19937_64 rng(20261219);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int iter = 0; iter < 3000; ++iter) {
    const double size = std::ldexp(1.0, -6 - iter % 20);  // 2^-6 .. 2^-25
    const double far = std::ldexp(1.0, iter % 7);         // 1 .. 64
    const Point3d a{far * (1 + unit(rng)), far * unit(rng), far * unit(rng)};
    const Point3d u{unit(rng) * size, unit(rng) * size, unit(rng) * size};
    const Point3d v{unit(rng) * size, unit(rng) * size, unit(rng) * size};
    const Point3d b{a[0] + u[0], a[1] + u[1], a[2] + u[2]};
    const Point3d c{a[0] + v[0], a[1] + v[1], a[2] + v[2]};
    // On the plane of a, b, c up to rounding, then lifted by a few ulps of the coordinates.
    const double s = unit(rng), t = unit(rng);
    const double lift = std::ldexp(far, -52) * static_cast<double>(static_cast<int>(rng() % 9) - 4);
    const Point3d n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                    u[0] * v[1] - u[1] * v[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const Point3d d{a[0] + s * u[0] + t * v[0] + lift * n[0] / len,
                    a[1] + s * u[1] + t * v[1] + lift * n[1] / len,
                    a[2] + s * u[2] + t * v[2] + lift * n[2] / len};
    const Sign e3 = orient3d_f64(a, b, c, d);
    ASSERT_EQ(e3, reference3(a, b, c, d)) << iter;
    ASSERT_EQ(orient3d_tight_filter(a, b, c, d), e3) << iter;
    ASSERT_EQ(orient3d_filtered(tri(a, b, c), d), e3) << iter;
  }
}

// Points drawn from a few coordinate values, so that shared corners, points equal in two of
// three coordinates, four points sharing one coordinate, 0.0 against -0.0 and huge against
// tiny magnitudes come up often: the filters give up on most of these, and whatever settles
// them without the exact arithmetic must give its answer.
TEST(Predicates, FilteredEqualsExactOnPointsOfFewCoordinates) {
  std::mt19937_64 rng(20261220);
  const double pool[] = {0.0,   -0.0,   1.0,    -1.0,   0.5,     3.0,    0.1,
                         1e300, -1e300, 1e-300, 5e-324, -5e-324, 1e155,  std::nextafter(1.0, 2.0),
                         1e-160, DBL_MAX};
  constexpr std::size_t k_pool = std::size(pool);
  int zeros = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    // Each case picks four values per axis (some repeated), then each point's coordinates.
    std::array<std::array<double, 4>, 3> values;
    for (auto& axis : values)
      for (double& v : axis) v = pool[rng() % k_pool];
    std::array<Point3d, 4> p;
    for (std::size_t i = 0; i < 4; ++i)
      for (std::size_t k = 0; k < 3; ++k) p[i][k] = values[k][rng() % (1 + iter % 4)];
    // Now and then a corner repeated outright, in any place.
    if (iter % 5 == 0) p[rng() % 4] = p[rng() % 4];
    const Sign e3 = orient3d_f64(p[0], p[1], p[2], p[3]);
    ASSERT_EQ(e3, reference3(p[0], p[1], p[2], p[3])) << iter;
    ASSERT_EQ(orient3d_tight_filter(p[0], p[1], p[2], p[3]), e3) << iter;
    ASSERT_EQ(orient3d_filtered(tri(p[0], p[1], p[2]), p[3]), e3) << iter;
    zeros += e3 == Sign::Zero;
    const Point2d a2{p[0][0], p[0][1]}, b2{p[1][0], p[1][2]}, c2{p[2][1], p[3][2]};
    const Sign e2 = orient2d_f64(a2, b2, c2);
    ASSERT_EQ(e2, reference2(a2, b2, c2)) << iter;
    ASSERT_EQ(orient2d_filtered(a2, b2, c2), e2) << iter;
  }
  // Both answers are common, so neither side of the shortcut goes untested.
  EXPECT_GT(zeros, 2000);
  EXPECT_LT(zeros, 18000);

  // Non-finite coordinates: the exact form answers Zero, and so does every filter, equal
  // points or not.
  const double inf = HUGE_VAL, nan = std::nan("");
  const Point3d o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0};
  for (const Point3d& bad : {Point3d{inf, 0, 0}, Point3d{nan, 0, 0}, Point3d{0, -inf, 1}}) {
    for (const auto& [a, b, c, d] : {std::array{bad, bad, x, y}, std::array{o, x, bad, bad},
                                     std::array{o, x, y, bad}, std::array{bad, o, o, x}}) {
      EXPECT_EQ(orient3d_f64(a, b, c, d), Sign::Zero);
      EXPECT_EQ(orient3d_tight_filter(a, b, c, d), Sign::Zero);
      EXPECT_EQ(orient3d_filtered(tri(a, b, c), d), Sign::Zero);
    }
  }
}

// The four corners of a flat cap across the x axis and a face sharing a corner with it, as a
// tessellated solid's faces meet: Zero without the exact form, and the same as the exact form
// one ulp off.
TEST(Predicates, SharedCornersAndAxisPlanesAreZero) {
  const double x0 = 4.062873577297383;
  const Point3d a{x0, -0.18785449523684097, 0.077811879679851537};
  const Point3d b{x0, -0.19317612051451308, 0.051058262759115389};
  const Point3d c{x0, 0.19294064164642563, 0.051058262759126463};
  const Point3d d{x0, -0.077811879679851509, 0.18785449523684097};
  expect_orient3d(a, b, c, d, Sign::Zero);
  expect_orient3d(a, b, c, a, Sign::Zero);
  expect_orient3d(a, b, c, c, Sign::Zero);
  expect_orient3d(a, a, c, d, Sign::Zero);
  const Point3d off{std::nextafter(x0, 5.0), d[1], d[2]};
  const Sign want = reference3(a, b, c, off);
  EXPECT_NE(want, Sign::Zero);
  expect_orient3d(a, b, c, off, want);
  // -0.0 and 0.0 are one value.
  expect_orient3d({-0.0, 1, 2}, {0.0, 3, 1}, {0.0, -1, 5}, {-0.0, 7, 7}, Sign::Zero);
  expect_orient3d({1, -0.0, 2}, {3, 0.0, 1}, {1, 0.0, 2}, {-0.0, 7, 7}, Sign::Zero);
}

}  // namespace
}  // namespace ov::kernel::robust
