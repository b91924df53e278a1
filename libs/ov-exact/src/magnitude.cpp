/*
 * Arithmetic on nonnegative integers of unbounded size, with a fast path for values of up to 128
 * bits. Those live in the words low_ and high_, larger ones in a GMP integer owned by big_.
 * Results computed through GMP pass through from_mpz_unchecked, which picks the form by bit
 * length. A value thus has one form, and cmp and operator== depend on that when they settle a
 * small value against a big one without reading digits.
 */
#include "ov-exact/magnitude.hpp"

#include <gmp.h>

#include <algorithm>
#include <bit>

#include "ov-core/stop.hpp"

// from_mpz_unchecked takes limbs 0 and 1 as the two halves of a 128-bit value.
static_assert(GMP_LIMB_BITS == 64, "limbs are read as 64-bit words");

namespace ov::exact {

namespace {

std::uint64_t low_word(u128 v) { return static_cast<std::uint64_t>(v); }
std::uint64_t high_word(u128 v) { return static_cast<std::uint64_t>(v >> 64); }

// Gives 0 for zero, because countl_zero of a zero word is 64.
std::uint64_t bit_length_128(u128 v) {
  const std::uint64_t hi = high_word(v);
  if (hi != 0) return 128 - static_cast<std::uint64_t>(std::countl_zero(hi));
  return 64 - static_cast<std::uint64_t>(std::countl_zero(low_word(v)));
}

// Zero would give 128, so callers deal with zero first.
std::uint64_t trailing_zeros_128(u128 v) {
  const std::uint64_t lo = low_word(v);
  if (lo != 0) return static_cast<std::uint64_t>(std::countr_zero(lo));
  return 64 + static_cast<std::uint64_t>(std::countr_zero(high_word(v)));
}

void set_mpz(mpz_ptr out, u128 v) {
  mpz_set_ui(out, high_word(v));
  mpz_mul_2exp(out, out, 64);
  mpz_add_ui(out, out, low_word(v));
}

// Binary gcd on machine words, in 64 bits once both values fit there (the same value Euclid's
// algorithm gives, without divisions).
std::uint64_t gcd_64(std::uint64_t a, std::uint64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  // The lowest set bit of a | b gives the power of two common to both. For 12 and 18 the shift is
  // 1; the odd parts 3 and 9 reduce to 3, and 3 << 1 = 6.
  const int shift = std::countr_zero(a | b);
  a >>= std::countr_zero(a);
  while (b != 0) {
    b >>= std::countr_zero(b);
    if (a > b) std::swap(a, b);
    // Both values are odd here, so the difference is even and the next pass strips at least one
    // bit.
    b -= a;
  }
  return a << shift;
}

u128 gcd_128(u128 a, u128 b) {
  if (a == 0) return b;
  if (b == 0) return a;
  const std::uint64_t shift = std::min(trailing_zeros_128(a), trailing_zeros_128(b));
  a >>= trailing_zeros_128(a);
  while (b != 0) {
    b >>= trailing_zeros_128(b);
    // The result is widened before the shift, since the common power of two can carry it past 64
    // bits.
    if (high_word(a) == 0 && high_word(b) == 0)
      return static_cast<u128>(gcd_64(low_word(a), low_word(b))) << shift;
    if (a > b) std::swap(a, b);
    b -= a;
  }
  return a << shift;
}

}  // namespace

// A copy gets its own GMP integer, so two magnitudes do not share big_.
Magnitude::Magnitude(const Magnitude& other)
    : low_(other.low_),
      high_(other.high_),
      big_(other.big_ ? std::make_unique<mpz_class>(*other.big_) : nullptr) {}

Magnitude& Magnitude::operator=(const Magnitude& other) {
  if (this != &other) {
    low_ = other.low_;
    high_ = other.high_;
    big_ = other.big_ ? std::make_unique<mpz_class>(*other.big_) : nullptr;
  }
  return *this;
}

Magnitude Magnitude::from_words(std::uint64_t high, std::uint64_t low) {
  Magnitude m;
  m.set_small((static_cast<u128>(high) << 64) | low);
  return m;
}

// The caller must pass a nonnegative value, because mpz_getlimbn reads limbs without the sign. It
// returns 0 for a limb past the end, so one-limb values and zero need no special case.
Magnitude Magnitude::from_mpz_unchecked(const mpz_class& value) {
  Magnitude m;
  if (mpz_sizeinbase(value.get_mpz_t(), 2) <= 128) {
    const u128 lo = mpz_getlimbn(value.get_mpz_t(), 0);
    const u128 hi = mpz_getlimbn(value.get_mpz_t(), 1);
    m.set_small((hi << 64) | lo);
  } else {
    m.big_ = std::make_unique<mpz_class>(value);
  }
  return m;
}

Magnitude Magnitude::from_mpz(const mpz_class& value) {
  if (sgn(value) < 0) core::stop("nonnegative magnitude");
  return from_mpz_unchecked(value);
}

mpz_class Magnitude::to_mpz() const {
  if (big_) return *big_;
  mpz_class z;
  set_mpz(z.get_mpz_t(), small());
  return z;
}

Magnitude Magnitude::add(const Magnitude& a, const Magnitude& b) {
  if (a.is_small() && b.is_small()) {
    const u128 sum = a.small() + b.small();
    // Unsigned addition wraps on overflow, which shows as a sum below an operand: 2^128 - 1 plus 1
    // gives 0. Such sums are redone in GMP.
    if (sum >= a.small()) return Magnitude::from_words(high_word(sum), low_word(sum));
  }
  mpz_class z = a.to_mpz();
  z += b.to_mpz();
  return from_mpz_unchecked(z);
}

// Requires larger >= smaller and stops otherwise, as there is no negative form. A difference of
// big values may shrink back to the small form.
Magnitude Magnitude::sub(const Magnitude& larger, const Magnitude& smaller) {
  if (larger.is_small() && smaller.is_small()) {
    if (larger.small() < smaller.small()) core::stop("subtrahend not above minuend");
    Magnitude m;
    m.set_small(larger.small() - smaller.small());
    return m;
  }
  mpz_class z = larger.to_mpz();
  z -= smaller.to_mpz();
  if (sgn(z) < 0) core::stop("subtrahend not above minuend");
  return from_mpz_unchecked(z);
}

Magnitude Magnitude::mul(const Magnitude& a, const Magnitude& b) {
  if (a.is_small() && b.is_small()) {
    u128 product;
    // On overflow the wrapped product is discarded and recomputed in GMP below.
    if (!__builtin_mul_overflow(a.small(), b.small(), &product)) {
      Magnitude m;
      m.set_small(product);
      return m;
    }
  }
  mpz_class z;
  if (a.is_small() && b.is_small()) {
    mpz_class y;
    set_mpz(z.get_mpz_t(), a.small());
    set_mpz(y.get_mpz_t(), b.small());
    mpz_mul(z.get_mpz_t(), z.get_mpz_t(), y.get_mpz_t());
  } else {
    z = a.to_mpz() * b.to_mpz();
  }
  return from_mpz_unchecked(z);
}

Magnitude Magnitude::shl(const Magnitude& a, std::uint64_t n) {
  if (a.is_zero() || n == 0) return a;
  // The shift fits while no set bit leaves the 128: a value of 3 has 2 bits and may move by up to
  // 126. The value is nonzero here, so n stays below 128, as the shift operator requires.
  if (a.is_small() && n <= 128 - a.bit_length()) {
    Magnitude m;
    m.set_small(a.small() << n);
    return m;
  }
  mpz_class z = a.to_mpz();
  mpz_mul_2exp(z.get_mpz_t(), z.get_mpz_t(), n);
  return from_mpz_unchecked(z);
}

Magnitude Magnitude::shr(const Magnitude& a, std::uint64_t n) {
  if (a.is_small()) {
    Magnitude m;
    // Shifting a 128-bit word by 128 or more is undefined in C++, so that case yields zero
    // directly.
    m.set_small(n >= 128 ? 0 : a.small() >> n);
    return m;
  }
  mpz_class z;
  mpz_fdiv_q_2exp(z.get_mpz_t(), a.big_->get_mpz_t(), n);
  return from_mpz_unchecked(z);
}

Magnitude Magnitude::low_bits(const Magnitude& a, std::uint64_t n) {
  if (a.is_small()) {
    if (n >= 128) return a;
    Magnitude m;
    m.set_small(a.small() & ((u128{1} << n) - 1));
    return m;
  }
  mpz_class z;
  mpz_fdiv_r_2exp(z.get_mpz_t(), a.big_->get_mpz_t(), n);
  return from_mpz_unchecked(z);
}

std::pair<Magnitude, Magnitude> Magnitude::div_rem(const Magnitude& a, const Magnitude& b) {
  if (b.is_zero()) core::stop("nonzero divisor");
  if (cmp(a, b) < 0) return {Magnitude{}, a};
  // Dividing by 2^k is a shift and a mask: 13 by 4 has k = 2, quotient 3 and remainder 1.
  if (b.is_power_of_two()) {
    const std::uint64_t k = b.trailing_zeros();
    return {shr(a, k), low_bits(a, k)};
  }
  if (a.is_small()) {  // then b is small too, since b <= a
    Magnitude q, r;
    // Since b <= a, a zero high word in a means one in b as well, and 64-bit division suffices.
    if (high_word(a.small()) == 0) {
      q.set_small(low_word(a.small()) / low_word(b.small()));
      r.set_small(low_word(a.small()) % low_word(b.small()));
    } else {
      q.set_small(a.small() / b.small());
      r.set_small(a.small() % b.small());
    }
    return {q, r};
  }
  mpz_class q, r;
  mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), a.big_->get_mpz_t(), b.to_mpz().get_mpz_t());
  return {from_mpz_unchecked(q), from_mpz_unchecked(r)};
}

