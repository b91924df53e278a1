#include "meshwright/exact_orientation.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace ov::meshwright {
namespace {

TEST(VectorMath, FailRulesAtTheEdges) {
  EXPECT_TRUE(point_is_valid({1e308, -1.2343210123432e308, 0.0}));
  for (const double bad : {1.5e308, -1.23432101234321e308, double{INFINITY}, double{NAN}})
    EXPECT_FALSE(point_is_valid({0.0, bad, 0.0})) << bad;

  Vec3 v{0.0, -2.0, 0.0};
  ASSERT_TRUE(unitize(v));
  EXPECT_EQ(v, (Vec3{0.0, -1.0, 0.0}));
  // Subnormal vectors are scaled up rather than refused; only zero and non-finite fail.
  Vec3 tiny{DBL_TRUE_MIN, 0.0, 0.0};
  ASSERT_TRUE(unitize(tiny));
  EXPECT_EQ(tiny, (Vec3{1.0, 0.0, 0.0}));
  Vec3 small{0.0, -3e-310, 4e-310};
  ASSERT_TRUE(unitize(small));
  EXPECT_NEAR(small[1], -0.6, 1e-15);
  EXPECT_NEAR(small[2], 0.8, 1e-15);
  // Squares that would overflow do not.
  Vec3 big{1e300, 1e300, 0.0};
  ASSERT_TRUE(unitize(big));
  EXPECT_NEAR(big[0], std::sqrt(0.5), 1e-15);
  for (Vec3 bad : {Vec3{0.0, 0.0, 0.0}, Vec3{INFINITY, 0.0, 0.0}, Vec3{NAN, 1.0, 0.0}}) {
    EXPECT_FALSE(unitize(bad));
    EXPECT_EQ(bad, (Vec3{0.0, 0.0, 0.0}));
  }

  Vec3 perp{};
  ASSERT_TRUE(perpendicular_to({1.0, 2.0, 3.0}, perp));
  EXPECT_EQ(dot(perp, {1.0, 2.0, 3.0}), 0.0);
  EXPECT_EQ(length(perp), length({2.0, 3.0, 0.0}));
  EXPECT_FALSE(perpendicular_to({0.0, 0.0, 0.0}, perp));
}

TEST(ExactOrientation, SettlesWhatDoublesCannot) {
  // Legs of 1e-200: the plain cross product underflows to zero.
  const Vec3 p0{0.0, 0.0, 0.0};
  const Vec3 p1{1e-200, 0.0, 0.0};
  const Vec3 p2{0.0, 1e-200, 0.0};
  Vec3 plain = cross(sub(p1, p0), sub(p2, p0));
  EXPECT_FALSE(unitize(plain));
  Vec3 n{};
  ASSERT_TRUE(exact_orientation_predicate(p0, p1, p2, n));
  EXPECT_EQ(n, (Vec3{0.0, 0.0, 1.0}));
  ASSERT_TRUE(exact_orientation_predicate(p0, p2, p1, n));
  EXPECT_EQ(n, (Vec3{0.0, 0.0, -1.0}));

  // Far from the origin the edge differences carry rounding errors the expansion keeps.
  const Vec3 q0{1.0, 1.0, 1.0};
  const Vec3 q1{1.0 + DBL_EPSILON, 1.0, 1.0};
  const Vec3 q2{1.0, 1.0 + DBL_EPSILON, 1.0};
  ASSERT_TRUE(exact_orientation_predicate(q0, q1, q2, n));
  EXPECT_EQ(n, (Vec3{0.0, 0.0, 1.0}));

  // Collinear, or an edge difference that overflows: false.
  n = {7.0, 7.0, 7.0};
  EXPECT_FALSE(exact_orientation_predicate({0, 0, 0}, {1, 1, 1}, {2, 2, 2}, n));
  EXPECT_EQ(n, (Vec3{0.0, 0.0, 0.0}));
  n = {7.0, 7.0, 7.0};
  EXPECT_FALSE(exact_orientation_predicate({-1e308, 0, 0}, {1e308, 0, 0}, {0, 1, 0}, n));
  EXPECT_EQ(n, (Vec3{7.0, 7.0, 7.0}));  // an early refusal leaves the normal alone
  EXPECT_FALSE(exact_orientation_predicate({1, 2, 3}, {1, 2, 3}, {0, 1, 0}, n));
}

TEST(ExactOrientation, SignMatchesTheExactCrossProduct) {
  // Nearly collinear triples whose plain cross product is pure rounding noise; the sign of
  // the exact z component is known from the construction.
  const double e = std::ldexp(1.0, -52);
  const struct {
    Vec3 p2;
    double z_sign;
  } cases[] = {
      {{2.0, 2.0 + 2 * e, 0.0}, 1.0},
      {{2.0, 2.0 - 2 * e, 0.0}, -1.0},
  };
  for (const auto& c : cases) {
    Vec3 n{};
    ASSERT_TRUE(exact_orientation_predicate({0.5, 0.5, 0.0}, {1.0, 1.0, 0.0}, c.p2, n));
    EXPECT_EQ(n[2], c.z_sign);
  }
  Vec3 n{};
  EXPECT_FALSE(exact_orientation_predicate({0.5, 0.5, 0.0}, {1.0, 1.0, 0.0}, {2.0, 2.0, 0.0}, n));
}

}  // namespace
}  // namespace ov::meshwright
