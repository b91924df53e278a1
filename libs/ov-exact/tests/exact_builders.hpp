// Short builders of exact values shared by the exact-arithmetic tests.
#pragma once

#include <gmpxx.h>

#include "ov-exact/exact.hpp"

namespace ov::exact::builders {

inline ExactInteger I(const mpz_class& v) { return ExactInteger::from_mpz(v); }
inline ExactInteger I(long v) { return ExactInteger::from_i64(v); }
// n / d, normalised; d must not be zero.
inline ExactRational Q(const mpz_class& n, const mpz_class& d) {
  return *ExactRational::make(I(n), I(d));
}
inline ExactRational Q(long n, long d = 1) { return Q(mpz_class(n), mpz_class(d)); }
// The exact value of a finite double.
inline ExactRational F(double x) { return *ExactRational::from_f64(x); }

}  // namespace ov::exact::builders
