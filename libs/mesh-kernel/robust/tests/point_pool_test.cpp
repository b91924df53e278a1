#include "mesh-kernel/robust/point_pool.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "exact_print.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust {
namespace {

Rational frac(long n, long d) { return Rational::from_fraction(n, d); }

TEST(PointPool, SignedZerosShareAnIdAndKeepTheFirstTriple) {
  PointPool pool;
  EXPECT_EQ(pool.intern_f64(-0.0, 1.0, 2.0), 0u);
  EXPECT_EQ(pool.intern_f64(0.0, 1.0, 2.0), 0u);
  EXPECT_EQ(pool.intern_exact(rational::point3_from_f64(0.0, 1.0, 2.0)), 0u);
  EXPECT_EQ(pool.size(), 1u);
  EXPECT_TRUE(std::signbit(pool.point_f64(0)[0]));
  EXPECT_EQ(pool.exact(0), rational::point3_from_f64(0.0, 1.0, 2.0));
}

TEST(PointPool, ExactPointsReuseDoubleIds) {
  PointPool pool;
  EXPECT_EQ(pool.intern_f64(0.5, 0.25, 3.0), 0u);
  EXPECT_EQ(pool.intern_exact({frac(1, 2), frac(1, 4), Rational(3)}), 0u);
  EXPECT_EQ(pool.size(), 1u);
}

TEST(PointPool, NonRepresentablePointsAreKeyedByExactValue) {
  PointPool pool;
  const ExactPoint3 third{frac(1, 3), Rational(), Rational()};
  EXPECT_EQ(pool.intern_exact(third), 0u);
  EXPECT_EQ(pool.point_f64(0)[0], 1.0 / 3.0);
  EXPECT_EQ(pool.exact(0), third);
  // The nearest double triple is another point.
  EXPECT_EQ(pool.intern_f64(1.0 / 3.0, 0.0, 0.0), 1u);
  // The same exact point again appends nothing.
  EXPECT_EQ(pool.intern_exact(third.clone()), 0u);
  // A different exact point that rounds to the same doubles gets its own id.
  EXPECT_EQ(pool.intern_exact(
                {frac(1, 3) + Rational::from_fraction(1, mpz_class("100000000000000000000000")),
                 Rational(), Rational()}),
            2u);
  EXPECT_EQ(pool.intern_f64(7.0, 8.0, 9.0), 3u);
  EXPECT_EQ(pool.size(), 4u);
  EXPECT_EQ(pool.f64_points().size(), pool.exact_points().size());
}

TEST(PointPool, NonFiniteIsInternalErrorAndLeavesThePoolUnchanged) {
  PointPool pool;
  EXPECT_THROW(pool.intern_f64(0.0, NAN, 1.0), InternalError);
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_EQ(pool.intern_f64(0.0, 0.0, 1.0), 0u);
}

}  // namespace
}  // namespace ov::kernel::robust
