#include "mesh-kernel/robust/exact/rational.hpp"

#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/testing/exact_print.hpp"

namespace ov::kernel::robust {
namespace {

mpz_class pow2(unsigned k) {
  mpz_class z = 1;
  mpz_mul_2exp(z.get_mpz_t(), z.get_mpz_t(), k);
  return z;
}

Rational frac(const mpz_class& n, const mpz_class& d) { return Rational::from_fraction(n, d); }

TEST(Rational, DoublesBecomeExactLowestTerms) {
  struct Case {
    double v;
    mpz_class num;
    mpz_class den;
  };
  const Case cases[] = {
      {0.375, 3, 8},
      {-0.0, 0, 1},
      {0.0, 0, 1},
      {3.0, 3, 1},
      {-6.0, -6, 1},
      {std::numeric_limits<double>::denorm_min(), 1, pow2(1074)},
      {std::ldexp(1.0, 1000), pow2(1000), 1},
  };
  for (const Case& c : cases) {
    const Rational r = Rational::from_f64(c.v);
    EXPECT_EQ(r.num(), c.num) << c.v;
    EXPECT_EQ(r.den(), c.den) << c.v;
  }
  const Rational tenth = Rational::from_f64(0.1);
  EXPECT_TRUE(mpz_odd_p(tenth.num().get_mpz_t()));
  EXPECT_EQ(tenth.den(), pow2(55));
}

TEST(Rational, NonFiniteIsInternalError) {
  for (double v : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
    try {
      (void)rational::point3_from_f64(0.0, v, 1.0);
      FAIL() << v;
    } catch (const InternalError& e) {
      EXPECT_STREQ(e.what(), "robust engine: coordinate must be finite");
    }
  }
}

TEST(Rational, ToF64RoundsCorrectly) {
  struct Case {
    mpz_class num;
    mpz_class den;
    double expected;
  };
  const double tiny = std::numeric_limits<double>::denorm_min();
  const Case cases[] = {
      {1, 3, 1.0 / 3.0},
      {-2, 3, -2.0 / 3.0},
      {1, pow2(1075), 0.0},       // tie to the even zero
      {3, pow2(1075), 2 * tiny},  // tie between 1 and 2 units: even
      {5, pow2(1075), 2 * tiny},  // 2.5 units: even
      {7, pow2(1075), 4 * tiny},  // 3.5 units: even
      {-1, pow2(1080), -0.0},
      {pow2(1024), 1, HUGE_VAL},
      {pow2(1024) - pow2(970), 1, HUGE_VAL},  // rounds up past the largest double
      {pow2(1024) - pow2(971), 1, std::numeric_limits<double>::max()},
      {-(pow2(1024) - pow2(970) - 1), 1, -std::numeric_limits<double>::max()},
      {1, pow2(1022), std::numeric_limits<double>::min()},
      {pow2(53) + 1, 1, 9007199254740992.0},  // tie to even
      {pow2(53) + 3, 1, 9007199254740996.0},
  };
  for (const Case& c : cases) {
    const double got = rational::to_f64(frac(c.num, c.den));
    EXPECT_EQ(got, c.expected) << c.num.get_str() << "/" << c.den.get_str();
    EXPECT_EQ(std::signbit(got), std::signbit(c.expected)) << c.num.get_str();
  }
}

TEST(Rational, ToF64RoundTripsRandomDoubles) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    double v = std::bit_cast<double>(rng());
    if (!std::isfinite(v)) continue;
    const Rational r = Rational::from_f64(v);
    const RoundedF64 back = r.is_zero() ? RoundedF64{0.0, true}
                                        : rational::ratio_to_f64(r.num(), r.den(), r.sign() < 0);
    ASSERT_EQ(back.value, v == 0.0 ? 0.0 : v);
    ASSERT_TRUE(back.exact);
  }
  // The quotient of two random doubles agrees with the hardware's correctly rounded division.
  for (int i = 0; i < 20000; ++i) {
    const double a =
        std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 100);
    const double b =
        std::ldexp(static_cast<double>((rng() >> 11) | 1), static_cast<int>(rng() % 200) - 100);
    ASSERT_EQ(rational::to_f64(Rational::from_f64(a) / Rational::from_f64(b)), a / b);
  }
}

