#pragma once
// Per-axis integer scaling shared by the rational module and the exact predicates: the values
// of one axis brought to one binary scale, into a fixed-width integer when they fit a bit limit
// or into big integers.

#include <array>
#include <bit>
#include <cstdint>
#include <optional>

#include "mesh-kernel/robust/exact/rational.hpp"

namespace ov::kernel::robust::rational::scaling {

inline int bit_length(std::uint64_t v) { return 64 - std::countl_zero(v); }

template <std::size_t N>
std::array<Dyadic, N> dyadics(const std::array<double, N>& v) {
  std::array<Dyadic, N> d;
  for (std::size_t i = 0; i < N; ++i) d[i] = dyadic_from_f64(v[i]);
  return d;
}

template <std::size_t N>
std::int32_t smallest_exponent(const std::array<Dyadic, N>& d) {
  bool any = false;
  std::int32_t e_min = 0;
  for (const Dyadic& x : d) {
    if (x.m == 0) continue;
    if (!any || x.e < e_min) e_min = x.e;
    any = true;
  }
  return e_min;
}

// Bounded scaling into a fixed-width integer; none when a value needs more than `limit` bits.
template <typename Int, std::size_t N>
std::optional<std::array<Int, N>> scale_bounded(const std::array<double, N>& v, int limit) {
  const std::array<Dyadic, N> d = dyadics(v);
  const std::int32_t e_min = smallest_exponent(d);
  std::array<Int, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    if (d[i].m == 0) continue;
    const std::int64_t shift = std::int64_t{d[i].e} - e_min;
    const std::uint64_t mag =
        d[i].m < 0 ? 0 - static_cast<std::uint64_t>(d[i].m) : static_cast<std::uint64_t>(d[i].m);
    if (shift + bit_length(mag) > limit) return std::nullopt;
    const Int scaled = static_cast<Int>(mag) << shift;
    out[i] = d[i].m < 0 ? -scaled : scaled;
  }
  return out;
}

template <std::size_t N>
std::array<mpz_class, N> scale_big(const std::array<double, N>& v) {
  const std::array<Dyadic, N> d = dyadics(v);
  const std::int32_t e_min = smallest_exponent(d);
  std::array<mpz_class, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    if (d[i].m == 0) continue;
    out[i] = static_cast<long>(d[i].m);
    mpz_mul_2exp(out[i].get_mpz_t(), out[i].get_mpz_t(),
                 static_cast<mp_bitcnt_t>(std::int64_t{d[i].e} - e_min));
  }
  return out;
}

}  // namespace ov::kernel::robust::rational::scaling
