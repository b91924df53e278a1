// The exact interval stage of a triangle pair on fixed-width integers held on the stack. The
// steps are those of the big-integer path (per-axis dyadic scaling, integer normals, the
// planes' line, unreduced line parameters compared by cross-multiplication); every width below
// is sized so that nothing can overflow once each scaled coordinate fits 120 bits, which is the
// common case and saves the heap traffic of big integers.

#include "detail.hpp"
#include "mesh-kernel/robust/exact/scaling.hpp"
#include "mesh-kernel/robust/exact/stack_int.hpp"

namespace ov::kernel::robust::intersection_graph::detail {
namespace {

using exact_detail::StackInt;

// Coordinates fit 120 bits, so a difference of two fits an __int128.
constexpr int k_coordinate_bits = 120;

using Coord = std::array<__int128, 3>;
using Normal = std::array<StackInt<5>, 3>;  // (2 limbs)·(2 limbs) differences
using Line = std::array<StackInt<11>, 3>;   // (5)·(5) differences
using PlaneValue = StackInt<10>;            // three (5)·(2) products summed, then a difference
using LinePos = StackInt<15>;               // three (11)·(2) products summed
using Numerator = StackInt<27>;             // (15)·(11) + (16)·(10)
using Denominator = StackInt<11>;           // a difference of two plane values

template <int R, int A>
StackInt<R> widen(const StackInt<A>& v) {
  static_assert(R >= A);
  StackInt<R> r;
  for (int i = 0; i < v.size; ++i) r.limb[i] = v.limb[i];
  r.size = v.size;
  r.negative = v.negative;
  return r;
}

template <int N>
void negate(StackInt<N>& v) {
  if (v.size != 0) v.negative = !v.negative;
}

StackInt<2> big(__int128 v) { return exact_detail::from_i128(v); }

Normal corner_normal(const Coord& p0, const Coord& p1, const Coord& p2) {
  StackInt<2> e1[3], e2[3];
  for (int k = 0; k < 3; ++k) {
    e1[k] = big(p1[k] - p0[k]);
    e2[k] = big(p2[k] - p0[k]);
  }
  using exact_detail::mul;
  using exact_detail::sub;
  return {sub<5>(mul<4>(e1[1], e2[2]), mul<4>(e1[2], e2[1])),
          sub<5>(mul<4>(e1[2], e2[0]), mul<4>(e1[0], e2[2])),
          sub<5>(mul<4>(e1[0], e2[1]), mul<4>(e1[1], e2[0]))};
}

Line line_of(const Normal& u, const Normal& v) {
  using exact_detail::mul;
  using exact_detail::sub;
  return {sub<11>(mul<10>(u[1], v[2]), mul<10>(u[2], v[1])),
          sub<11>(mul<10>(u[2], v[0]), mul<10>(u[0], v[2])),
          sub<11>(mul<10>(u[0], v[1]), mul<10>(u[1], v[0]))};
}

template <int R, int A>
StackInt<R> dot(const std::array<StackInt<A>, 3>& v, const Coord& p) {
  using exact_detail::add;
  using exact_detail::mul;
  const StackInt<R - 2> x = mul<R - 2>(v[0], big(p[0]));
  const StackInt<R - 2> y = mul<R - 2>(v[1], big(p[1]));
  const StackInt<R - 2> z = mul<R - 2>(v[2], big(p[2]));
  return add<R>(add<R - 1>(x, y), z);
}

struct Param {
  Numerator num;
  Denominator den;
  TriangleFeature feature;
};

int compare(const Param& p, const Param& q) {
  using exact_detail::mul;
  const StackInt<38> l = mul<38>(p.num, q.den);
  const StackInt<38> r = mul<38>(q.num, p.den);
  return exact_detail::sub<39>(l, r).sign();
}

struct Range {
  Param lo, hi;
};

// The smallest and largest parameters of one triangle (the earlier entry on ties).
Range parameters(std::uint8_t side, const std::array<Sign, 3>& s, const Normal& n_other,
                 const Coord& q_other, const Line& line, const std::array<Coord, 6>& c) {
  using exact_detail::add;
  using exact_detail::mul;
  using exact_detail::sub;
  const std::size_t base = side == 0 ? 0 : 3;
  Param list[6];
  int count = 0;
  for (std::uint8_t k = 0; k < 3; ++k) {
    if (s[k] != Sign::Zero) continue;
    Param& p = list[count++];
    p.num = widen<27>(dot<15>(line, c[base + k]));
    p.den.limb[0] = 1;
    p.den.size = 1;
    p.feature = TriangleFeature{0, side, k};
  }
  const StackInt<9> plane = dot<9>(n_other, q_other);
  for (std::uint8_t k = 0; k < 3; ++k) {
    const std::uint8_t j = static_cast<std::uint8_t>((k + 1) % 3);
    if (s[k] == Sign::Zero || s[j] == Sign::Zero || s[k] == s[j]) continue;
    const PlaneValue dk = sub<10>(dot<9>(n_other, c[base + k]), plane);
    const PlaneValue dj = sub<10>(dot<9>(n_other, c[base + j]), plane);
    const LinePos fk = dot<15>(line, c[base + k]);
    const LinePos fj = dot<15>(line, c[base + j]);
    Param& p = list[count++];
    p.den = sub<11>(dk, dj);
    p.num = add<27>(mul<26>(fk, p.den), mul<26>(sub<16>(fj, fk), dk));
    if (p.den.negative) {
      negate(p.den);
      negate(p.num);
    }
    p.feature = TriangleFeature{1, side, k};
  }
  Range r{list[0], list[0]};
  for (int i = 1; i < count; ++i) {
    if (compare(list[i], r.lo) < 0) r.lo = list[i];
    if (compare(list[i], r.hi) > 0) r.hi = list[i];
  }
  return r;
}

}  // namespace

std::optional<IntervalEnds> interval_ends_fixed(const Triangle9& a, const Triangle9& b,
                                                const std::array<Sign, 3>& sa,
                                                const std::array<Sign, 3>& sb) {
  std::array<Coord, 6> c;
  for (int axis = 0; axis < 3; ++axis) {
    const auto ints = rational::scaling::scale_bounded<__int128, 6>(
        {a[axis], a[3 + axis], a[6 + axis], b[axis], b[3 + axis], b[6 + axis]}, k_coordinate_bits);
    if (!ints) return std::nullopt;
    for (int k = 0; k < 6; ++k) c[k][axis] = (*ints)[k];
  }
  const Normal na = corner_normal(c[0], c[1], c[2]);
  const Normal nb = corner_normal(c[3], c[4], c[5]);
  const Line line = line_of(na, nb);
  const Range ra = parameters(0, sa, nb, c[3], line, c);
  const Range rb = parameters(1, sb, na, c[0], line, c);
  const Param& lo = compare(ra.lo, rb.lo) < 0 ? rb.lo : ra.lo;
  const Param& hi = compare(ra.hi, rb.hi) > 0 ? rb.hi : ra.hi;
  return IntervalEnds{lo.feature, hi.feature, compare(lo, hi)};
}

}  // namespace ov::kernel::robust::intersection_graph::detail
