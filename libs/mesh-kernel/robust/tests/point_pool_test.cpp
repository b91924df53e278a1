#include "mesh-kernel/robust/point_pool.hpp"

#include <array>
#include <cmath>
#include <vector>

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

TEST(PointPool, DeferredDoublesGiveTheSameIdsAndLists) {
  // The same sequence through intern_f64 and through intern_f64_deferred (mixed with exact
  // points, a repeated point, signed zeros and enough points for the pooled completion) must
  // leave equal ids and equal lists once completed.
  struct Step {
    bool exact;
    std::array<double, 3> p;
  };
  std::vector<Step> steps = {{false, {-0.0, 1, 2}},
                             {true, {0.5, 0.25, 3}},
                             {false, {0.0, 1, 2}},
                             {false, {0.5, 0.25, 3}},
                             {true, {-0.0, 1, 2}}};
  for (int i = 0; i < 6000; ++i)
    steps.push_back({i % 5 == 0, {0.1 * (i % 97), -1.5 * (i % 89), 1e-3 * i}});
  PointPool plain, deferred;
  deferred.reserve(16);  // grows past the reserve too
  for (const Step& s : steps) {
    const auto [x, y, z] = s.p;
    if (s.exact) {
      const ExactPoint3 e = rational::point3_from_f64(x, y, z);
      ASSERT_EQ(plain.intern_exact(e), deferred.intern_exact(e));
    } else {
      ASSERT_EQ(plain.intern_f64(x, y, z), deferred.intern_f64_deferred(x, y, z));
    }
  }
  ASSERT_EQ(plain.size(), deferred.size());
  std::vector<ExactPoint3> exact_a, exact_b;
  std::vector<std::array<double, 3>> f64_a, f64_b;
  std::vector<std::uint8_t> rounded_a, rounded_b;
  plain.release_points(exact_a, f64_a, rounded_a);
  deferred.release_points(exact_b, f64_b, rounded_b);  // completes the deferred points first
  EXPECT_EQ(exact_a, exact_b);
  ASSERT_EQ(f64_a.size(), f64_b.size());
  for (std::size_t i = 0; i < f64_a.size(); ++i)
    for (int k = 0; k < 3; ++k)  // bit for bit: the first -0.0 stays
      EXPECT_EQ(std::signbit(f64_a[i][k]), std::signbit(f64_b[i][k]));
  EXPECT_EQ(f64_a, f64_b);
  EXPECT_EQ(rounded_a, rounded_b);
  PointPool failing;
  EXPECT_THROW(failing.intern_f64_deferred(0.0, INFINITY, 1.0), InternalError);
  EXPECT_EQ(failing.size(), 0u);
}

}  // namespace
}  // namespace ov::kernel::robust
