/*
 * Checks the exact integer and rational types against hand-picked values and against GMP as an
 * independent reference. The builders turn literals and GMP numbers into exact values, and results
 * go back through to_mpz or ref for comparison. Fixed tables pin signs, zeros and error codes,
 * while seeded random loops cover operand sizes on both sides of the machine-word limits. The
 * enclosure tests then tie rationals to the doubles around them, and the last test covers the
 * orientation determinant.
 */
#include "ov-exact/exact.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "exact_builders.hpp"

namespace ov::exact {
namespace {

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The smallest positive double, 2^-1074, which is the spacing of doubles next to zero.
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

using namespace builders;

mpz_class pow2(unsigned long e) {
  mpz_class z = 1;
  z <<= e;
  return z;
}

// The exact value of a rational, as GMP sees it (canonical by construction).
mpq_class ref(const ExactRational& q) {
  // canonicalize would hide a result that was left unreduced, so the random tests call
  // expect_normalised as well as comparing ref values.
  mpq_class r(q.numerator().to_mpz(), q.denominator().to_mpz());
  r.canonicalize();
  return r;
}

void expect_normalised(const ExactRational& q) {
  const mpz_class n = q.numerator().to_mpz(), d = q.denominator().to_mpz();
  EXPECT_GT(d, 0);
  // gcd(0, d) is d, so for zero this line holds whatever d is; the check below then requires the
  // denominator to be 1.
  EXPECT_EQ(gcd(n, d), n == 0 ? d : mpz_class(1));
  if (n == 0) {
    EXPECT_EQ(d, 1);
  }
}

// The remainder takes the sign of the dividend: -7 / 2 gives -3 and -1, as -3 * 2 - 1 = -7.
// Flooring would give -4 and 1 instead.
TEST(ExactInteger, DivisionTruncatesTowardZero) {
  struct Case {
    long a, b, q, r;
  };
  for (const Case c : {Case{-7, 2, -3, -1}, Case{7, -2, -3, 1}, Case{1, 3, 0, 1},
                       Case{-8, 4, -2, 0}, Case{7, 2, 3, 1}, Case{-7, -2, 3, -1}}) {
    const auto qr = ExactInteger::div_rem(I(c.a), I(c.b));
    ASSERT_TRUE(qr.has_value());
    EXPECT_EQ(qr->first, I(c.q)) << c.a << " / " << c.b;
    EXPECT_EQ(qr->second, I(c.r)) << c.a << " / " << c.b;
  }
  // A negative dividend that divides evenly must leave a plain zero, with no sign carried over.
  const auto zero_rem = ExactInteger::div_rem(I(-8), I(4));
  EXPECT_EQ(zero_rem->second.sign(), 0);
  EXPECT_EQ(ExactInteger::div_rem(I(5), I(0)).error(), ExactError::DivisionByZero);
  EXPECT_EQ(ExactInteger::div_exact(I(7), I(2)).error(), ExactError::NonExactDivision);
  EXPECT_EQ(ExactInteger::div_exact(I(7), I(0)).error(), ExactError::DivisionByZero);
  // A large value by a power of two (a shift) and by an odd divisor (GMP).
  const mpz_class big = -(pow2(300) * 3 + 5);
  for (const mpz_class& d : {pow2(130), mpz_class(-(pow2(129) + 7)), mpz_class(9)}) {
    const auto qr = ExactInteger::div_rem(I(big), I(d));
    mpz_class q, r;
    // mpz_tdiv_qr also truncates toward zero, so it is a valid reference for this negative
    // dividend.
    mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), big.get_mpz_t(), d.get_mpz_t());
    EXPECT_EQ(qr->first.to_mpz(), q);
    EXPECT_EQ(qr->second.to_mpz(), r);
  }
}

