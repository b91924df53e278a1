/*
 * Checks fixed-size integer arithmetic against GMP: random 128-bit operands go through mul, sub
 * and add, and both operands and results are converted to mpz_class by the to_mpz overloads for
 * comparison. The fixed seed repeats the same operands on every run.
 */
#include "mesh-kernel/robust/exact/stack_int.hpp"

#include <random>

#include <gmpxx.h>
#include <gtest/gtest.h>

namespace ov::kernel::robust::exact_detail {
namespace {

template <int N>
mpz_class to_mpz(const StackInt<N>& v) {
  mpz_class z;
  // Limbs are read least significant first; the import yields only a magnitude, so the sign is
  // applied afterwards.
  mpz_import(z.get_mpz_t(), static_cast<std::size_t>(v.size), -1, sizeof(mp_limb_t), 0, 0,
             v.limb.data());
  return v.negative ? mpz_class(-z) : z;
}

mpz_class to_mpz(__int128 v) {
  const bool neg = v < 0;
  // Negating after the unsigned cast keeps the most negative value, -2^127, from overflowing.
  const unsigned __int128 mag =
      neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  mpz_class z = static_cast<unsigned long>(mag >> 64);
  z <<= 64;
  z += static_cast<unsigned long>(mag);
  return neg ? mpz_class(-z) : z;
}

// Products, sums and differences of stack integers equal the big-integer results, including
// zero, equal magnitudes of opposite sign, and the largest 124-bit operands.
TEST(StackInt, MatchesBigIntegers) {
  std::mt19937_64 rng(3);
  const __int128 top = (__int128{1} << 124) - 1;
  auto pick = [&]() -> __int128 {
    switch (rng() % 6) {
      case 0:
        return 0;
      case 1:
        return top;
      case 2:
        return -top;
      case 3:
        return static_cast<__int128>(rng() % 5) - 2;
      default: {
        // The shift leaves 60 high bits, so the magnitude stays below 2^124, as with top; a
        // product then stays below 2^248 and fits four 64-bit limbs.
        const __int128 v = (static_cast<__int128>(rng() >> 4) << 64) | rng();
        return rng() % 2 ? v : -v;
      }
    }
  };
  for (int i = 0; i < 20000; ++i) {
    const __int128 a = pick(), b = pick(), c = pick(), d = pick();
    const StackInt<4> ab = mul<4>(from_i128(a), from_i128(b));
    const StackInt<4> cd = mul<4>(from_i128(c), from_i128(d));
    ASSERT_EQ(to_mpz(ab), to_mpz(a) * to_mpz(b));
    const StackInt<5> diff = sub<5>(ab, cd);
    ASSERT_EQ(to_mpz(diff), to_mpz(a) * to_mpz(b) - to_mpz(c) * to_mpz(d));
    ASSERT_EQ(diff.sign(), sgn(to_mpz(diff)));
    ASSERT_EQ(to_mpz(add<5>(ab, ab)), 2 * to_mpz(ab));
    ASSERT_EQ(sub<5>(ab, ab).sign(), 0);
    // Feeds a computed difference back in as an operand.
    ASSERT_EQ(to_mpz(mul<7>(from_i128(a), diff)), to_mpz(a) * to_mpz(diff));
  }
}

}  // namespace
}  // namespace ov::kernel::robust::exact_detail
