// Exact processing of one triangle pair: plane signs, a floating separating-axis test, the
// single-touch shortcut, and the exact interval on the line where the two planes meet.

#include <cmath>
#include <limits>

#include "detail.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"

namespace ov::kernel::robust::intersection_graph {
namespace {

using detail::corner;

// True when the triangle lies strictly on one side of the other's plane, which rules out contact.
bool all_same_nonzero(const std::array<Sign, 3>& s) {
  return s[0] != Sign::Zero && s[0] == s[1] && s[1] == s[2];
}

// The corner at which a triangle touches the other plane alone, or -1.
int single_touch(const std::array<Sign, 3>& s) {
  for (int h = 0; h < 3; ++h) {
    const Sign o1 = s[(h + 1) % 3], o2 = s[(h + 2) % 3];
    // Signs (0, +, +) give corner 0. Signs (0, 0, +) have an edge in the plane and (0, +, -) cross
    // it, so both give -1.
    if (s[h] == Sign::Zero && o1 == o2 && o1 != Sign::Zero) return h;
  }
  return -1;
}

IntTriple difference(const IntTriple& p, const IntTriple& q) {
  return {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
}

// t0 was started by the caller before its sign tests, so coplanar_ns includes them; signs_ns is
// not charged on this path.
PairIntersection coplanar_pair(const Triangle9& a, const Triangle9& b, const detail::Stopwatch& t0,
                               PairTestCounts& counts) {
  ++counts.coplanar;
  // Both triangles are projected along the same axis, the dominant one of a, so their relative
  // position in the common plane is preserved.
  const int axis = detail::dominant_axis_f64(a);
  Triangle2 pa, pb;
  for (int k = 0; k < 3; ++k) {
    pa[k] = detail::project(corner(a, k), axis);
    pb[k] = detail::project(corner(b, k), axis);
  }
  PairIntersection result;
  // Each triangle's edges are tried as separators in turn, because a separating line may lie along
  // an edge of just one of them. Only when neither separates them is the exact clip paid for.
  if (tri_tri::coplanar_edge_separates(0, 3, pa, pb) ||
      tri_tri::coplanar_edge_separates(0, 3, pb, pa)) {
    ++counts.coplanar_sat;
  } else {
    const detail::Stopwatch clip;
    result = tri_tri::intersect_coplanar(a, b);
    counts.clip_ns += clip.ns();
  }
  counts.coplanar_ns += t0.ns();
  return result;
}

// Requires that neither triangle lies strictly on one side of the other's plane; process_pair has
// ruled that out, so each has at least one parameter on the common line.
PairIntersection interval_stage(const Triangle9& a, const Triangle9& b,
                                const std::array<Sign, 3>& sa, const std::array<Sign, 3>& sb) {
  const int h = single_touch(sa);
  const int g = single_touch(sb);
  // Each triangle meets the other's plane at one corner alone, so the pair can share a point only
  // if those corners coincide.
  if (h >= 0 && g >= 0) {
    const Point3d ah = corner(a, h);
    if (!detail::same_corner(ah, corner(b, g))) return PairIntersection::empty();
    return PairIntersection::point(rational::point3_from_f64(ah[0], ah[1], ah[2]));
  }
  // The stages run from cheapest to most general. The first two may give no answer; the
  // big-integer one always returns ends, which is why ends is dereferenced unchecked afterwards.
  std::optional<detail::IntervalEnds> ends = detail::interval_ends_filtered(a, b, sa, sb);
  if (!ends) ends = detail::interval_ends_fixed(a, b, sa, sb);
  if (!ends) ends = detail::interval_ends_big(a, b, sa, sb);
  // order compares the larger lower end with the smaller upper end: positive is a gap, zero a
  // single common point, negative a proper segment.
  if (ends->order > 0) return PairIntersection::empty();
  if (ends->order == 0) return PairIntersection::point(tri_tri::edge_plane_point(ends->lo, a, b));
  return PairIntersection::segment(tri_tri::edge_plane_point(ends->lo, a, b),
                                   tri_tri::edge_plane_point(ends->hi, a, b));
}

}  // namespace

namespace detail {

// Intersects the two triangles' intervals on the common line in unbounded integers. The result
// carries features and an order but no coordinates, so the integers never need converting back.
IntervalEnds interval_ends_big(const Triangle9& a, const Triangle9& b,
                               const std::array<Sign, 3>& sa, const std::array<Sign, 3>& sb) {
  PairCornerInts c;
  for (int axis = 0; axis < 3; ++axis) {
    const auto ints = rational::dyadic_points_from_f64(
        {a[axis], a[3 + axis], a[6 + axis], b[axis], b[3 + axis], b[6 + axis]});
    for (int k = 0; k < 6; ++k) c[k][axis] = ints[k];
  }
  const IntTriple na = integer_cross(difference(c[1], c[0]), difference(c[2], c[0]));
  const IntTriple nb = integer_cross(difference(c[4], c[3]), difference(c[5], c[3]));
  // The direction common to both planes; the dot product with it orders points along the line.
  const IntTriple line = integer_cross(na, nb);
  const auto [lo_a, hi_a] = tri_tri::parameter_range(line_parameters(0, sa, nb, c[3], line, c));
  const auto [lo_b, hi_b] = tri_tri::parameter_range(line_parameters(1, sb, na, c[0], line, c));
  // The overlap runs from the larger lower end to the smaller upper end, and ties keep a's
  // feature. With a on [1, 4] and b on [2, 6], lo is b's 2, hi is a's 4 and order is -1.
  const LineParameter& lo = tri_tri::cmp_parameter(lo_a, lo_b) < 0 ? lo_b : lo_a;
  const LineParameter& hi = tri_tri::cmp_parameter(hi_a, hi_b) > 0 ? hi_b : hi_a;
  const auto order = tri_tri::cmp_parameter(lo, hi);
  return {lo.feature, hi.feature, order < 0 ? -1 : (order > 0 ? 1 : 0)};
}

}  // namespace detail

PairTestStats& pair_test_stats() {
  static PairTestStats stats;
  return stats;
}

// Reads and zeroes each counter separately, so a concurrent add may be split between two takes.
// The initialisers are positional and must follow the field order of PairTestCounts.
PairTestCounts take_pair_test_stats() {
  PairTestStats& s = pair_test_stats();
  return {s.plane_reject.exchange(0), s.signs_ns.exchange(0),    s.coplanar.exchange(0),
          s.coplanar_sat.exchange(0), s.coplanar_ns.exchange(0), s.clip_ns.exchange(0),
          s.sat_reject.exchange(0),   s.interval.exchange(0),    s.interval_ns.exchange(0)};
}

void add_pair_test_stats(const PairTestCounts& c) {
  PairTestStats& s = pair_test_stats();
  s.plane_reject.fetch_add(c.plane_reject);
  s.signs_ns.fetch_add(c.signs_ns);
  s.coplanar.fetch_add(c.coplanar);
  s.coplanar_sat.fetch_add(c.coplanar_sat);
  s.coplanar_ns.fetch_add(c.coplanar_ns);
  s.clip_ns.fetch_add(c.clip_ns);
  s.sat_reject.fetch_add(c.sat_reject);
  s.interval.fetch_add(c.interval);
  s.interval_ns.fetch_add(c.interval_ns);
}

// For callers without counters of their own: the counts go to the process-wide totals, which the
// other overload leaves untouched.
PairIntersection process_pair(const Triangle9& a, const Triangle9& b) {
  PairTestCounts counts;
  PairIntersection result = process_pair(a, b, counts);
  add_pair_test_stats(counts);
  return result;
}

PairIntersection process_pair(const Triangle9& a, const Triangle9& b, PairTestCounts& counts) {
  const detail::Stopwatch t0;
  const Point3d a0 = corner(a, 0), a1 = corner(a, 1), a2 = corner(a, 2);
  const Point3d b0 = corner(b, 0), b1 = corner(b, 1), b2 = corner(b, 2);
  // sb holds the sides of b's corners against a's plane, and sa below the reverse; the later
  // stages depend on this pairing.
  const std::array<Sign, 3> sb = {predicates::orient3d_tight_filter(a0, a1, a2, b0),
                                  predicates::orient3d_tight_filter(a0, a1, a2, b1),
                                  predicates::orient3d_tight_filter(a0, a1, a2, b2)};
  if (all_same_nonzero(sb)) {
    ++counts.plane_reject;
    counts.signs_ns += t0.ns();
    return PairIntersection::empty();
  }
  if (sb[0] == Sign::Zero && sb[1] == Sign::Zero && sb[2] == Sign::Zero)
    return coplanar_pair(a, b, t0, counts);
  const std::array<Sign, 3> sa = {predicates::orient3d_tight_filter(b0, b1, b2, a0),
                                  predicates::orient3d_tight_filter(b0, b1, b2, a1),
                                  predicates::orient3d_tight_filter(b0, b1, b2, a2)};
  if (all_same_nonzero(sa)) {
    ++counts.plane_reject;
    counts.signs_ns += t0.ns();
    return PairIntersection::empty();
  }
  counts.signs_ns += t0.ns();
  // A cheap floating-point rejection ahead of the exact interval. False only means undecided, so
  // no contact is lost here.
  if (edge_axes_separate(a, b)) {
    ++counts.sat_reject;
    return PairIntersection::empty();
  }
  ++counts.interval;
  const detail::Stopwatch t1;
  PairIntersection result = interval_stage(a, b, sa, sb);
  counts.interval_ns += t1.ns();
  return result;
}

// Tries the nine cross products of an edge of a with an edge of b as separating axes. True
// requires a gap wider than the rounding bound; touching triangles give false.
bool edge_axes_separate(const Triangle9& a, const Triangle9& b) {
  std::array<double, 3> m{0.0, 0.0, 0.0};
  for (int axis = 0; axis < 3; ++axis) {
    for (int k = 0; k < 3; ++k) {
      m[axis] = std::fmax(m[axis], std::fabs(a[3 * k + axis]));
      m[axis] = std::fmax(m[axis], std::fabs(b[3 * k + axis]));
    }
    m[axis] *= 2.0;
  }
  constexpr double k_scale = 7.105427357601002e-15;  // 2^-47
  constexpr double inf = std::numeric_limits<double>::infinity();
  const auto project_all = [](const Triangle9& t, const Point3d& n, double& lo, double& hi) {
    lo = inf;
    hi = -inf;
    for (int k = 0; k < 3; ++k) {
      const double v = (t[3 * k + 2] * n[2] + t[3 * k + 1] * n[1]) + t[3 * k] * n[0];
      lo = std::fmin(lo, v);
      hi = std::fmax(hi, v);
    }
  };
  for (int i = 0; i < 3; ++i) {
    const Point3d p = corner(a, i), q = corner(a, (i + 1) % 3);
    const Point3d e = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    const double hx = std::fabs(p[0]) + std::fabs(q[0]);
    const double hy = std::fabs(p[1]) + std::fabs(q[1]);
    const double hz = std::fabs(p[2]) + std::fabs(q[2]);
    for (int j = 0; j < 3; ++j) {
      const Point3d r = corner(b, j), s = corner(b, (j + 1) % 3);
      const Point3d g = {s[0] - r[0], s[1] - r[1], s[2] - r[2]};
      const double kx = std::fabs(r[0]) + std::fabs(s[0]);
      const double ky = std::fabs(r[1]) + std::fabs(s[1]);
      const double kz = std::fabs(r[2]) + std::fabs(s[2]);
      // The h and k sums bound the edge components, so each bracket bounds one component of n and
      // m bounds the coordinates it multiplies. With all coordinates of magnitude 1, each h and k
      // is 2, each bracket 8 and each m 2, giving 48 * k_scale, about 3.4e-13.
      const double bound =
          ((hz * ky + hy * kz) * m[0] + (hx * kz + hz * kx) * m[1] + (hy * kx + hx * ky) * m[2]) *
          k_scale;
      // An overflowed bound proves nothing, so the axis is skipped; that can cost a rejection but
      // not cause a wrong one.
      if (!std::isfinite(bound)) continue;
      const Point3d n = {e[1] * g[2] - e[2] * g[1], e[2] * g[0] - e[0] * g[2],
                         e[0] * g[1] - e[1] * g[0]};
      double min_a, max_a, min_b, max_b;
      project_all(a, n, min_a, max_a);
      project_all(b, n, min_b, max_b);
      if (max_b + bound < min_a || max_a + bound < min_b) return true;
    }
  }
  return false;
}

IntTriple integer_cross(const IntTriple& u, const IntTriple& v) {
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

// Accumulates in place with mpz_addmul, which avoids a temporary integer for each further product.
mpz_class integer_dot(const IntTriple& v, const IntTriple& p) {
  mpz_class s = v[0] * p[0];
  mpz_addmul(s.get_mpz_t(), v[1].get_mpz_t(), p[1].get_mpz_t());
  mpz_addmul(s.get_mpz_t(), v[2].get_mpz_t(), p[2].get_mpz_t());
  return s;
}

// Lists where one triangle meets the other's plane, as fractions along the line: one entry per
// corner on the plane and one per edge crossing it strictly. The list is empty if all signs are
// equal and nonzero, so callers must exclude that case.
std::vector<LineParameter> line_parameters(std::uint8_t side, const std::array<Sign, 3>& signs,
                                           const IntTriple& n_other, const IntTriple& q_other,
                                           const IntTriple& line, const PairCornerInts& corners) {
  const std::size_t base = side == 0 ? 0 : 3;
  std::vector<LineParameter> out;
  out.reserve(3);
  for (std::uint8_t k = 0; k < 3; ++k)
    if (signs[k] == Sign::Zero)
      out.push_back(
          {integer_dot(line, corners[base + k]), mpz_class(1), TriangleFeature{0, side, k}});
  const mpz_class plane = integer_dot(n_other, q_other);
  for (std::uint8_t k = 0; k < 3; ++k) {
    const std::uint8_t j = static_cast<std::uint8_t>((k + 1) % 3);
    // An edge with an end on the plane is skipped because that corner is already listed.
    if (signs[k] == Sign::Zero || signs[j] == Sign::Zero || signs[k] == signs[j]) continue;
    const IntTriple& tk = corners[base + k];
    const IntTriple& tj = corners[base + j];
    const mpz_class dk = integer_dot(n_other, tk) - plane;
    const mpz_class dj = integer_dot(n_other, tj) - plane;
    const mpz_class fk = integer_dot(line, tk);
    const mpz_class fj = integer_dot(line, tj);
    mpz_class den = dk - dj;
    // The crossing is at fk + (fj - fk) * dk / (dk - dj), put over one denominator. With dk = 2,
    // dj = -2, fk = 1 and fj = 5, den is 4 and num is 4 + 8 = 12, so the parameter is 3, halfway.
    // The ends have opposite signs, so den is not zero.
    mpz_class num = fk * den + (fj - fk) * dk;
    // Keeps denominators positive, like the 1 of the corner entries, so fractions can be compared
    // by cross-multiplying.
    if (sgn(den) < 0) {
      den = -den;
      num = -num;
    }
    out.push_back({std::move(num), std::move(den), TriangleFeature{1, side, k}});
  }
  return out;
}

}  // namespace ov::kernel::robust::intersection_graph