TEST(ExactInteger, GcdIsNonNegative) {
  const auto zero = ExactInteger::gcd(I(0), I(0));
  EXPECT_EQ(zero.sign(), 0);
  EXPECT_EQ(ExactInteger::gcd(I(-12), I(18)), I(6));
  EXPECT_EQ(ExactInteger::gcd(I(0), I(-5)), I(5));
  // 96 is 3 * 2^5, so it shares just 2^5 with a pure power of two.
  EXPECT_EQ(ExactInteger::gcd(I(pow2(70)), I(3 * 32)), I(32));
  // The operands are 2^202 * 3 and 2^151 * 9, whose common part is 2^151 * 3, that is 2^150 * 6.
  EXPECT_EQ(ExactInteger::gcd(I(pow2(200) * 12), I(-(pow2(150) * 18))).to_mpz(), pow2(150) * 6);
  EXPECT_EQ(ExactInteger::gcd(I(pow2(200)), I(pow2(300) * 3)).to_mpz(), pow2(200));
}

TEST(ExactInteger, PowerOfTwoAndBitLength) {
  // The flag tells whether the magnitude is a power of two, and the number counts the factors of
  // two. So 96 = 3 * 2^5 gives false and 5, -64 gives true and 6, and zero is defined as false and
  // 0.
  EXPECT_EQ(ExactInteger::power_of_two_exponent(I(0)), (std::pair<bool, std::uint64_t>{false, 0}));
  EXPECT_EQ(ExactInteger::power_of_two_exponent(I(-64)), (std::pair<bool, std::uint64_t>{true, 6}));
  EXPECT_EQ(ExactInteger::power_of_two_exponent(I(96)), (std::pair<bool, std::uint64_t>{false, 5}));
  EXPECT_EQ(ExactInteger::power_of_two_exponent(I(pow2(500))),
            (std::pair<bool, std::uint64_t>{true, 500}));
  EXPECT_EQ(ExactInteger::bit_length(I(0)), 0u);
  EXPECT_EQ(ExactInteger::bit_length(I(-255)), 8u);
  // A power of two needs one bit more than its exponent.
  EXPECT_EQ(ExactInteger::bit_length(I(pow2(128))), 129u);
}

// Random operands around the 128-bit boundary: the machine-word path and GMP must agree.
TEST(ExactInteger, ArithmeticMatchesGmpAcrossTheWordBoundary) {
  gmp_randclass rng(gmp_randinit_default);
  // Fixed seeds repeat the same operands on each run, so a failure can be reproduced.
  rng.seed(17);
  std::mt19937_64 pick(5);
  const unsigned widths[] = {1, 2, 63, 64, 65, 127, 128, 129, 200};
  for (int trial = 0; trial < 4000; ++trial) {
    // The width is an upper bound on the bits drawn, so small values and zero occur too. This is
    // why the division below is guarded.
    mpz_class a = rng.get_z_bits(widths[pick() % 9]), b = rng.get_z_bits(widths[pick() % 9]);
    if (pick() & 1) a = -a;
    if (pick() & 1) b = -b;
    const ExactInteger ea = I(a), eb = I(b);
    ASSERT_EQ(ExactInteger::add(ea, eb).to_mpz(), a + b);
    ASSERT_EQ(ExactInteger::sub(ea, eb).to_mpz(), a - b);
    ASSERT_EQ(ExactInteger::mul(ea, eb).to_mpz(), a * b);
    ASSERT_EQ(ExactInteger::gcd(ea, eb).to_mpz(), gcd(a, b));
    // Shifting by 61 takes a 127-bit operand to 188 bits, which forces a move across the boundary
    // within one operation.
    ASSERT_EQ(ExactInteger::shl(ea, 61).to_mpz(), a * pow2(61));
    ASSERT_EQ(ExactInteger::add(ea, eb) == ExactInteger::add(eb, ea), true);
    if (b != 0) {
      mpz_class q, r;
      mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
      const auto qr = ExactInteger::div_rem(ea, eb);
      ASSERT_EQ(qr->first.to_mpz(), q);
      ASSERT_EQ(qr->second.to_mpz(), r);
    }
  }
}

