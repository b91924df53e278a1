#pragma once
// Magnitude: an unsigned integer of any size, held in machine words while it fits in 128 bits.
//
// Values below 2^128 live inline (no heap storage) and their sums, products, quotients and gcds
// run on 128-bit machine arithmetic; larger values are GMP integers. The representation is
// canonical (a value that fits in 128 bits is never held by GMP), so two magnitudes are equal
// exactly when their fields are. Every result is the same whichever path computed it.

#include <gmpxx.h>

#include <compare>
#include <cstdint>
#include <memory>
#include <utility>

namespace ov::exact {

using u128 = unsigned __int128;

// An unsigned integer of any size (see above): the magnitude of an ExactInteger.
class Magnitude {
 public:
  // Zero.
  Magnitude() = default;
  explicit Magnitude(std::uint64_t value) : low_(value) {}
  Magnitude(const Magnitude& other);
  Magnitude& operator=(const Magnitude& other);
  Magnitude(Magnitude&&) noexcept = default;
  Magnitude& operator=(Magnitude&&) noexcept = default;
  ~Magnitude() = default;
  // high * 2^64 + low.
  static Magnitude from_words(std::uint64_t high, std::uint64_t low);
  // A non-negative GMP integer (a negative one is a broken promise and stops the program).
  static Magnitude from_mpz(const mpz_class& value);

  bool is_zero() const { return !big_ && (low_ | high_) == 0; }
  // True when the value is below 2^128 and held inline; `small()` is then the value.
  bool is_small() const { return big_ == nullptr; }
  u128 small() const { return (static_cast<u128>(high_) << 64) | low_; }
  // The value as a GMP integer (allocates for inline values).
  mpz_class to_mpz() const;

  // a + b.
  static Magnitude add(const Magnitude& a, const Magnitude& b);
  // larger - smaller; `larger` must not be below `smaller` (broken promise otherwise).
  static Magnitude sub(const Magnitude& larger, const Magnitude& smaller);
  // a * b.
  static Magnitude mul(const Magnitude& a, const Magnitude& b);
  // a * 2^n.
  static Magnitude shl(const Magnitude& a, std::uint64_t n);
  // floor(a / 2^n).
  static Magnitude shr(const Magnitude& a, std::uint64_t n);
  // a mod 2^n.
  static Magnitude low_bits(const Magnitude& a, std::uint64_t n);
  // Quotient and remainder of a / b; b must not be zero (broken promise otherwise).
  // A divisor 2^k is a shift by k and a mask of the low k bits.
  static std::pair<Magnitude, Magnitude> div_rem(const Magnitude& a, const Magnitude& b);
  // Greatest common divisor; gcd(0, b) = b, gcd(a, 0) = a, gcd(0, 0) = 0. A power of two 2^k
  // against a large value gives 2^min(k, trailing zeros of the other).
  static Magnitude gcd(const Magnitude& a, const Magnitude& b);
  static std::strong_ordering cmp(const Magnitude& a, const Magnitude& b);

  // Number of significant bits, 0 for zero.
  std::uint64_t bit_length() const;
  // Number of trailing zero bits; 0 for zero.
  std::uint64_t trailing_zeros() const;
  bool is_power_of_two() const;

  friend bool operator==(const Magnitude& a, const Magnitude& b);

 private:
  static Magnitude from_mpz_unchecked(const mpz_class& value);

  void set_small(u128 value) {
    low_ = static_cast<std::uint64_t>(value);
    high_ = static_cast<std::uint64_t>(value >> 64);
  }

  // Two words keep the value 8-byte aligned, so a magnitude takes 24 bytes.
  std::uint64_t low_ = 0;
  std::uint64_t high_ = 0;
  std::unique_ptr<mpz_class> big_;  // set exactly when the value is at least 2^128
};

}  // namespace ov::exact
