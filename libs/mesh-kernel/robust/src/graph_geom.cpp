#include "mesh-kernel/robust/graph_geom.hpp"

#include <cmath>

#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/exact/scaling.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust::graph_geom {
namespace {

// q − p scaled by p.W·q.W, per coordinate.
IntTriple scaled_difference(const HomogeneousPoint3& q, const HomogeneousPoint3& p) {
  return {q.X * p.W - p.X * q.W, q.Y * p.W - p.Y * q.W, q.Z * p.W - p.Z * q.W};
}

}  // namespace

Sign orient2d_exact(const ExactPoint2& a, const ExactPoint2& b, const ExactPoint2& c) {
  // The same cross-multiplied determinant as the homogeneous predicate.
  return predicates::orient2d_homogeneous(rational::point2_to_homogeneous(a),
                                          rational::point2_to_homogeneous(b),
                                          rational::point2_to_homogeneous(c));
}

IntTriple integer_normal(const ExactPoint3& a, const ExactPoint3& b, const ExactPoint3& c) {
  const HomogeneousPoint3 ha = rational::point3_to_homogeneous(a);
  const IntTriple e1 = scaled_difference(rational::point3_to_homogeneous(b), ha);
  const IntTriple e2 = scaled_difference(rational::point3_to_homogeneous(c), ha);
  return {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
          e1[0] * e2[1] - e1[1] * e2[0]};
}

bool point_on_segment(const ExactPoint3& p, const ExactPoint3& a, const ExactPoint3& b) {
  const HomogeneousPoint3 hp = rational::point3_to_homogeneous(p);
  const HomogeneousPoint3 ha = rational::point3_to_homogeneous(a);
  const HomogeneousPoint3 hb = rational::point3_to_homogeneous(b);
  const IntTriple w = scaled_difference(hp, ha);
  const IntTriple d = scaled_difference(hb, ha);
  // A segment of zero length holds only its own point.
  if (sgn(d[0]) == 0 && sgn(d[1]) == 0 && sgn(d[2]) == 0)
    return sgn(w[0]) == 0 && sgn(w[1]) == 0 && sgn(w[2]) == 0;
  // Collinear: w × d vanishes; a point off the line usually fails on the first component.
  if (w[1] * d[2] != w[2] * d[1]) return false;
  if (w[2] * d[0] != w[0] * d[2]) return false;
  if (w[0] * d[1] != w[1] * d[0]) return false;
  const mpz_class dot1 = rational::int_dot3(d, w);
  if (sgn(dot1) < 0) return false;
  const mpz_class dot2 = rational::int_dot3(d, d);
  // (p − a)·(b − a) <= |b − a|² times the positive factor Wp·Wa³·Wb².
  return dot1 * ha.W * hb.W <= dot2 * hp.W * ha.W;
}

bool point_on_segment_f64(const ExactPoint3& p, const Point3d& a, const Point3d& b) {
  // Per axis, a and b on one binary scale: a_k = A_k·2^e_k, b_k − a_k = D_k·2^e_k, and
  // p_k − a_k = W_k / M_k with M_k > 0.
  const std::array<const Rational*, 3> coordinate{&p.x, &p.y, &p.z};
  std::array<mpz_class, 3> w, m, d;
  std::array<std::int32_t, 3> e;
  for (int k = 0; k < 3; ++k) {
    const std::array<double, 2> ends{a[k], b[k]};
    for (const double v : ends)
      if (!std::isfinite(v)) internal_error(message::k_coordinate_not_finite);
    e[k] = rational::scaling::smallest_exponent(rational::scaling::dyadics(ends));
    const std::array<mpz_class, 2> s = rational::scaling::scale_big(ends);
    d[k] = s[1] - s[0];
    const mpz_class& num = coordinate[k]->num();
    const mpz_class& den = coordinate[k]->den();
    mpz_class along = s[0] * den;
    if (e[k] >= 0) {
      mpz_mul_2exp(along.get_mpz_t(), along.get_mpz_t(), static_cast<mp_bitcnt_t>(e[k]));
      w[k] = num - along;
      m[k] = den;
    } else {
      const auto up = static_cast<mp_bitcnt_t>(-e[k]);
      mpz_mul_2exp(w[k].get_mpz_t(), num.get_mpz_t(), up);
      w[k] -= along;
      mpz_mul_2exp(m[k].get_mpz_t(), den.get_mpz_t(), up);
    }
  }
  int k = 0;
  while (k < 3 && sgn(d[k]) == 0) ++k;
  // A segment of zero length holds only its own point.
  if (k == 3) return sgn(w[0]) == 0 && sgn(w[1]) == 0 && sgn(w[2]) == 0;
  // On the line: w_j·d_k = w_k·d_j for the two other axes, i.e.
  // W_j·M_k·D_k·2^e_k = W_k·M_j·D_j·2^e_j.
  mpz_class lhs, rhs;
  for (int j = 0; j < 3; ++j) {
    if (j == k) continue;
    lhs = w[j] * m[k];
    lhs *= d[k];
    rhs = w[k] * m[j];
    rhs *= d[j];
    const std::int32_t low = std::min(e[j], e[k]);
    mpz_mul_2exp(lhs.get_mpz_t(), lhs.get_mpz_t(), static_cast<mp_bitcnt_t>(e[k] - low));
    mpz_mul_2exp(rhs.get_mpz_t(), rhs.get_mpz_t(), static_cast<mp_bitcnt_t>(e[j] - low));
    if (lhs != rhs) return false;
  }
  // Between the ends: t = w_k / d_k in [0, 1], i.e. W_k has D_k's sign (or is 0) and
  // |W_k| <= |D_k|·M_k·2^e_k.
  if (sgn(w[k]) != 0 && sgn(w[k]) != sgn(d[k])) return false;
  lhs = w[k];
  rhs = d[k] * m[k];
  if (e[k] >= 0)
    mpz_mul_2exp(rhs.get_mpz_t(), rhs.get_mpz_t(), static_cast<mp_bitcnt_t>(e[k]));
  else
    mpz_mul_2exp(lhs.get_mpz_t(), lhs.get_mpz_t(), static_cast<mp_bitcnt_t>(-e[k]));
  return mpz_cmpabs(lhs.get_mpz_t(), rhs.get_mpz_t()) <= 0;
}

ExactPoint3 lerp_point(const ExactPoint3& a, const ExactPoint3& b, const Rational& t) {
  return ExactPoint3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

mpz_class edge_line_value(const IntTriple& line, const HomogeneousPoint2& p) {
  mpz_class s = line[0] * p.X;
  mpz_addmul(s.get_mpz_t(), line[1].get_mpz_t(), p.Y.get_mpz_t());
  mpz_addmul(s.get_mpz_t(), line[2].get_mpz_t(), p.W.get_mpz_t());
  return s;
}

EndpointCode classify_in_clip_region(const ClipRegion& region, const ExactPoint3& point) {
  if (region.vertex_count() > ClipRegion::k_max_edge_lines) return EndpointCode{};
  if (region.edge_lines.size() > ClipRegion::k_max_edge_lines)
    internal_error(message::k_index_out_of_range);
  const HomogeneousPoint2 h =
      rational::point2_to_homogeneous(rational::project_point(point, region.axis));
  EndpointCode code{true, 0};
  for (std::size_t i = 0; i < region.edge_lines.size(); ++i)
    if (sgn(edge_line_value(region.edge_lines[i], h)) < 0) code.mask |= std::uint64_t{1} << i;
  return code;
}

}  // namespace ov::kernel::robust::graph_geom