TEST(ExactRational, FromF64IsExact) {
  // Negative zero must become the one rational zero, since a rational carries no sign on zero.
  EXPECT_EQ(F(-0.0), ExactRational());
  EXPECT_EQ(F(0.5), Q(1, 2));
  EXPECT_EQ(F(0.75), Q(3, 4));
  EXPECT_EQ(F(3.0), Q(3));
  EXPECT_EQ(F(2.0), Q(2));
  EXPECT_EQ(F(-1.5), Q(-3, 2));
  // The largest double is a 53-bit integer of ones shifted left by 971.
  EXPECT_EQ(F(kMax), Q((pow2(53) - 1) * pow2(971), 1));
  EXPECT_EQ(F(kTiny), Q(mpz_class(1), pow2(1074)));
  const ExactRational tenth = F(0.1);
  EXPECT_EQ(tenth.denominator().to_mpz(), pow2(55));
  // An odd numerator over 2^55 shows that the fraction is fully reduced, as no factor of two is
  // left to cancel.
  EXPECT_TRUE(mpz_odd_p(tenth.numerator().to_mpz().get_mpz_t()));
  for (double bad : {std::nan(""), kInf, -kInf})
    EXPECT_EQ(ExactRational::from_f64(bad).error(), ExactError::NonFiniteFloat);
}

TEST(ExactRational, ConstructionNormalises) {
  // The sign moves to the numerator, so equal values have equal parts and can be compared part by
  // part.
  EXPECT_EQ(Q(2, -4), Q(-1, 2));
  EXPECT_EQ(Q(2, -4).numerator(), I(-1));
  EXPECT_EQ(Q(0, 5), ExactRational());
  EXPECT_EQ(Q(0, 5).denominator(), I(1));
  EXPECT_EQ(ExactRational::make(I(3), I(0)).error(), ExactError::DivisionByZero);
  EXPECT_EQ(ExactRational::make(I(0), I(0)).error(), ExactError::DivisionByZero);
}

TEST(ExactRational, Arithmetic) {
  EXPECT_EQ(ExactRational::add(Q(1, 6), Q(1, 3)), Q(1, 2));
  EXPECT_EQ(ExactRational::add(Q(1, 2), Q(-1, 2)), ExactRational());
  // Equal denominators still need a reduction afterwards: 1/4 + 1/4 is first 2/4.
  EXPECT_EQ(ExactRational::add(Q(1, 4), Q(1, 4)), Q(1, 2));
  EXPECT_EQ(ExactRational::sub(Q(-7, 3), Q(-7, 3)), ExactRational());
  EXPECT_EQ(ExactRational::mul(Q(2, 3), Q(3, 4)), Q(1, 2));
  EXPECT_EQ(ExactRational::mul(ExactRational(), Q(5, 7)), ExactRational());
  EXPECT_EQ(ExactRational::mul(Q(1), Q(-5, 7)), Q(-5, 7));
  EXPECT_EQ(ExactRational::div(Q(5, 7), ExactRational()).error(), ExactError::DivisionByZero);
  EXPECT_EQ(*ExactRational::div(ExactRational(), Q(5, 7)), ExactRational());
  // Dividing by a negative value gives 4 / -6 before normalising, so both the sign and the factor
  // 2 have to be dealt with.
  EXPECT_EQ(*ExactRational::div(Q(1, 2), Q(-3, 4)), Q(-2, 3));
  EXPECT_EQ(ExactRational::abs(Q(-2, 3)), Q(2, 3));
  EXPECT_TRUE(ExactRational::is_one(Q(3, 3)));
  EXPECT_FALSE(ExactRational::is_one(Q(-1)));
}

