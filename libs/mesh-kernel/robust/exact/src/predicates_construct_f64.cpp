// Exact constructions from double points: a triangle's normal and the crossing of a line with
// a plane. Each axis's values are brought to one binary scale as integers (as the orientation
// predicates do), so every difference is an integer. A normal component is then an integer
// times a power of two, made canonical by shifts alone; the crossing's parameter is one integer
// fraction, and each coordinate is reduced with a gcd of the small edge difference, not of the
// full-width products that rational arithmetic on homogeneous forms carries to the end. Scaled
// values of up to 120 bits (the usual case) are worked on the stack; wider ones in big integers.

#include <array>
#include <cmath>

#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/exact/scaling.hpp"
#include "mesh-kernel/robust/exact/stack_int.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust::predicates {
namespace {

using exact_detail::StackInt;

// Scaled values below 2^120: their differences fit an __int128 and the products below fit the
// stack widths.
constexpr int k_fixed_bits = 120;

// The five values of one axis (a, b, p0, p1, p2) as integers V_i with value_i = V_i × 2^exponent.
template <class Int>
struct ScaledAxis {
  std::array<Int, 5> v{};
  std::int32_t exponent = 0;
};

// The fixed-width scaling, or none when a value needs more than k_fixed_bits bits.
std::optional<ScaledAxis<__int128>> scaled_fixed(const std::array<Dyadic, 5>& d) {
  ScaledAxis<__int128> out;
  out.exponent = rational::scaling::smallest_exponent(d);
  for (std::size_t i = 0; i < 5; ++i) {
    if (d[i].m == 0) continue;
    const std::int64_t shift = std::int64_t{d[i].e} - out.exponent;
    const std::uint64_t mag =
        d[i].m < 0 ? 0 - static_cast<std::uint64_t>(d[i].m) : static_cast<std::uint64_t>(d[i].m);
    if (shift + rational::scaling::bit_length(mag) > k_fixed_bits) return std::nullopt;
    const __int128 scaled = static_cast<__int128>(mag) << shift;
    out.v[i] = d[i].m < 0 ? -scaled : scaled;
  }
  return out;
}

ScaledAxis<mpz_class> scaled_big(const std::array<Dyadic, 5>& d) {
  ScaledAxis<mpz_class> out;
  out.exponent = rational::scaling::smallest_exponent(d);
  for (std::size_t i = 0; i < 5; ++i) {
    if (d[i].m == 0) continue;
    out.v[i] = static_cast<long>(d[i].m);
    mpz_mul_2exp(out.v[i].get_mpz_t(), out.v[i].get_mpz_t(),
                 static_cast<mp_bitcnt_t>(std::int64_t{d[i].e} - out.exponent));
  }
  return out;
}

// A read-only GMP view of a stack integer (no allocation; valid while `v` lives).
template <int N>
mpz_srcptr view(mpz_t& holder, const StackInt<N>& v) {
  return mpz_roinit_n(holder, v.limb.data(), v.negative ? -v.size : v.size);
}

// The crossing a + t·(b − a) with t = num / den (den != 0), per axis from the start's scaled
// value a_k, the edge's scaled difference d_k and the axis exponent e_k: coordinate k is
// (a_k·den + num·d_k) / den × 2^e_k. Once num / den is reduced, that fraction's gcd is the gcd
// of d_k and den, a small one.
ExactPoint3 crossing_point(mpz_class& num, mpz_class& den, const std::array<mpz_srcptr, 3>& a,
                           const std::array<mpz_srcptr, 3>& d,
                           const std::array<std::int32_t, 3>& exponent) {
  mpz_class g;
  mpz_gcd(g.get_mpz_t(), num.get_mpz_t(), den.get_mpz_t());
  mpz_divexact(num.get_mpz_t(), num.get_mpz_t(), g.get_mpz_t());
  mpz_divexact(den.get_mpz_t(), den.get_mpz_t(), g.get_mpz_t());
  if (sgn(den) < 0) {
    mpz_neg(den.get_mpz_t(), den.get_mpz_t());
    mpz_neg(num.get_mpz_t(), num.get_mpz_t());
  }
  std::array<Rational, 3> out;
  for (int k = 0; k < 3; ++k) {
    mpz_class x, y;
    mpz_mul(x.get_mpz_t(), a[k], den.get_mpz_t());
    mpz_addmul(x.get_mpz_t(), num.get_mpz_t(), d[k]);
    mpz_gcd(g.get_mpz_t(), d[k], den.get_mpz_t());
    mpz_divexact(x.get_mpz_t(), x.get_mpz_t(), g.get_mpz_t());
    mpz_divexact(y.get_mpz_t(), den.get_mpz_t(), g.get_mpz_t());
    out[k] = rational::times_power_of_two(std::move(x), std::move(y), exponent[k]);
  }
  return ExactPoint3{std::move(out[0]), std::move(out[1]), std::move(out[2])};
}

// In scaled integers, per axis: d = b − a, w = p0 − a and the plane's edges u = p1 − p0,
// v = p2 − p0. The normal's component on axis k is scaled by the other two axes' powers, so
// every product n_k·x_k carries the same power and the parameter (n·w) / (n·d) is the
// integers' quotient.
std::optional<ExactPoint3> crossing_fixed(const std::array<ScaledAxis<__int128>, 3>& axes) {
  using exact_detail::add;
  using exact_detail::from_i128;
  using exact_detail::mul;
  using exact_detail::sub;
  std::array<StackInt<2>, 3> a, d, w, u, v;
  for (int k = 0; k < 3; ++k) {
    const std::array<__int128, 5>& s = axes[k].v;
    a[k] = from_i128(s[0]);
    d[k] = from_i128(s[1] - s[0]);
    w[k] = from_i128(s[2] - s[0]);
    u[k] = from_i128(s[3] - s[2]);
    v[k] = from_i128(s[4] - s[2]);
  }
  const std::array<StackInt<5>, 3> n{sub<5>(mul<4>(u[1], v[2]), mul<4>(u[2], v[1])),
                                     sub<5>(mul<4>(u[2], v[0]), mul<4>(u[0], v[2])),
                                     sub<5>(mul<4>(u[0], v[1]), mul<4>(u[1], v[0]))};
  const auto dot = [&](const std::array<StackInt<2>, 3>& x) {
    return add<9>(add<8>(mul<7>(n[0], x[0]), mul<7>(n[1], x[1])), mul<7>(n[2], x[2]));
  };
  const StackInt<9> den_fixed = dot(d);
  if (den_fixed.sign() == 0) return std::nullopt;
  const StackInt<9> num_fixed = dot(w);
  mpz_t den_view, num_view;
  mpz_class den(view(den_view, den_fixed)), num(view(num_view, num_fixed));
  std::array<mpz_t, 3> a_view, d_view;
  std::array<mpz_srcptr, 3> a_ptr, d_ptr;
  std::array<std::int32_t, 3> exponent;
  for (int k = 0; k < 3; ++k) {
    a_ptr[k] = view(a_view[k], a[k]);
    d_ptr[k] = view(d_view[k], d[k]);
    exponent[k] = axes[k].exponent;
  }
  return crossing_point(num, den, a_ptr, d_ptr, exponent);
}

std::optional<ExactPoint3> crossing_big(const std::array<ScaledAxis<mpz_class>, 3>& axes) {
  IntTriple d, w, u, v;
  for (int k = 0; k < 3; ++k) {
    const std::array<mpz_class, 5>& s = axes[k].v;
    d[k] = s[1] - s[0];
    w[k] = s[2] - s[0];
    u[k] = s[3] - s[2];
    v[k] = s[4] - s[2];
  }
  const IntTriple n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                    u[0] * v[1] - u[1] * v[0]};
  mpz_class den = rational::int_dot3(n, d);
  if (sgn(den) == 0) return std::nullopt;
  mpz_class num = rational::int_dot3(n, w);
  std::array<mpz_srcptr, 3> a_ptr, d_ptr;
  std::array<std::int32_t, 3> exponent;
  for (int k = 0; k < 3; ++k) {
    a_ptr[k] = axes[k].v[0].get_mpz_t();
    d_ptr[k] = d[k].get_mpz_t();
    exponent[k] = axes[k].exponent;
  }
  return crossing_point(num, den, a_ptr, d_ptr, exponent);
}