Magnitude Magnitude::gcd(const Magnitude& a, const Magnitude& b) {
  if (a.is_zero()) return b;
  if (b.is_zero()) return a;
  if (a.is_small() && b.is_small()) {
    Magnitude m;
    m.set_small(gcd_128(a.small(), b.small()));
    return m;
  }
  // If either value is a power of two, so is the gcd, with the smaller count of trailing zeros:
  // 2^200 and 12 give 2^2 = 4.
  if (a.is_power_of_two() || b.is_power_of_two()) {
    const std::uint64_t k = std::min(a.trailing_zeros(), b.trailing_zeros());
    return shl(Magnitude{1}, k);
  }
  mpz_class z;
  mpz_gcd(z.get_mpz_t(), a.to_mpz().get_mpz_t(), b.to_mpz().get_mpz_t());
  return from_mpz_unchecked(z);
}

std::strong_ordering Magnitude::cmp(const Magnitude& a, const Magnitude& b) {
  if (a.is_small() && b.is_small()) return a.small() <=> b.small();
  if (a.is_small()) return std::strong_ordering::less;
  if (b.is_small()) return std::strong_ordering::greater;
  return mpz_cmp(a.big_->get_mpz_t(), b.big_->get_mpz_t()) <=> 0;
}

std::uint64_t Magnitude::bit_length() const {
  if (big_) return mpz_sizeinbase(big_->get_mpz_t(), 2);
  return bit_length_128(small());
}

// Zero reports 0, the same as an odd value, so callers that care must test for zero.
std::uint64_t Magnitude::trailing_zeros() const {
  if (big_) return mpz_scan1(big_->get_mpz_t(), 0);
  if (small() == 0) return 0;
  return trailing_zeros_128(small());
}

bool Magnitude::is_power_of_two() const {
  // A power of two has its lowest set bit also as its highest, so that bit's index plus one equals
  // the bit length.
  if (big_) return mpz_scan1(big_->get_mpz_t(), 0) + 1 == mpz_sizeinbase(big_->get_mpz_t(), 2);
  return small() != 0 && (small() & (small() - 1)) == 0;
}

bool operator==(const Magnitude& a, const Magnitude& b) {
  if (a.is_small() != b.is_small()) return false;
  if (a.is_small()) return a.small() == b.small();
  return *a.big_ == *b.big_;
}

}  // namespace ov::exact