TEST(ExactRational, Comparison) {
  EXPECT_EQ(ExactRational::cmp(Q(-1, 2), Q(1, 3)), std::strong_ordering::less);
  EXPECT_EQ(ExactRational::cmp(Q(2, 3), Q(3, 4)), std::strong_ordering::less);
  EXPECT_EQ(ExactRational::cmp(ExactRational(), ExactRational()), std::strong_ordering::equal);
  // Cross-multiplying gives -8 against -9, so the fraction with the smaller magnitude is the
  // greater one.
  EXPECT_EQ(ExactRational::cmp(Q(-2, 3), Q(-3, 4)), std::strong_ordering::greater);
  EXPECT_EQ(ExactRational::cmp(Q(-1, 5), Q(-3, 5)), std::strong_ordering::greater);
  EXPECT_EQ(ExactRational::cmp(Q(0), Q(-3, 5)), std::strong_ordering::greater);
}

// Random rationals with large parts: every operation is normalised and agrees with GMP.
TEST(ExactRational, ArithmeticMatchesGmp) {
  gmp_randclass rng(gmp_randinit_default);
  rng.seed(23);
  std::mt19937_64 pick(9);
  const unsigned widths[] = {1, 3, 60, 64, 100, 127, 128, 129, 300};
  auto random_q = [&] {
    // Adding 1 keeps the denominator from being zero, which Q does not accept.
    mpz_class n = rng.get_z_bits(widths[pick() % 9]), d = rng.get_z_bits(widths[pick() % 9]) + 1;
    // About a third of the denominators are powers of two, the form that values converted from
    // doubles have.
    if (pick() % 3 == 0) d = pow2(pick() % 200);
    if (pick() & 1) n = -n;
    return Q(n, d);
  };
  for (int trial = 0; trial < 3000; ++trial) {
    // Each seventh trial reuses a as b, so differences of zero and equal comparisons are sure to
    // occur.
    const ExactRational a = random_q(), b = (trial % 7 == 0) ? a : random_q();
    const mpq_class ra = ref(a), rb = ref(b);
    // GMP operators return expression objects of differing types; wrapping each in mpq_class gives
    // the list a single pair type.
    for (const auto& [got, want] : {std::pair{ExactRational::add(a, b), mpq_class(ra + rb)},
                                    std::pair{ExactRational::sub(a, b), mpq_class(ra - rb)},
                                    std::pair{ExactRational::mul(a, b), mpq_class(ra * rb)}}) {
      expect_normalised(got);
      ASSERT_EQ(ref(got), want);
    }
    if (rb != 0) {
      const ExactRational q = *ExactRational::div(a, b);
      expect_normalised(q);
      ASSERT_EQ(ref(q), mpq_class(ra / rb));
    }
    // GMP's cmp returns an int whose sign alone matters, and <=> 0 turns it into an ordering.
    ASSERT_EQ(ExactRational::cmp(a, b), cmp(ra, rb) <=> 0);
  }
}