// Quotients of random integers of one to forty limbs, over the normal and subnormal range and
// past the largest double: the result is the nearest double (the even one on a tie), and
// exact exactly when it equals the quotient.
TEST(Rational, RatioOfWideIntegersRoundsToNearest) {
  std::mt19937_64 rng(20261219);
  gmp_randclass bits(gmp_randinit_default);
  bits.seed(11);
  const auto wide = [&](long n) {
    mpz_class z = bits.get_z_bits(static_cast<mp_bitcnt_t>(n));
    mpz_setbit(z.get_mpz_t(), static_cast<mp_bitcnt_t>(n - 1));
    return z;
  };
  const auto exact = [](double v) { return Rational::from_f64(v); };
  for (int i = 0; i < 4000; ++i) {
    const long db = 1 + static_cast<long>(rng() % 2560);
    const long nb = std::max(1L, db + static_cast<long>(rng() % 2300) - 1150);
    mpz_class n = wide(nb), d = wide(db);
    // Every fourth quotient is a 53-bit mantissa m over a power of two (a double, unless it
    // falls below the normal range) or (2m + 1) over one (a tie between two doubles).
    if (i % 4 == 0) {
      const mpz_class m(static_cast<unsigned long>(rng() >> 11 | std::uint64_t{1} << 52));
      d = pow2(static_cast<unsigned>(rng() % 1200));
      n = i % 8 == 0 ? mpz_class(2 * m + 1) : m;
    }
    const bool negative = rng() % 2 == 0;
    const RoundedF64 got = rational::ratio_to_f64(n, d, negative);
    const Rational x = frac(negative ? mpz_class(-n) : n, d);
    ASSERT_EQ(std::signbit(got.value), negative) << i;
    if (std::isinf(got.value)) {
      ASSERT_GE(abs(x.value()), exact(std::numeric_limits<double>::max()).value()) << i;
      ASSERT_FALSE(got.exact);
      continue;
    }
    const Rational r = exact(got.value);
    ASSERT_EQ(got.exact, r == x) << i;
    const mpq_class off = abs(x.value() - r.value());
    for (const double toward : {-HUGE_VAL, HUGE_VAL}) {
      const double next = std::nextafter(got.value, toward);
      if (std::isinf(next)) continue;
      const mpq_class other = abs(x.value() - exact(next).value());
      ASSERT_LE(off, other) << i;
      if (off == other) {  // a tie goes to the even mantissa
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got.value) & 1, 0u) << i;
      }
    }
  }
}

// a − b rounded as the quotient of the exact difference rounds: doubles (the hardware's
// subtraction), fractions of one to twenty limbs and beyond the stack's limbs, equal values,
// either sign, zeros.
TEST(Rational, DifferenceRoundsAsTheExactDifference) {
  std::mt19937_64 rng(20261219);
  gmp_randclass bits(gmp_randinit_default);
  bits.seed(12);
  const auto value = [&](int kind) {
    switch (kind) {
      case 0:  // a double
        return Rational::from_f64(
            std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 150));
      case 1:  // a fraction of a few limbs
        return frac(mpz_class(bits.get_z_bits(1 + rng() % 400)) + 1,
                    mpz_class(bits.get_z_bits(1 + rng() % 400)) + 1);
      case 2:  // a wide fraction
        return frac(mpz_class(bits.get_z_bits(1500 + rng() % 1500)) + 1,
                    mpz_class(bits.get_z_bits(1500 + rng() % 1500)) + 1);
      default:
        return Rational();
    }
  };
  for (int i = 0; i < 6000; ++i) {
    Rational a = value(static_cast<int>(rng() % 4)), b = value(static_cast<int>(rng() % 4));
    if (rng() % 2 == 0) a = -a;
    if (rng() % 2 == 0) b = -b;
    if (i % 10 == 0) b = a;
    const Rational d = a - b;
    const RoundedF64 want = d.is_zero() ? RoundedF64{0.0, true}
                                        : rational::ratio_to_f64(d.num(), d.den(), d.sign() < 0);
    const RoundedF64 got = rational::difference_to_f64(a, b);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(got.value), std::bit_cast<std::uint64_t>(want.value))
        << i;
    ASSERT_EQ(got.exact, want.exact) << i;
  }
}

