#pragma once
// Exact signed integers and exact rational numbers: the ground truth of the planar kernel.
//
// All values are immutable; every operation returns a new value. Nothing here rounds except
// `ExactRational::enclosure`, which returns bounds, never an approximation. Operations whose
// success the mathematics guarantees stop the program on failure (ov::core::stop); recoverable
// failures are `ExactError` values.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "ov-exact/magnitude.hpp"

namespace ov::exact {

// The failure of an exact operation; the debug text of each variant is its name.
enum class ExactError : std::uint8_t {
  DivisionByZero,
  NonFiniteFloat,
  InvalidInteger,  // produced by no operation here
  NonExactDivision,
};

// "DivisionByZero", "NonFiniteFloat", "InvalidInteger" or "NonExactDivision".
std::string_view debug_text(ExactError error);

// A sign-magnitude integer. Invariant: the sign is 0 exactly when the magnitude is 0.
class ExactInteger {
 public:
  // Zero.
  ExactInteger() = default;
  // A zero magnitude gets sign 0; any other magnitude is negative when `sign` is negative and
  // positive otherwise.
  ExactInteger(int sign, Magnitude magnitude);
  static ExactInteger from_i64(std::int64_t value);
  // A GMP integer of any sign.
  static ExactInteger from_mpz(const mpz_class& value);

  const Magnitude& magnitude() const { return magnitude_; }
  std::int8_t sign() const { return sign_; }
  bool is_zero() const { return sign_ == 0; }
  ExactInteger negated() const;
  mpz_class to_mpz() const;

  // Exact a + b, a - b and a * b.
  static ExactInteger add(const ExactInteger& a, const ExactInteger& b);
  static ExactInteger sub(const ExactInteger& a, const ExactInteger& b);
  static ExactInteger mul(const ExactInteger& a, const ExactInteger& b);
  // a * 2^n; zero stays zero, the sign is unchanged.
  static ExactInteger shl(const ExactInteger& a, std::uint64_t n);
  // Non-negative gcd of the magnitudes: gcd(0, b) = |b|, gcd(a, 0) = |a|, gcd(0, 0) = 0.
  static ExactInteger gcd(const ExactInteger& a, const ExactInteger& b);
  // (quotient, remainder) of the division truncated toward zero: the quotient has the sign
  // sign(a)*sign(b), the remainder the sign of a (zero values have sign 0); so -7 / 2 gives
  // (-3, -1) and 7 / -2 gives (-3, 1). `DivisionByZero` when b is zero.
  static std::expected<std::pair<ExactInteger, ExactInteger>, ExactError> div_rem(
      const ExactInteger& a, const ExactInteger& b);
  // The quotient of div_rem, or `NonExactDivision` when the remainder is not zero
  // (`DivisionByZero` passes through).
  static std::expected<ExactInteger, ExactError> div_exact(const ExactInteger& a,
                                                           const ExactInteger& b);
  // (is a power of two, trailing zero bits) of the magnitude; (false, 0) for zero.
  static std::pair<bool, std::uint64_t> power_of_two_exponent(const ExactInteger& a);
  // Significant bits of the magnitude, 0 for zero.
  static std::uint64_t bit_length(const ExactInteger& a);

  friend bool operator==(const ExactInteger& a, const ExactInteger& b) = default;

 private:
  Magnitude magnitude_;
  std::int8_t sign_ = 0;
};

// A normalised rational: positive denominator, numerator and denominator coprime, zero only as
// 0/1. Numerically equal rationals therefore have identical fields.
class ExactRational {
 public:
  // Zero (0/1).
  ExactRational();

  const ExactInteger& numerator() const { return numerator_; }
  const ExactInteger& denominator() const { return denominator_; }
  int sign() const { return numerator_.sign(); }

  // Normalising constructor (the name `new` is reserved in C++): cancels the gcd and moves the
  // sign to the numerator. `DivisionByZero` when the denominator is zero (also for 0/0).
  static std::expected<ExactRational, ExactError> make(ExactInteger numerator,
                                                       ExactInteger denominator);
  // The exact value of a finite double: -0.0 and +0.0 both give 0/1; a non-integer value has
  // an odd numerator over a power of two of at most 2^1074. `NonFiniteFloat` for NaN and the
  // infinities.
  static std::expected<ExactRational, ExactError> from_f64(double x);
  // (lo, hi) with lo <= q <= hi: q rounded toward zero and away from zero to doubles, equal
  // when q is a double. Beyond the largest finite double: (largest finite, +inf); below 2^-1074
  // in magnitude (but not zero): (0, 2^-1074), mirrored for negative q. Zero gives (0, 0).
  static std::pair<double, double> enclosure(const ExactRational& q);

  static ExactRational add(const ExactRational& a, const ExactRational& b);
  static ExactRational sub(const ExactRational& a, const ExactRational& b);
  static ExactRational mul(const ExactRational& a, const ExactRational& b);
  // a / b, or `DivisionByZero` when b is zero.
  static std::expected<ExactRational, ExactError> div(const ExactRational& a,
                                                      const ExactRational& b);
  static ExactRational abs(const ExactRational& q);
  // True exactly for 1/1.
  static bool is_one(const ExactRational& q);
  static std::strong_ordering cmp(const ExactRational& a, const ExactRational& b);

  friend bool operator==(const ExactRational& a, const ExactRational& b) = default;

 private:
  ExactRational(ExactInteger numerator, ExactInteger denominator)
      : numerator_(std::move(numerator)), denominator_(std::move(denominator)) {}

  ExactInteger numerator_;
  ExactInteger denominator_;
};

// A point of the plane with exact rational coordinates.
struct RationalPoint {
  ExactRational x;
  ExactRational y;
};

// (bx - ax)(cy - ay) - (by - ay)(cx - ax) for any points with `ExactRational` members x and y:
// positive when a, b, c turn counter-clockwise in a frame whose y axis points up, negative when
// clockwise, zero when collinear.
template <class Point>
ExactRational orientation_determinant(const Point& a, const Point& b, const Point& c) {
  const ExactRational left =
      ExactRational::mul(ExactRational::sub(b.x, a.x), ExactRational::sub(c.y, a.y));
  const ExactRational right =
      ExactRational::mul(ExactRational::sub(b.y, a.y), ExactRational::sub(c.x, a.x));
  return ExactRational::sub(left, right);
}

}  // namespace ov::exact
