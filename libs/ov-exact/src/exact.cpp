/*
 * Computes with signed integers and fractions without rounding, on top of Magnitude. An
 * ExactInteger joins a magnitude to a sign of -1, 0 or 1, where 0 is kept for zero. An
 * ExactRational is held in lowest terms with a positive denominator, and zero is 0/1. The make
 * function reaches that form with a gcd, while the arithmetic hands results already known to be
 * reduced straight to the two-argument constructor. Doubles enter exactly through from_f64 and
 * leave through enclosure as a lower and an upper bound.
 */
#include "ov-exact/exact.hpp"

#include <bit>
#include <limits>

#include "ov-core/stop.hpp"

namespace ov::exact {

namespace {

ExactInteger with_sign(const ExactInteger& a, int sign) {
  return ExactInteger(sign, a.magnitude());
}

constexpr double kLargestFinite = std::numeric_limits<double>::max();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kSmallestSubnormal = std::numeric_limits<double>::denorm_min();

}  // namespace

std::string_view debug_text(ExactError error) {
  switch (error) {
    case ExactError::DivisionByZero:
      return "DivisionByZero";
    case ExactError::NonFiniteFloat:
      return "NonFiniteFloat";
    case ExactError::InvalidInteger:
      return "InvalidInteger";
    case ExactError::NonExactDivision:
      return "NonExactDivision";
  }
  return "";
}

// ---- ExactInteger ---------------------------------------------------------------------------

ExactInteger::ExactInteger(int sign, Magnitude magnitude)
    : magnitude_(std::move(magnitude)), sign_(magnitude_.is_zero() ? 0 : (sign < 0 ? -1 : 1)) {}

ExactInteger ExactInteger::from_i64(std::int64_t value) {
  // Complement plus one negates in unsigned arithmetic, so the smallest input works too: -2^63
  // gives 2^63, which has no signed 64-bit form. An input of 0 passes sign 1 here, and the
  // constructor turns that into 0.
  const std::uint64_t mag =
      value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  return ExactInteger(value < 0 ? -1 : 1, Magnitude(mag));
}

ExactInteger ExactInteger::from_mpz(const mpz_class& value) {
  return ExactInteger(sgn(value), Magnitude::from_mpz(abs(value)));
}

ExactInteger ExactInteger::negated() const { return ExactInteger(-sign_, magnitude_); }

mpz_class ExactInteger::to_mpz() const {
  mpz_class z = magnitude_.to_mpz();
  if (sign_ < 0) z = -z;
  return z;
}

// Equal signs add the magnitudes. Opposite signs subtract the smaller magnitude from the larger,
// as Magnitude::sub requires, and keep the sign of the larger: 3 + (-5) gives -(5 - 3) = -2.
ExactInteger ExactInteger::add(const ExactInteger& a, const ExactInteger& b) {
  if (a.is_zero()) return b;
  if (b.is_zero()) return a;
  if (a.sign_ == b.sign_) return ExactInteger(a.sign_, Magnitude::add(a.magnitude_, b.magnitude_));
  const auto order = Magnitude::cmp(a.magnitude_, b.magnitude_);
  if (order == 0) return ExactInteger();
  if (order > 0) return ExactInteger(a.sign_, Magnitude::sub(a.magnitude_, b.magnitude_));
  return ExactInteger(b.sign_, Magnitude::sub(b.magnitude_, a.magnitude_));
}

ExactInteger ExactInteger::sub(const ExactInteger& a, const ExactInteger& b) {
  if (b.is_zero()) return a;
  if (a.is_zero()) return b.negated();
  if (a.sign_ != b.sign_) return ExactInteger(a.sign_, Magnitude::add(a.magnitude_, b.magnitude_));
  const auto order = Magnitude::cmp(a.magnitude_, b.magnitude_);
  if (order == 0) return ExactInteger();
  if (order > 0) return ExactInteger(a.sign_, Magnitude::sub(a.magnitude_, b.magnitude_));
  // The signs are equal and b has the larger magnitude, so the result takes the opposite of b's
  // sign: 3 - 5 gives -(5 - 3) = -2.
  return ExactInteger(-b.sign_, Magnitude::sub(b.magnitude_, a.magnitude_));
}

ExactInteger ExactInteger::mul(const ExactInteger& a, const ExactInteger& b) {
  if (a.is_zero() || b.is_zero()) return ExactInteger();
  return ExactInteger(a.sign_ * b.sign_, Magnitude::mul(a.magnitude_, b.magnitude_));
}

ExactInteger ExactInteger::shl(const ExactInteger& a, std::uint64_t n) {
  if (a.is_zero()) return a;
  return ExactInteger(a.sign_, Magnitude::shl(a.magnitude_, n));
}

// The result is nonnegative whatever the input signs. Since gcd(0, b) is |b|, a running gcd can
// start from zero.
ExactInteger ExactInteger::gcd(const ExactInteger& a, const ExactInteger& b) {
  if (a.is_zero()) return ExactInteger(1, b.magnitude_);
  if (b.is_zero()) return ExactInteger(1, a.magnitude_);
  return ExactInteger(1, Magnitude::gcd(a.magnitude_, b.magnitude_));
}

// Truncates toward zero and gives the remainder the sign of a, so a = q * b + r with |r| < |b|.
// For -7 and 2 the magnitudes give 3 and 1, hence -3 and -1.
std::expected<std::pair<ExactInteger, ExactInteger>, ExactError> ExactInteger::div_rem(
    const ExactInteger& a, const ExactInteger& b) {
  if (b.is_zero()) return std::unexpected(ExactError::DivisionByZero);
  if (Magnitude::cmp(a.magnitude_, b.magnitude_) < 0) return std::pair{ExactInteger(), a};
  auto [q, r] = Magnitude::div_rem(a.magnitude_, b.magnitude_);
  return std::pair{ExactInteger(a.sign_ * b.sign_, std::move(q)),
                   ExactInteger(a.sign_, std::move(r))};
}

std::expected<ExactInteger, ExactError> ExactInteger::div_exact(const ExactInteger& a,
                                                                const ExactInteger& b) {
  auto qr = div_rem(a, b);
  if (!qr) return std::unexpected(qr.error());
  if (!qr->second.is_zero()) return std::unexpected(ExactError::NonExactDivision);
  return std::move(qr->first);
}

// Ignores the sign. The second value counts trailing zero bits even when the first is false: -8
// gives {true, 3} and 12 gives {false, 2}.
std::pair<bool, std::uint64_t> ExactInteger::power_of_two_exponent(const ExactInteger& a) {
  if (a.is_zero()) return {false, 0};
  return {a.magnitude_.is_power_of_two(), a.magnitude_.trailing_zeros()};
}

std::uint64_t ExactInteger::bit_length(const ExactInteger& a) { return a.magnitude_.bit_length(); }

// ---- ExactRational --------------------------------------------------------------------------

ExactRational::ExactRational() : numerator_(), denominator_(1, Magnitude(1)) {}

// Brings a fraction to its unique stored form, so equal values have equal parts. For 6/-4 the gcd
// is 2, which leaves 3/-2, and flipping both signs gives -3/2.
std::expected<ExactRational, ExactError> ExactRational::make(ExactInteger numerator,
                                                             ExactInteger denominator) {
  if (denominator.is_zero()) return std::unexpected(ExactError::DivisionByZero);
  if (numerator.is_zero()) return ExactRational();
  const ExactInteger g = ExactInteger::gcd(numerator, denominator);
  ExactInteger n =
      core::value_or_stop(ExactInteger::div_exact(numerator, g), "gcd divides numerator");
  ExactInteger d =
      core::value_or_stop(ExactInteger::div_exact(denominator, g), "gcd divides denominator");
  if (d.sign() < 0) {
    n = n.negated();
    d = d.negated();
  }
  return ExactRational(std::move(n), std::move(d));
}

// Splits an IEEE 754 double into its fields so that the value is exactly sign * mantissa * 2^e.
// For 0.75 the exponent field is 1022, so e = -53 and the mantissa is 3 * 2^51; make reduces 3 *
// 2^51 / 2^53 to 3/4.
std::expected<ExactRational, ExactError> ExactRational::from_f64(double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t exponent_field = (bits >> 52) & 0x7FF;
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (exponent_field == 0x7FF) return std::unexpected(ExactError::NonFiniteFloat);
  const int sign = (bits >> 63) != 0 ? -1 : 1;
  // A nonzero field marks a normal number with an implicit leading bit. Field 0 marks zero or a
  // subnormal, which lacks that bit and shares the exponent of field 1, namely 1 - 1075 = -1074.
  const std::uint64_t mantissa =
      exponent_field != 0 ? fraction | (std::uint64_t{1} << 52) : fraction;
  const std::int64_t e =
      exponent_field != 0 ? static_cast<std::int64_t>(exponent_field) - 1075 : -1074;
  // Both 0.0 and -0.0 end here, so the sign of a zero is dropped.
  if (mantissa == 0) return ExactRational();
  const ExactInteger m(sign, Magnitude(mantissa));
  if (e >= 0) {
    return ExactRational(ExactInteger::shl(m, static_cast<std::uint64_t>(e)),
                         ExactInteger(1, Magnitude(1)));
  }
  return make(m, ExactInteger(1, Magnitude::shl(Magnitude(1), static_cast<std::uint64_t>(-e))));
}

// Returns the closest doubles with lo <= q <= hi: the same double twice if q is one, otherwise two
// neighbours. The quotient is cut to the bits a double can hold, which rounds down, and hi is the
// next bit pattern up.
std::pair<double, double> ExactRational::enclosure(const ExactRational& q) {
  if (q.numerator_.is_zero()) return {0.0, 0.0};
  // Negation reverses order, so the bounds of |q| swap places as well as signs.
  if (q.numerator_.sign() < 0) {
    const auto [lo, hi] = enclosure(abs(q));
    return {-hi, -lo};
  }
  const ExactInteger& n = q.numerator_;
  const ExactInteger& d = q.denominator_;
  const auto a = static_cast<std::int64_t>(ExactInteger::bit_length(n));
  const auto b = static_cast<std::int64_t>(ExactInteger::bit_length(d));
  // Bit lengths alone show 2^(a-b-1) < q < 2^(a-b+1), which settles values far beyond the range of
  // a double before anything is shifted.
  if (a - b > 1024) return {kLargestFinite, kInfinity};
  if (b - a > 1075) return {0.0, kSmallestSubnormal};
  const std::int64_t k = a - b;
  // One exact comparison of q with 2^k fixes the exponent, with the power placed on whichever side
  // needs a left shift. For 1/3, k = 1 - 2 = -1, and 2 < 3 gives t = -2, as 1/4 <= 1/3 < 1/2.
  const auto order =
      k >= 0 ? Magnitude::cmp(n.magnitude(),
                              Magnitude::shl(d.magnitude(), static_cast<std::uint64_t>(k)))
             : Magnitude::cmp(Magnitude::shl(n.magnitude(), static_cast<std::uint64_t>(-k)),
                              d.magnitude());
  const std::int64_t t = order < 0 ? k - 1 : k;  // 2^t <= q < 2^(t+1)
  if (t > 1023) return {kLargestFinite, kInfinity};
  if (t < -1074) return {0.0, kSmallestSubnormal};
  // Below 2^-1022 the spacing of doubles no longer shrinks, so the scale stays there and the
  // quotient comes out with fewer than 53 bits.
  const std::int64_t v = std::max<std::int64_t>(t, -1022);
  ExactInteger numerator = n;
  ExactInteger denominator = d;
  // Scaling q by 2^(52 - v) makes the integer quotient the significand. When t is above 51, v
  // equals t, and the power moves to the denominator so that the shift count stays nonnegative.
  if (t <= 51) {
    numerator = ExactInteger::shl(n, static_cast<std::uint64_t>(52 - v));
  } else {
    denominator = ExactInteger::shl(d, static_cast<std::uint64_t>(v - 52));
  }
  const auto qr = ExactInteger::div_rem(numerator, denominator);
  if (!qr) core::stop("positive denominator");
  const Magnitude& quotient = qr->first.magnitude();
  if (!quotient.is_small() || quotient.bit_length() > 53) core::stop("53-bit significand");
  const auto significand = static_cast<std::uint64_t>(quotient.small());
  // A normal number stores its leading bit implicitly, so 2^52 is taken off; a subnormal is stored
  // as its significand. For 3/2, t = 0 and the significand is 3 * 2^51, giving exponent field 1023
  // and fraction 2^51.
  const std::uint64_t pattern = t < -1022 ? significand
                                          : (static_cast<std::uint64_t>(t + 1023) << 52) |
                                                (significand - (std::uint64_t{1} << 52));
  const double lo = std::bit_cast<double>(pattern);
  // For a nonnegative finite double, pattern + 1 is the next double up. A full fraction carries
  // into the exponent, so the largest finite value steps to infinity.
  const double hi = qr->second.is_zero() ? lo : std::bit_cast<double>(pattern + 1);
  return {lo, hi};
}

ExactRational ExactRational::add(const ExactRational& a, const ExactRational& b) {
  if (a.numerator_.is_zero()) return b;
  if (b.numerator_.is_zero()) return a;
  if (a.denominator_ == b.denominator_) {
    return core::value_or_stop(make(ExactInteger::add(a.numerator_, b.numerator_), a.denominator_),
                               "positive denominator");
  }
  // Dividing out the shared part of the denominators first keeps the products small. For 1/6 +
  // 1/10, g = 2, ea = 3, eb = 5 and t = 5 + 3 = 8; then h = 2, and the result is 4 over 3 * 5, or
  // 4/15.
  const ExactInteger g = ExactInteger::gcd(a.denominator_, b.denominator_);
  const ExactInteger ea =
      core::value_or_stop(ExactInteger::div_exact(a.denominator_, g), "denominator gcd");
  const ExactInteger eb =
      core::value_or_stop(ExactInteger::div_exact(b.denominator_, g), "denominator gcd");
  const ExactInteger t =
      ExactInteger::add(ExactInteger::mul(a.numerator_, eb), ExactInteger::mul(b.numerator_, ea));
  if (t.is_zero()) return ExactRational();
  // A factor common to t and the full denominator must divide g, so this smaller gcd completes the
  // reduction.
  const ExactInteger h = ExactInteger::gcd(t, g);
  ExactInteger numerator = core::value_or_stop(ExactInteger::div_exact(t, h), "sum gcd");
  const ExactInteger fb =
      core::value_or_stop(ExactInteger::div_exact(b.denominator_, h), "sum denominator gcd");
  return ExactRational(std::move(numerator), ExactInteger::mul(ea, fb));
}

ExactRational ExactRational::sub(const ExactRational& a, const ExactRational& b) {
  if (a == b) return ExactRational();
  return add(a, ExactRational(b.numerator_.negated(), b.denominator_));
}

ExactRational ExactRational::mul(const ExactRational& a, const ExactRational& b) {
  if (a.numerator_.is_zero() || b.numerator_.is_zero()) return ExactRational();
  if (is_one(a)) return b;
  if (is_one(b)) return a;
  // Both inputs are reduced, so common factors can sit only across the two fractions. For 2/3 *
  // 9/4, ga = 2 and gb = 3, leaving (1 * 3) / (1 * 2) = 3/2 with no further gcd.
  const ExactInteger ga = ExactInteger::gcd(a.numerator_, b.denominator_);
  const ExactInteger gb = ExactInteger::gcd(b.numerator_, a.denominator_);
  auto part = [](const ExactInteger& x, const ExactInteger& g) {
    return core::value_or_stop(ExactInteger::div_exact(x, g), "cross gcd");
  };
  return ExactRational(ExactInteger::mul(part(a.numerator_, ga), part(b.numerator_, gb)),
                       ExactInteger::mul(part(a.denominator_, gb), part(b.denominator_, ga)));
}

std::expected<ExactRational, ExactError> ExactRational::div(const ExactRational& a,
                                                            const ExactRational& b) {
  if (b.numerator_.is_zero()) return std::unexpected(ExactError::DivisionByZero);
  if (a.numerator_.is_zero() || is_one(b)) return a;
  // Swapping the parts of a reduced fraction leaves it reduced. The sign moves to the new
  // numerator so that the denominator stays positive: -2/3 becomes -3/2.
  const ExactRational reciprocal(with_sign(b.denominator_, b.numerator_.sign()),
                                 with_sign(b.numerator_, 1));
  return mul(a, reciprocal);
}

ExactRational ExactRational::abs(const ExactRational& q) {
  return ExactRational(with_sign(q.numerator_, 1), q.denominator_);
}

bool ExactRational::is_one(const ExactRational& q) {
  auto is_unit = [](const ExactInteger& v) {
    return v.sign() > 0 && v.magnitude().is_small() && v.magnitude().small() == 1;
  };
  return is_unit(q.numerator_) && is_unit(q.denominator_);
}

std::strong_ordering ExactRational::cmp(const ExactRational& a, const ExactRational& b) {
  const int sa = a.numerator_.sign(), sb = b.numerator_.sign();
  if (sa != sb) return sa <=> sb;
  if (sa == 0) return std::strong_ordering::equal;
  if (a.denominator_ == b.denominator_) {
    const auto order = Magnitude::cmp(a.numerator_.magnitude(), b.numerator_.magnitude());
    return sa < 0 ? 0 <=> order : order;
  }
  const ExactInteger left = ExactInteger::mul(a.numerator_, b.denominator_);
  const ExactInteger right = ExactInteger::mul(b.numerator_, a.denominator_);
  const auto order = Magnitude::cmp(left.magnitude(), right.magnitude());
  // Denominators are positive, so cross products order the fractions. Between negatives the larger
  // magnitude is the smaller value, and 0 <=> order reverses the result: for -1/2 and -1/3, 3 > 2
  // becomes less.
  return sa < 0 ? 0 <=> order : order;
}

}  // namespace ov::exact