TEST(Rational, RatioReportsExactness) {
  EXPECT_TRUE(rational::ratio_to_f64(3, 8, false).exact);
  EXPECT_EQ(rational::ratio_to_f64(3, 8, true).value, -0.375);
  EXPECT_FALSE(rational::ratio_to_f64(1, 3, false).exact);
  EXPECT_FALSE(rational::ratio_to_f64(1, pow2(1080), false).exact);
}

TEST(Rational, ZeroDivisorIsInternalError) {
  EXPECT_THROW(rational::ratio_to_f64(1, 0, false), InternalError);
  EXPECT_THROW(Rational::from_fraction(1, 0), InternalError);
  EXPECT_THROW(Rational::from_lowest_terms(mpz_class(1), mpz_class(0)), InternalError);
  EXPECT_THROW(Rational::from_lowest_terms(mpz_class(1), mpz_class(-3)), InternalError);
  EXPECT_EQ(Rational::from_lowest_terms(mpz_class(-2), mpz_class(3)),
            Rational::from_fraction(4, -6));
  try {
    (void)(Rational(1) / Rational());
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "robust engine: division by zero");
  }
}

TEST(Rational, Dyadic) {
  EXPECT_EQ(rational::dyadic_from_f64(6.0), (Dyadic{3, 1}));
  EXPECT_EQ(rational::dyadic_from_f64(-0.75), (Dyadic{-3, -2}));
  EXPECT_EQ(rational::dyadic_from_f64(0.0), (Dyadic{0, 0}));
  EXPECT_EQ(rational::dyadic_from_f64(-0.0), (Dyadic{0, 0}));
  EXPECT_EQ(rational::dyadic_from_f64(std::numeric_limits<double>::denorm_min()),
            (Dyadic{1, -1074}));
}

TEST(Rational, ScalingTiers) {
  const std::array<double, 3> small{1.0, 2.0, 0.0};
  EXPECT_EQ(rational::scale3_to_i64(small), (std::array<std::int64_t, 3>{1, 2, 0}));
  const std::array<double, 3> wide{std::ldexp(1.0, 30), 1.0, 0.0};
  EXPECT_FALSE(rational::scale3_to_i64(wide));
  ASSERT_TRUE(rational::scale3_to_i128(wide));
  EXPECT_TRUE(
      ((*rational::scale3_to_i128(wide)) == std::array<__int128, 3>{__int128{1} << 30, 1, 0}));
  // Mixed scales: 0.5 and 3 share the exponent -1.
  EXPECT_EQ(rational::scale3_to_i64({0.5, 3.0, -0.25}), (std::array<std::int64_t, 3>{2, 12, -1}));
  // The four-value tier stops at 40 bits; the big tier never does.
  EXPECT_FALSE(rational::scale4_to_i128({std::ldexp(1.0, 40), 1.0, 0.0, 0.0}));
  EXPECT_TRUE(rational::scale4_to_i128({std::ldexp(1.0, 39), 1.0, 0.0, 0.0}));
  const auto big = rational::scale4_to_bigint({1e300, 1e-300, 0.0, -1e-300});
  EXPECT_EQ(big[2], 0);
  EXPECT_EQ(big[1], -big[3]);
  EXPECT_GT(mpz_sizeinbase(big[0].get_mpz_t(), 2), 1900u);
  const auto six = rational::dyadic_points_from_f64({0.5, 0.25, 1.0, 0.0, -2.0, 0.75});
  const std::array<mpz_class, 6> expected{2, 1, 4, 0, -8, 3};
  EXPECT_EQ(six, expected);
}