TEST(ExactRational, EnclosureCases) {
  using Pair = std::pair<double, double>;
  const double third_lo = 1.0 / 3.0;  // 1/3 rounds down to nearest
  struct Case {
    ExactRational q;
    Pair want;
  };
  // The table covers zero, exact doubles, inexact values, overflow and underflow. 2^1024 - 1
  // already exceeds the largest double, so its upper bound is infinity. 1/2^1075 is half of kTiny
  // and lies between 0 and kTiny, while 3/2^1075 is one and a half times kTiny.
  const Case cases[] = {
      {ExactRational(), {0.0, 0.0}},
      {Q(1, 2), {0.5, 0.5}},
      {Q(1, 3), {third_lo, std::nextafter(third_lo, 1.0)}},
      {Q(-1, 3), {-std::nextafter(third_lo, 1.0), -third_lo}},
      {Q(pow2(1024), 1), {kMax, kInf}},
      {Q(pow2(1024) - 1, 1), {kMax, kInf}},
      {Q(pow2(5000), 3), {kMax, kInf}},
      {F(kMax), {kMax, kMax}},
      {Q(mpz_class(1), pow2(1075)), {0.0, kTiny}},
      {Q(mpz_class(1), pow2(4000)), {0.0, kTiny}},
      {Q(mpz_class(1), pow2(1074)), {kTiny, kTiny}},
      {Q(mpz_class(3), pow2(1075)), {kTiny, 2 * kTiny}},
      {Q(mpz_class(-3), pow2(1075)), {-2 * kTiny, -kTiny}},
      {Q(mpz_class(1), pow2(1022)), {0x1p-1022, 0x1p-1022}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExactRational::enclosure(c.q), c.want) << ref(c.q).get_str();
  // A value that is itself a double must come back as a zero-width pair.
  for (double x :
       {1.0, -2.5, 0.1, 1e308, -kTiny, 0x1p-1022, 0x1.fffffffffffffp-1023, 123456789.125})
    EXPECT_EQ(ExactRational::enclosure(F(x)), (Pair{x, x})) << x;
  EXPECT_EQ(ExactRational::enclosure(F(-0.0)), (Pair{0.0, 0.0}));
}

// lo <= q <= hi exactly, with hi equal to lo or the next double above it (mirrored below 0).
TEST(ExactRational, EnclosureBoundsEveryRational) {
  gmp_randclass rng(gmp_randinit_default);
  rng.seed(41);
  std::mt19937_64 pick(3);
  for (int trial = 0; trial < 4000; ++trial) {
    // Up to 1200 bits in either part gives quotients that can overflow the double range or fall
    // below its smallest value.
    mpz_class n = rng.get_z_bits(1 + pick() % 1200), d = rng.get_z_bits(1 + pick() % 1200) + 1;
    if (trial % 5 == 0) d = pow2(pick() % 1100);
    if (pick() & 1) n = -n;
    const ExactRational q = Q(n, d);
    const auto [lo, hi] = ExactRational::enclosure(q);
    ASSERT_LE(lo, hi);
    // Steps one double away from zero. From kMax this step gives infinity, so the overflow pair
    // passes the same check.
    const double toward_inf = q.sign() >= 0 ? std::nextafter(lo, kInf) : std::nextafter(hi, -kInf);
    ASSERT_TRUE(lo == hi || (q.sign() > 0 ? hi == toward_inf : lo == toward_inf));
    // Infinity has no exact rational, so F may be applied to finite bounds alone.
    if (std::isfinite(lo)) {
      ASSERT_TRUE(ExactRational::cmp(F(lo), q) <= 0);
    }
    if (std::isfinite(hi)) {
      ASSERT_TRUE(ExactRational::cmp(F(hi), q) >= 0);
    }
    // Differing bounds must both be strict, because a value equal to either one should have given
    // a zero-width pair.
    if (lo != hi && std::isfinite(lo) && std::isfinite(hi)) {
      ASSERT_TRUE(ExactRational::cmp(F(lo), q) < 0);
      ASSERT_TRUE(ExactRational::cmp(F(hi), q) > 0);
    }
  }
}

TEST(Exact, OrientationDeterminant) {
  const RationalPoint a{Q(0), Q(0)}, b{Q(1), Q(0)}, c{Q(0), Q(1)}, d{Q(1, 3), Q(1, 3)};
  // The determinant is twice the signed area: 1 for this counter-clockwise triangle of area 1/2,
  // and -1 once two corners are swapped. The points on the diagonal must give exactly zero
  // although 1/3 is no double.
  EXPECT_EQ(exact::orientation_determinant(a, b, c), Q(1));
  EXPECT_EQ(exact::orientation_determinant(a, c, b), Q(-1));
  EXPECT_EQ(exact::orientation_determinant(a, d, RationalPoint{Q(2, 3), Q(2, 3)}), ExactRational());
}

}  // namespace
}  // namespace ov::exact
