// A floating filter in front of the exact interval stage: the same line parameters in doubles,
// each carried with a bound on its distance from the exact value, so that the four comparisons
// the stage makes are settled whenever the bounds keep the compared values apart. Only the
// order of the features along the line matters, and it is the same in the soups' own
// coordinates (moved to the first corner) as in the exact stage's per-axis scaled integers: a
// positive scaling of the axes and a translation keep the order of the points of a line.

#include <cmath>

#include "detail.hpp"

namespace ov::kernel::robust::intersection_graph::detail {
namespace {

// Relative rounding error of one operation (twice the unit roundoff, so that it bounds the
// error relative to the rounded result as well), a bound on the absolute error of a result in
// or near the subnormal range, and the factor that lifts a computed bound over the roundings of its own
// computation.
constexpr double k_eps = 0x1p-52;
constexpr double k_tiny = 0x1p-1070;
constexpr double k_up = 1.0 + 0x1p-46;

// A double and a bound on its distance from the exact value it stands for.
struct Near {
  double v = 0.0;
  double r = 0.0;
};

Near sub(const Near& a, const Near& b) {
  const double v = a.v - b.v;
  return {v, ((a.r + b.r) + (k_eps * std::fabs(v) + k_tiny)) * k_up};
}
Near add(const Near& a, const Near& b) {
  const double v = a.v + b.v;
  return {v, ((a.r + b.r) + (k_eps * std::fabs(v) + k_tiny)) * k_up};
}
Near mul(const Near& a, const Near& b) {
  const double v = a.v * b.v;
  return {v, (((std::fabs(a.v) * b.r + std::fabs(b.v) * a.r) + a.r * b.r) +
              (k_eps * std::fabs(v) + k_tiny)) *
                 k_up};
}
// None unless the divisor's bound stays below half of it.
std::optional<Near> div(const Near& a, const Near& b) {
  const double m = std::fabs(b.v);
  if (!(b.r < 0.5 * m)) return std::nullopt;
  const double v = a.v / b.v;
  return Near{
      v, ((a.r + std::fabs(v) * b.r) / (m - b.r) + (k_eps * std::fabs(v) + k_tiny)) * k_up * k_up};
}

using Vec = std::array<Near, 3>;

Vec sub(const Vec& a, const Vec& b) { return {sub(a[0], b[0]), sub(a[1], b[1]), sub(a[2], b[2])}; }
Vec cross(const Vec& u, const Vec& v) {
  return {sub(mul(u[1], v[2]), mul(u[2], v[1])), sub(mul(u[2], v[0]), mul(u[0], v[2])),
          sub(mul(u[0], v[1]), mul(u[1], v[0]))};
}
Near dot(const Vec& u, const Vec& v) {
  return add(add(mul(u[0], v[0]), mul(u[1], v[1])), mul(u[2], v[2]));
}

// The sign of a − b, 0 when the bounds do not settle it (an equality included).
int compare(const Near& a, const Near& b) {
  const Near d = sub(a, b);
  if (!std::isfinite(d.v) || !std::isfinite(d.r)) return 0;
  if (d.v > d.r) return 1;
  if (d.v < -d.r) return -1;
  return 0;
}

struct Param {
  Near t;
  TriangleFeature feature;
};

struct Range {
  Param lo, hi;
};

// The features of one triangle (corners c[base + k]) on the line, as interval_ends_fixed lists
// them, and their smallest and largest; none when a comparison is not settled.
std::optional<Range> parameters(std::uint8_t side, const std::array<Sign, 3>& s, const Vec& n_other,
                                const Vec& q_other, const Vec& line, const std::array<Vec, 6>& c) {
  const std::size_t base = side == 0 ? 0 : 3;
  std::array<Param, 3> list;
  int count = 0;
  for (std::uint8_t k = 0; k < 3; ++k)
    if (s[k] == Sign::Zero) list[count++] = {dot(line, c[base + k]), TriangleFeature{0, side, k}};
  for (std::uint8_t k = 0; k < 3; ++k) {
    const std::uint8_t j = static_cast<std::uint8_t>((k + 1) % 3);
    if (s[k] == Sign::Zero || s[j] == Sign::Zero || s[k] == s[j]) continue;
    const Near dk = dot(n_other, sub(c[base + k], q_other));
    const Near dj = dot(n_other, sub(c[base + j], q_other));
    const Near fk = dot(line, c[base + k]);
    const Near fj = dot(line, c[base + j]);
    const std::optional<Near> w = div(dk, sub(dk, dj));
    if (!w) return std::nullopt;
    list[count++] = {add(fk, mul(sub(fj, fk), *w)), TriangleFeature{1, side, k}};
  }
  if (count == 0) return std::nullopt;
  Range r{list[0], list[0]};
  for (int i = 1; i < count; ++i) {
    const int below = compare(list[i].t, r.lo.t), above = compare(list[i].t, r.hi.t);
    if (below == 0 || above == 0) return std::nullopt;
    if (below < 0) r.lo = list[i];
    if (above > 0) r.hi = list[i];
  }
  return r;
}

}  // namespace

std::optional<IntervalEnds> interval_ends_filtered(const Triangle9& a, const Triangle9& b,
                                                   const std::array<Sign, 3>& sa,
                                                   const std::array<Sign, 3>& sb) {
  std::array<Vec, 6> c;
  for (int k = 0; k < 3; ++k)
    for (int axis = 0; axis < 3; ++axis) {
      c[k][axis] = sub(Near{a[3 * k + axis]}, Near{a[axis]});
      c[3 + k][axis] = sub(Near{b[3 * k + axis]}, Near{a[axis]});
    }
  const Vec na = cross(sub(c[1], c[0]), sub(c[2], c[0]));
  const Vec nb = cross(sub(c[4], c[3]), sub(c[5], c[3]));
  const Vec line = cross(na, nb);
  const std::optional<Range> ra = parameters(0, sa, nb, c[3], line, c);
  if (!ra) return std::nullopt;
  const std::optional<Range> rb = parameters(1, sb, na, c[0], line, c);
  if (!rb) return std::nullopt;
  const int lo_order = compare(ra->lo.t, rb->lo.t);
  const int hi_order = compare(ra->hi.t, rb->hi.t);
  if (lo_order == 0 || hi_order == 0) return std::nullopt;
  const Param& lo = lo_order < 0 ? rb->lo : ra->lo;
  const Param& hi = hi_order > 0 ? rb->hi : ra->hi;
  const int order = compare(lo.t, hi.t);
  if (order == 0) return std::nullopt;
  return IntervalEnds{lo.feature, hi.feature, order};
}

}  // namespace ov::kernel::robust::intersection_graph::detail