TEST(Rational, ProjectionAndHomogeneousForms) {
  const ExactPoint3 p = rational::point3_from_f64(1, 2, 3);
  const ExactPoint2 expect[] = {
      {Rational(2), Rational(3)}, {Rational(3), Rational(1)}, {Rational(1), Rational(2)}};
  for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(rational::project_point(p, axis), expect[axis]);
  try {
    (void)rational::project_point(p, 3);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "axis must be 0, 1, or 2");
  }
  const HomogeneousPoint2 h = rational::point2_to_homogeneous({frac(1, 2), frac(2, 3)});
  EXPECT_EQ(h.X, 3);
  EXPECT_EQ(h.Y, 4);
  EXPECT_EQ(h.W, 6);
  const HomogeneousPoint3 h3 =
      rational::point3_to_homogeneous({frac(1, 2), frac(-2, 3), Rational(5)});
  EXPECT_EQ(h3.X, 3);
  EXPECT_EQ(h3.Y, -4);
  EXPECT_EQ(h3.Z, 30);
  EXPECT_EQ(h3.W, 6);
  EXPECT_EQ(rational::int_dot3({1, -2, 3}, {4, 5, 6}), 12);
}

TEST(Rational, PointEqualityAndHash) {
  const ExactPoint3 a = rational::point3_from_f64(0.5, -0.0, 3);
  const ExactPoint3 b{frac(2, 4), Rational(), frac(9, 3)};
  EXPECT_EQ(a, b);
  EXPECT_EQ(ExactPointHash{}(a), ExactPointHash{}(b));
  EXPECT_NE(a, (ExactPoint3{frac(1, 2), Rational(), frac(3, 2)}));
  ExactPoint3 c = a.clone();
  c.x = c.x + Rational(1);
  EXPECT_NE(a, c);
  EXPECT_EQ(a.x, frac(1, 2));
}

// Small limb blocks are reused per thread: numbers made on one thread and freed on another,
// and numbers that grow past and shrink below the reused sizes, keep their values.
TEST(Rational, NumbersMovedBetweenThreadsAndResizedKeepTheirValues) {
  constexpr int k_count = 2000;
  const auto term = [](int t, int k) {
    const int base = 1000003 * (t + 1);
    return Rational(mpz_class(mpz_class(base + k) * mpz_class(base - k))) *
           Rational(long{k % 7 + 1});
  };
  std::vector<std::vector<Rational>> made(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < k_count; ++k) made[static_cast<std::size_t>(t)].push_back(term(t, k));
    });
  }
  for (auto& th : threads) th.join();
  threads.clear();
  // Each list is summed and destroyed on a thread that did not make it.
  std::vector<Rational> sums(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<Rational> list = std::move(made[static_cast<std::size_t>((t + 1) % 4)]);
      Rational sum;
      for (const Rational& r : list) sum = sum + r;
      list.clear();
      sums[static_cast<std::size_t>(t)] = sum;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    Rational expected;
    for (int k = 0; k < k_count; ++k) expected = expected + term((t + 1) % 4, k);
    EXPECT_EQ(sums[static_cast<std::size_t>(t)], expected) << t;
  }

  // 1 limb -> 41 limbs (328 bytes) -> 1 limb, in place and through fresh temporaries.
  const mpz_class prime("18446744073709551557");
  mpz_class grown = 3;
  for (int k = 0; k < 40; ++k) grown *= prime;
  for (int k = 0; k < 40; ++k) grown /= prime;
  EXPECT_EQ(grown, 3);
  EXPECT_EQ(frac(pow2(2000) + 1, pow2(1999)) - Rational(2), frac(1, pow2(1999)));
}

// Exhausted memory inside big-integer arithmetic abandons the operation with an internal
// error; the process goes on. Run in a child with a capped address space.
[[noreturn]] void allocate_beyond_limit() {
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = std::size_t{1} << 30;
  setrlimit(RLIMIT_AS, &limit);
  try {
    mpz_class z = 1;
    mpz_mul_2exp(z.get_mpz_t(), z.get_mpz_t(), mp_bitcnt_t{1} << 34);  // 2 GiB
    std::exit(1);
  } catch (const InternalError& e) {
    std::exit(std::string(e.what()) == "robust engine: out of memory" ? 0 : 2);
  }
}

TEST(RationalDeathTest, OutOfMemoryIsInternalError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own allocator aborts when the address space is capped";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(allocate_beyond_limit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ov::kernel::robust
