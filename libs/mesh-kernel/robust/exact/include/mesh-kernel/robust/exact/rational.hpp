#pragma once
// Exact numbers of the robust engine: every double that enters exact computation becomes an
// exact rational without rounding; points are triples or pairs of such rationals, projected
// to 2-D by dropping an axis and lifted into homogeneous integer form for orientation tests;
// exact results go back to the nearest double where a floating value is needed.
//
// Big integers are GMP's `mpz_class`. Linking this library replaces GMP's allocation functions
// process-wide (still malloc/realloc/free underneath, small blocks reused from a free list of
// the freeing thread) with ones that raise InternalError ("robust engine: out of memory")
// instead of ending the program; every division checks its
// divisor first, so a zero divisor is InternalError ("robust engine: division by zero") and
// never a signal.
//
// All functions are pure; any number of threads may call them at once.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <gmpxx.h>

namespace ov::kernel::robust {

// Exact rational in lowest terms with a positive denominator; zero is 0/1. Because the form
// is canonical, two rationals are equal exactly when numerators and denominators are equal.
class Rational {
 public:
  Rational() = default;  // 0/1
  // The integer v / 1.
  explicit Rational(long v) : q_(v) {}
  explicit Rational(const mpz_class& v) : q_(v) {}

  // The exact value of a finite double. Non-finite: InternalError
  // "robust engine: coordinate must be finite".
  static Rational from_f64(double v);
  // num / den made canonical with one gcd step. den == 0: InternalError (division by zero).
  static Rational from_fraction(const mpz_class& num, const mpz_class& den);
  // num / den taken as it is: the caller has brought it to lowest terms (constructions that
  // know their common factors reduce for less than a gcd of the final numbers). A den that is
  // not positive: InternalError (division by zero).
  static Rational from_lowest_terms(mpz_class num, mpz_class den);

  const mpz_class& num() const { return q_.get_num(); }
  const mpz_class& den() const { return q_.get_den(); }
  // -1, 0 or +1.
  int sign() const { return sgn(q_); }
  bool is_zero() const { return sgn(q_) == 0; }

  friend Rational operator+(const Rational& a, const Rational& b) {
    return Rational(mpq_class(a.q_ + b.q_));
  }
  friend Rational operator-(const Rational& a, const Rational& b) {
    return Rational(mpq_class(a.q_ - b.q_));
  }
  friend Rational operator*(const Rational& a, const Rational& b) {
    return Rational(mpq_class(a.q_ * b.q_));
  }
  // Zero divisor: InternalError (division by zero).
  friend Rational operator/(const Rational& a, const Rational& b);
  friend Rational operator-(const Rational& a) { return Rational(mpq_class(-a.q_)); }

  friend bool operator==(const Rational& a, const Rational& b) { return a.q_ == b.q_; }
  friend std::strong_ordering operator<=>(const Rational& a, const Rational& b) {
    const int c = cmp(a.q_, b.q_);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
  }

  // The underlying GMP value (canonical).
  const mpq_class& value() const { return q_; }

