#pragma once
// A signed integer of at most N 64-bit limbs held on the stack (sign and magnitude), for exact
// determinants whose operands are too wide for 128 bits but too small to be worth a heap
// allocation. Products and sums are GMP's low-level limb routines; the result types are sized
// by the caller so that nothing can overflow (the static_asserts check the limb counts).

#include <array>
#include <cstdint>

#include <gmp.h>

namespace ov::kernel::robust::exact_detail {

template <int N>
struct StackInt {
  std::array<mp_limb_t, N> limb{};
  int size = 0;  // limbs in use; 0 means zero
  bool negative = false;

  int sign() const { return size == 0 ? 0 : (negative ? -1 : 1); }
};

static_assert(sizeof(mp_limb_t) == 8, "64-bit limbs expected");

template <int N>
void trim(StackInt<N>& v) {
  while (v.size > 0 && v.limb[v.size - 1] == 0) --v.size;
  if (v.size == 0) v.negative = false;
}

inline StackInt<2> from_i128(__int128 v) {
  StackInt<2> r;
  r.negative = v < 0;
  const unsigned __int128 mag =
      r.negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  r.limb[0] = static_cast<mp_limb_t>(mag);
  r.limb[1] = static_cast<mp_limb_t>(mag >> 64);
  r.size = 2;
  trim(r);
  return r;
}

template <int R, int A, int B>
StackInt<R> mul(const StackInt<A>& a, const StackInt<B>& b) {
  static_assert(R >= A + B);
  StackInt<R> r;
  if (a.size == 0 || b.size == 0) return r;
  if (a.size >= b.size)
    mpn_mul(r.limb.data(), a.limb.data(), a.size, b.limb.data(), b.size);
  else
    mpn_mul(r.limb.data(), b.limb.data(), b.size, a.limb.data(), a.size);
  r.size = a.size + b.size;
  r.negative = a.negative != b.negative;
  trim(r);
  return r;
}

// a + (b_negated ? −b : b).
template <int R, int A, int B>
StackInt<R> add_signed(const StackInt<A>& a, const StackInt<B>& b, bool b_negated) {
  static_assert(R > A && R > B);
  StackInt<R> r;
  const bool b_neg = b.size != 0 && (b.negative != b_negated);
  if (b.size == 0) {
    for (int i = 0; i < a.size; ++i) r.limb[i] = a.limb[i];
    r.size = a.size;
    r.negative = a.negative;
    return r;
  }
  if (a.size == 0) {
    for (int i = 0; i < b.size; ++i) r.limb[i] = b.limb[i];
    r.size = b.size;
    r.negative = b_neg;
    return r;
  }
  // Order the magnitudes: big >= small.
  int c =
      a.size != b.size ? (a.size > b.size ? 1 : -1) : mpn_cmp(a.limb.data(), b.limb.data(), a.size);
  const mp_limb_t* big = c >= 0 ? a.limb.data() : b.limb.data();
  const mp_limb_t* small = c >= 0 ? b.limb.data() : a.limb.data();
  const int big_n = c >= 0 ? a.size : b.size;
  const int small_n = c >= 0 ? b.size : a.size;
  if (a.negative == b_neg) {
    r.limb[big_n] = mpn_add(r.limb.data(), big, big_n, small, small_n);
    r.size = big_n + 1;
    r.negative = a.negative;
  } else {
    mpn_sub(r.limb.data(), big, big_n, small, small_n);
    r.size = big_n;
    r.negative = c >= 0 ? a.negative : b_neg;
  }
  trim(r);
  return r;
}

template <int R, int A, int B>
StackInt<R> add(const StackInt<A>& a, const StackInt<B>& b) {
  return add_signed<R>(a, b, false);
}
template <int R, int A, int B>
StackInt<R> sub(const StackInt<A>& a, const StackInt<B>& b) {
  return add_signed<R>(a, b, true);
}

}  // namespace ov::kernel::robust::exact_detail
