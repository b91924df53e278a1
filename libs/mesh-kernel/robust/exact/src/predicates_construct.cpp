// Exact constructions of the predicates module: every intermediate stays a big integer on
// homogeneous forms, and each output coordinate is reduced once at the end.

#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust::predicates {

// Solves the plane equation for the coordinate on the axis whose normal component is ck; c1 and c2
// are the components paired with q's x and y. With c1 = 1, c2 = 0, ck = 2, d = 6, q = (4, 7) and
// unit weights, num is 6 - 4 = 2 and den is 2, giving 1. A zero ck makes den zero, which
// from_fraction reports as an internal error.
Rational solve_plane_coordinate(const mpz_class& d, const HomogeneousPoint2& q, const mpz_class& c1,
                                const mpz_class& c2, const mpz_class& ck, const mpz_class& o_w) {
  mpz_class along = q.X * c1;
  mpz_addmul(along.get_mpz_t(), q.Y.get_mpz_t(), c2.get_mpz_t());
  const mpz_class num = d * q.W - along * o_w;
  const mpz_class den = ck * o_w * q.W;
  return Rational::from_fraction(num, den);
}

// q must use project_point's cyclic order: (y, z) for axis 0, (z, x) for axis 1, (x, y) for axis
// 2. Its two values are passed through unchanged, so projecting the result along the same axis
// gives q back exactly.
ExactPoint3 lift_to_plane(const ExactPoint2& q, int axis, const ExactPoint3& plane_point,
                          const ExactPoint3& normal) {
  if (axis < 0 || axis > 2) internal_error(message::k_bad_axis);
  const HomogeneousPoint3 n = rational::point3_to_homogeneous(normal);
  const HomogeneousPoint3 o = rational::point3_to_homogeneous(plane_point);
  const HomogeneousPoint2 h = rational::point2_to_homogeneous(q);
  // (n · o)·nW·oW; the normal's own W cancels.
  mpz_class d = n.X * o.X;
  mpz_addmul(d.get_mpz_t(), n.Y.get_mpz_t(), o.Y.get_mpz_t());
  mpz_addmul(d.get_mpz_t(), n.Z.get_mpz_t(), o.Z.get_mpz_t());
  switch (axis) {
    case 0:
      return ExactPoint3{solve_plane_coordinate(d, h, n.Y, n.Z, n.X, o.W), q.x, q.y};
    case 1:
      // Here q.x is z and q.y is x, hence the swapped output places and the order n.Z, n.X.
      return ExactPoint3{q.y, solve_plane_coordinate(d, h, n.Z, n.X, n.Y, o.W), q.x};
    default:
      return ExactPoint3{q.x, q.y, solve_plane_coordinate(d, h, n.X, n.Y, n.Z, o.W)};
  }
}

// Intersects the whole lines through a, b and c, d; the parameter is not limited to the segments,
// so the point may lie beyond their ends.
std::optional<ExactPoint2> segment_intersection_2d(const ExactPoint2& a, const ExactPoint2& b,
                                                   const ExactPoint2& c, const ExactPoint2& d) {
  const HomogeneousPoint2 A = rational::point2_to_homogeneous(a);
  const HomogeneousPoint2 B = rational::point2_to_homogeneous(b);
  const HomogeneousPoint2 C = rational::point2_to_homogeneous(c);
  const HomogeneousPoint2 D = rational::point2_to_homogeneous(d);
  const mpz_class rx = B.X * A.W - A.X * B.W;
  const mpz_class ry = B.Y * A.W - A.Y * B.W;
  const mpz_class sx = D.X * C.W - C.X * D.W;
  const mpz_class sy = D.Y * C.W - C.Y * D.W;
  const mpz_class den = rx * sy - ry * sx;
  // Zero for parallel or collinear lines, and also when a equals b or c equals d.
  if (sgn(den) == 0) return std::nullopt;
  const mpz_class ex = C.X * A.W - A.X * C.W;
  const mpz_class ey = C.Y * A.W - A.Y * C.W;
  const mpz_class tn = ex * sy - ey * sx;
  // The parameter along ab is tn·B.W / (den·C.W); B.W cancels against the scale of rx and ry. For
  // (0,0)-(4,4) and (0,2)-(2,0), den = -16 and tn = -4, so x = (-4·4) / -16 = 1.
  const mpz_class f = den * C.W;
  const mpz_class e = f * A.W;
  return ExactPoint2{Rational::from_fraction(A.X * f + tn * rx, e),
                     Rational::from_fraction(A.Y * f + tn * ry, e)};
}

Rational crossing_coordinate(const mpz_class& bw, const mpz_class& t, const mpz_class& n,
                             const mpz_class& denom, const mpz_class& a_c, const mpz_class& e_c) {
  mpz_class num = a_c * bw * t;
  mpz_addmul(num.get_mpz_t(), e_c.get_mpz_t(), n.get_mpz_t());
  return Rational::from_fraction(num, denom);
}

// Finds a + t·(b - a) on the plane through p0, p1, p2, with t unrestricted, so callers needing a
// hit within the segment must check that themselves.
std::optional<ExactPoint3> segment_plane_intersection(const ExactPoint3& a, const ExactPoint3& b,
                                                      const ExactPoint3& p0, const ExactPoint3& p1,
                                                      const ExactPoint3& p2) {
  const HomogeneousPoint3 A = rational::point3_to_homogeneous(a);
  const HomogeneousPoint3 B = rational::point3_to_homogeneous(b);
  const HomogeneousPoint3 P0 = rational::point3_to_homogeneous(p0);
  const HomogeneousPoint3 P1 = rational::point3_to_homogeneous(p1);
  const HomogeneousPoint3 P2 = rational::point3_to_homogeneous(p2);
  // Differences scaled by the product of their two W: no division until the end.
  const IntTriple u{P1.X * P0.W - P0.X * P1.W, P1.Y * P0.W - P0.Y * P1.W,
                    P1.Z * P0.W - P0.Z * P1.W};
  const IntTriple v{P2.X * P0.W - P0.X * P2.W, P2.Y * P0.W - P0.Y * P2.W,
                    P2.Z * P0.W - P0.Z * P2.W};
  // The normal's common scale factor enters both num and den, so it cancels in their quotient.
  const IntTriple n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                    u[0] * v[1] - u[1] * v[0]};
  const IntTriple e{B.X * A.W - A.X * B.W, B.Y * A.W - A.Y * B.W, B.Z * A.W - A.Z * B.W};
  const mpz_class den = rational::int_dot3(n, e);
  // Also taken when a equals b or the three plane points are collinear, since e or n is then zero.
  if (sgn(den) == 0) return std::nullopt;
  const IntTriple w{P0.X * A.W - A.X * P0.W, P0.Y * A.W - A.Y * P0.W, P0.Z * A.W - A.Z * P0.W};
  const mpz_class num = rational::int_dot3(n, w);
  // w carries P0.W where e carries B.W, so t = big_n / big_t needs these cross factors.
  const mpz_class big_n = num * B.W;
  const mpz_class big_t = P0.W * den;
  const mpz_class denom = A.W * B.W * big_t;
  return ExactPoint3{crossing_coordinate(B.W, big_t, big_n, denom, A.X, e[0]),
                     crossing_coordinate(B.W, big_t, big_n, denom, A.Y, e[1]),
                     crossing_coordinate(B.W, big_t, big_n, denom, A.Z, e[2])};
}

}  // namespace ov::kernel::robust::predicates
