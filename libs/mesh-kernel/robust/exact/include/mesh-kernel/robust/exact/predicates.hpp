#pragma once
// Exact geometric answers of the robust engine: orientation predicates on f64 points (behind
// floating filters that settle clear cases and hand the rest to exact integer evaluation, or
// exact only), the orientation of homogeneous exact 2-D points, exact vector operations, and
// the exact constructions that create new points (lifting a 2-D point onto a plane, the
// crossing of two 2-D lines, the crossing of a line with a plane).
//
// Sign conventions: orient2d(a, b, c) is Positive when a, b, c turn counter-clockwise (c left
// of the directed line a→b), Zero when collinear (coincident points included). orient3d is
// Positive when d lies on the side toward which (b − a) × (c − a) points; Zero when the four
// points are coplanar (every degenerate triangle included). A filtered predicate always gives
// the same answer as its exact form.
//
// All functions are pure and may run concurrently. f64 inputs must be finite: a non-finite
// coordinate makes a filter inconclusive, and the exact f64 forms answer Zero for it.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "mesh-kernel/robust/exact/rational.hpp"

namespace ov::kernel::robust {

// Result of every orientation predicate; the numeric order follows the order of the signs.
enum class Sign : std::uint8_t { Negative = 0, Zero = 1, Positive = 2 };

using Point2d = std::array<double, 2>;
using Point3d = std::array<double, 3>;
// Corners a, b, c in order, each x, y, z: one triangle of a triangle soup.
using Triangle9 = std::array<double, 9>;

namespace predicates {

// Error-bound constants of the filters: (3 + 16u)·u, (7 + 56u)·u with u = 2^-53, and 2^-48.
inline constexpr double k_orient2d_bound = 3.3306690738754716e-16;
inline constexpr double k_orient3d_tight_bound = 7.771561172376103e-16;
inline constexpr double k_orient3d_loose_bound = 3.552713678800501e-15;

// The filters' look at products that underflowed. A product below 2^-1022 is rounded to an
// absolute error of up to 2^-1075, which a bound relative to the terms' sizes does not cover
// (with ab = ac and one product rounded to zero, a filter once gave a sign to a zero
// determinant); sums that land below 2^-1022 are exact. When the determinant is a sum of
// factors f_k times minors of two products each, the products' underflow moves it by at most
// (Σ|f_k|)·2^-1074 + 3·2^-1075. A filter decides only when |D| − bound, rounded, exceeds 16
// times that, (factor_sum + 2)·2^-1070: the comparison is made with both sides scaled by
// 2^1000 (exact, or an overflow to infinity that only a far larger difference reaches), so
// that no subnormal number, slow to compute with, arises at ordinary sizes.
[[gnu::always_inline]] inline bool clears(double abs_det, double bound, double factor_sum) {
  return abs_det > bound && (abs_det - bound) * 0x1p1000 > (factor_sum + 2.0) * 0x1p-70;
}

// Sign of (b − a) × (c − a). Filter: t0 = (a.x − c.x)(b.y − c.y), t1 = (a.y − c.y)(b.x − c.x),
// D = t0 − t1, M = |t0| + |t1|; decides when |D| > C·M with M and C·M finite and normal
// (a bound that underflowed below 2^-1022 cannot vouch for the rounding of subnormal
// products) and clear of what underflowed products could move (clears); otherwise
// orient2d_f64.
Sign orient2d_filtered(const Point2d& a, const Point2d& b, const Point2d& c);
// The same sign, exact only (64-bit, 128-bit or big integers, whichever cannot overflow).
Sign orient2d_f64(const Point2d& a, const Point2d& b, const Point2d& c);

// Sign of (d − a) · ((b − a) × (c − a)) for the triangle (a, b, c). Loose filter: the bound is
// B = ((Sy·Sz)·Sx)·2^-48 with S_k the sum of the absolute k-coordinates of the four points;
// decides when D is beyond ±B and clear of what underflowed products could move (clears),
// both finite and B not below 2^-1022; otherwise orient3d_tight_filter (whose bound follows
// the differences, not the coordinates).
Sign orient3d_filtered(const Triangle9& tri, const Point3d& d);
// Sign of (b − a) · ((c − a) × (d − a)) (the same value). Tight filter: the bound is
// 7.771561172376103e-16 times the permanent of the determinant; an infinite, NaN, zero or
// subnormal permanent or bound, or a D not clear of what underflowed products could move,
// falls through to orient3d_f64, except that two equal points or one coordinate shared by all
// four give Zero at once (the exact answer for them).
Sign orient3d_tight_filter(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d);
// The same sign, exact only.
Sign orient3d_f64(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d);

// Sign of the 2-D orientation of (p, q, r), exact in big integers, no filter. Requires every
// W > 0 (otherwise the answer is the sign of the scaled determinant, unspecified).
Sign orient2d_homogeneous(const HomogeneousPoint2& p, const HomogeneousPoint2& q,
                          const HomogeneousPoint2& r);

// Exact vector operations on rational points used as vectors.
Rational dot(const ExactPoint3& u, const ExactPoint3& v);
// Right-handed u × v.
ExactPoint3 cross(const ExactPoint3& u, const ExactPoint3& v);
// (b − a) × (c − a), not normalised; the zero vector exactly when a, b, c are collinear.
ExactPoint3 triangle_normal(const ExactPoint3& a, const ExactPoint3& b, const ExactPoint3& c);
// The same normal for three double points (their exact values), on scaled integers. Non-finite:
// InternalError "robust engine: coordinate must be finite".
ExactPoint3 triangle_normal_f64(const Point3d& a, const Point3d& b, const Point3d& c);
// 2 when |z| ≥ |x| and |z| ≥ |y|; otherwise 1 when |y| ≥ |x|; otherwise 0. Ties go to the
// higher axis; the zero vector gives 2. The component on the answer is non-zero for every
// non-zero vector.
int dominant_axis(const ExactPoint3& v);

// ---- Constructions --------------------------------------------------------------------------

// The point of the plane through `plane_point` with normal `normal` (not necessarily unit)
// whose projection dropping `axis` (as rational::project_point) is q. Each coordinate is
// canonical. Requires the normal's component on `axis` to be non-zero (a zero component is
// InternalError "robust engine: division by zero"). Axis outside 0..2: InternalError
// "axis must be 0, 1, or 2".
ExactPoint3 lift_to_plane(const ExactPoint2& q, int axis, const ExactPoint3& plane_point,
                          const ExactPoint3& normal);
// The dropped coordinate (d·qW − (qX·c1 + qY·c2)·oW) / (ck·oW·qW) as one canonical fraction,
// with d = n·o on homogeneous integers, c1, c2 the normal's components on q's axes and ck on
// the dropped axis. The inner step of lift_to_plane.
Rational solve_plane_coordinate(const mpz_class& d, const HomogeneousPoint2& q, const mpz_class& c1,
                                const mpz_class& c2, const mpz_class& ck, const mpz_class& o_w);

// The crossing of the line through a, b with the line through c, d, or none when the lines
// are parallel, coincide, or a segment has zero length. No range test: the crossing may lie
// outside both segments. Symmetric in the segments and their directions.
std::optional<ExactPoint2> segment_intersection_2d(const ExactPoint2& a, const ExactPoint2& b,
                                                   const ExactPoint2& c, const ExactPoint2& d);

// The crossing of the whole line through a and b with the plane through p0, p1, p2, or none
// when the line is parallel to the plane or lies in it, a = b, or the plane's triangle is
// degenerate. Canonical coordinates; independent of the order of the plane's corners.
std::optional<ExactPoint3> segment_plane_intersection(const ExactPoint3& a, const ExactPoint3& b,
                                                      const ExactPoint3& p0, const ExactPoint3& p1,
                                                      const ExactPoint3& p2);
// The same point for five double points (the exact value of each), computed on per-axis
// scaled integers. Non-finite: InternalError "robust engine: coordinate must be finite".
std::optional<ExactPoint3> segment_plane_intersection_f64(const Point3d& a, const Point3d& b,
                                                          const Point3d& p0, const Point3d& p1,
                                                          const Point3d& p2);
// One coordinate of a crossing: (a_c·bw·t + e_c·n) / denom as one canonical fraction, with
// bw = B.W, t = T, n = N and denom = A.W·B.W·T of the crossing (denom must be non-zero).
Rational crossing_coordinate(const mpz_class& bw, const mpz_class& t, const mpz_class& n,
                             const mpz_class& denom, const mpz_class& a_c, const mpz_class& e_c);

}  // namespace predicates
}  // namespace ov::kernel::robust