// The normal's components from per-axis scaled corners: component k is
// (u_(k+1)·v_(k+2) − u_(k+2)·v_(k+1)) × 2^(e_(k+1) + e_(k+2)).
template <class Int>
ExactPoint3 normal_from(const std::array<std::array<Int, 3>, 2>& u,
                        const std::array<std::int32_t, 3>& exponent, const auto& to_mpz) {
  std::array<Rational, 3> out;
  for (int k = 0; k < 3; ++k) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    out[k] = rational::times_power_of_two(to_mpz(u[0][i] * u[1][j] - u[0][j] * u[1][i]),
                                          mpz_class(1), std::int64_t{exponent[i]} + exponent[j]);
  }
  return ExactPoint3{std::move(out[0]), std::move(out[1]), std::move(out[2])};
}

}  // namespace

ExactPoint3 triangle_normal_f64(const Point3d& a, const Point3d& b, const Point3d& c) {
  // Scaled values below 2^61: differences below 2^62, so the products' difference fits 128 bits.
  constexpr int k_narrow_bits = 61;
  std::array<std::int32_t, 3> exponent;
  bool narrow = true;
  std::array<std::array<__int128, 3>, 2> edge{};  // edge[0] = b − a, edge[1] = c − a per axis
  for (int k = 0; k < 3; ++k) {
    const std::array<double, 3> values{a[k], b[k], c[k]};
    for (const double x : values)
      if (!std::isfinite(x)) internal_error(message::k_coordinate_not_finite);
    exponent[k] = rational::scaling::smallest_exponent(rational::scaling::dyadics(values));
    const auto s = rational::scaling::scale_bounded<__int128>(values, k_narrow_bits);
    narrow = narrow && s.has_value();
    if (s) {
      edge[0][k] = (*s)[1] - (*s)[0];
      edge[1][k] = (*s)[2] - (*s)[0];
    }
  }
  if (narrow)
    return normal_from(edge, exponent, [](__int128 v) {
      const StackInt<2> limbs = exact_detail::from_i128(v);
      mpz_t holder;
      return mpz_class(view(holder, limbs));
    });
  std::array<std::array<mpz_class, 3>, 2> big;
  for (int k = 0; k < 3; ++k) {
    const std::array<mpz_class, 3> s = rational::scale3_to_bigint({a[k], b[k], c[k]});
    big[0][k] = s[1] - s[0];
    big[1][k] = s[2] - s[0];
  }
  return normal_from(big, exponent, [](const mpz_class& v) { return v; });
}

std::optional<ExactPoint3> segment_plane_intersection_f64(const Point3d& a, const Point3d& b,
                                                          const Point3d& p0, const Point3d& p1,
                                                          const Point3d& p2) {
  std::array<std::array<Dyadic, 5>, 3> dyadic;
  for (int k = 0; k < 3; ++k) {
    const std::array<double, 5> values{a[k], b[k], p0[k], p1[k], p2[k]};
    for (const double x : values)
      if (!std::isfinite(x)) internal_error(message::k_coordinate_not_finite);
    dyadic[k] = rational::scaling::dyadics(values);
  }
  std::array<ScaledAxis<__int128>, 3> fixed;
  bool fits = true;
  for (int k = 0; k < 3 && fits; ++k) {
    const std::optional<ScaledAxis<__int128>> s = scaled_fixed(dyadic[k]);
    if (s) fixed[k] = *s;
    fits = s.has_value();
  }
  if (fits) return crossing_fixed(fixed);
  return crossing_big({scaled_big(dyadic[0]), scaled_big(dyadic[1]), scaled_big(dyadic[2])});
}

}  // namespace ov::kernel::robust::predicates