 private:
  explicit Rational(mpq_class&& q) : q_(std::move(q)) {}
  mpq_class q_;
};

// Exact 2-D point (x, y).
struct ExactPoint2 {
  Rational x;
  Rational y;
  // Compares x then y, numerators before denominators, and stops at the first difference.
  friend bool operator==(const ExactPoint2&, const ExactPoint2&) = default;
};

// Exact 3-D point or vector (x, y, z). Copies are deep (each owns its integers).
struct ExactPoint3 {
  Rational x;
  Rational y;
  Rational z;
  friend bool operator==(const ExactPoint3&, const ExactPoint3&) = default;
  ExactPoint3 clone() const { return *this; }
};

// Hashes by exact value (all limbs of every numerator and denominator).
struct ExactPointHash {
  std::size_t operator()(const ExactPoint2& p) const noexcept;
  std::size_t operator()(const ExactPoint3& p) const noexcept;
  // The hash of the 2-D point (x, y) without building it.
  std::size_t operator()(const Rational& x, const Rational& y) const noexcept;
};

// (X / W, Y / W) with W > 0; not reduced.
struct HomogeneousPoint2 {
  mpz_class X;
  mpz_class Y;
  mpz_class W;
};

// (X / W, Y / W, Z / W) with W > 0; not reduced.
struct HomogeneousPoint3 {
  mpz_class X;
  mpz_class Y;
  mpz_class Z;
  mpz_class W;
};

// Three big integers: an edge line (a, b, c), a homogeneous 2-D point (X, Y, W), an integer
// vector. A point (X, Y, W) lies on the positive side of a line when a·X + b·Y + c·W > 0.
using IntTriple = std::array<mpz_class, 3>;

// m × 2^e; for a non-zero value m is odd; zero is (0, 0).
struct Dyadic {
  std::int64_t m = 0;
  std::int32_t e = 0;
  friend bool operator==(const Dyadic&, const Dyadic&) = default;
};

// A correctly rounded double and whether it equals the exact value.
struct RoundedF64 {
  double value = 0.0;
  bool exact = true;
};

namespace rational {

// n / d × 2^exponent in lowest terms, for n / d already in lowest terms with d > 0 (d = 1 for
// the integer n × 2^exponent): only factors of two can cancel. Zero for n = 0; otherwise a d
// that is not positive is InternalError (division by zero).
Rational times_power_of_two(mpz_class n, mpz_class d, std::int64_t exponent);

// The exact value of each of x, y, z. Non-finite: InternalError
// "robust engine: coordinate must be finite".
ExactPoint3 point3_from_f64(double x, double y, double z);

// Drops one axis: 0 gives (y, z), 1 gives (z, x), 2 gives (x, y) — cyclic, so a projected
// triangle's 2-D orientation has the sign of its normal's component on the dropped axis.
// Any other axis: InternalError "axis must be 0, 1, or 2".
ExactPoint2 project_point(const ExactPoint3& p, int axis);

// X = x.num·y.den, Y = y.num·x.den, W = x.den·y.den (no common factor removed; W > 0).
HomogeneousPoint2 point2_to_homogeneous(const ExactPoint2& p);
// The same form for each point, in order.
std::vector<HomogeneousPoint2> points2_to_homogeneous(std::span<const ExactPoint2> points);
// X = x.num·y.den·z.den, Y = y.num·x.den·z.den, Z = z.num·x.den·y.den, W = x.den·y.den·z.den.
HomogeneousPoint3 point3_to_homogeneous(const ExactPoint3& p);

// (a0·b0 + a1·b1) + a2·b2, exact. With an edge line and a homogeneous point: its side value.
mpz_class int_dot3(const IntTriple& a, const IntTriple& b);

// The nearest double (ties to even), overflow to ±infinity, gradual underflow; zero gives
// +0.0 and a negative value that underflows gives -0.0.
double to_f64(const Rational& r);
// The nearest double of ±N / D (N, D magnitudes, `negative` the sign) and whether it equals
// the quotient exactly. N == 0 gives a signed zero (exact). D == 0: InternalError (division
// by zero). Negative N or D are taken by magnitude.
RoundedF64 ratio_to_f64(const mpz_class& n, const mpz_class& d, bool negative);

// a − b rounded once to the nearest double (as ratio_to_f64 rounds) and whether that is exact;
// zero (exact) for a = b.
RoundedF64 difference_to_f64(const Rational& a, const Rational& b);

// The dyadic pair of a finite double (odd mantissa; ±0 gives (0, 0)). Non-finite input gives
// (0, 0); callers guarantee finite values.
Dyadic dyadic_from_f64(double v);
std::array<Dyadic, 4> dyadic4_from_f64(const std::array<double, 4>& v);

// Per-axis integer scaling: the values of one axis brought to one common binary scale (each
// odd mantissa shifted left by its exponent minus the smallest exponent of the non-zero values;
// zeros stay 0). Scaling an axis by a power of two keeps the sign of every orientation
// determinant. The bounded members return none as soon as one value's shift plus its
// mantissa's bit length exceeds their limit (30 for i64, 61 for three i128, 40 for four i128),
// so the callers can try the next wider member. Inputs must be finite.
std::optional<std::array<std::int64_t, 3>> scale3_to_i64(const std::array<double, 3>& v);
std::optional<std::array<__int128, 3>> scale3_to_i128(const std::array<double, 3>& v);
std::optional<std::array<__int128, 4>> scale4_to_i128(const std::array<double, 4>& v);
std::array<mpz_class, 3> scale3_to_bigint(const std::array<double, 3>& v);
std::array<mpz_class, 4> scale4_to_bigint(const std::array<double, 4>& v);
// One axis of six points (the two triangles of a pair): six integers V_k with
// value_k = V_k × 2^e for one shared e.
std::array<mpz_class, 6> dyadic_points_from_f64(const std::array<double, 6>& v);

}  // namespace rational
}  // namespace ov::kernel::robust
