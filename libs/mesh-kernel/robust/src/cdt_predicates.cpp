// The orientation and in-circle tests of the triangulation: two floating filters, then the
// exact sign on homogeneous integers.

#include <cmath>
#include <limits>

#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/cdt.hpp"

namespace ov::kernel::robust::cdt {
namespace {

// Multiples of the double spacing at 1 (2^-52).
constexpr double k_eps4 = 8.881784197001252e-16;
constexpr double k_eps8 = 1.7763568394002505e-15;
constexpr double k_eps32 = 7.105427357601002e-15;

enum : int { k_undecided = -1 };

// A filter stage decides only with a finite determinant and bound strictly beyond ±bound.
// The bounds are relative to the products' magnitudes; once a bound falls below the smallest
// normal double, the products' absolute rounding error in the subnormal range (half a unit,
// 2^-1075) is no longer covered, so such a stage decides nothing either.
inline int decide(double det, double bound) {
  if (!std::isfinite(det) || !std::isfinite(bound)) return k_undecided;
  if (bound < std::numeric_limits<double>::min()) return k_undecided;
  if (det > bound) return static_cast<int>(Sign::Positive);
  if (det < -bound) return static_cast<int>(Sign::Negative);
  return k_undecided;
}

inline Sign sign_of(const mpz_class& v) {
  const int s = sgn(v);
  return s > 0 ? Sign::Positive : (s < 0 ? Sign::Negative : Sign::Zero);
}

}  // namespace

Sign orient2d_filtered(const Cdt& cdt, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  const std::size_t n = cdt.homogeneous.size();
  const std::size_t ia = checked_index(static_cast<std::int64_t>(a), n);
  const std::size_t ib = checked_index(static_cast<std::int64_t>(b), n);
  const std::size_t ic = checked_index(static_cast<std::int64_t>(c), n);
  const double ax = cdt.approx[ia][0], ay = cdt.approx[ia][1];
  const double bx = cdt.approx[ib][0], by = cdt.approx[ib][1];
  const double cx = cdt.approx[ic][0], cy = cdt.approx[ic][1];
  const bool all_exact = cdt.exact[ia] && cdt.exact[ib] && cdt.exact[ic];
  if (all_exact) {
    const double p = (ax - cx) * (by - cy);
    const double q = (ay - cy) * (bx - cx);
    const int s = decide(p - q, k_eps4 * (std::fabs(q) + std::fabs(p)));
    if (s != k_undecided) return static_cast<Sign>(s);
  }
  const double r = (bx - ax) * (cy - ay);
  const double s = (by - ay) * (cx - ax);
  const double bound = (k_eps8 * (std::fabs(ax) + std::fabs(bx) + std::fabs(cx))) *
                       (std::fabs(ay) + std::fabs(by) + std::fabs(cy));
  const int d = decide(r - s, bound);
  if (d != k_undecided) return static_cast<Sign>(d);
  // Exact doubles are the points translated by vertex 0, which keeps the orientation: the
  // exact sign on them is the same, on machine integers where they suffice.
  if (all_exact) return predicates::orient2d_f64({ax, ay}, {bx, by}, {cx, cy});
  return predicates::orient2d_homogeneous(cdt.homogeneous[ia], cdt.homogeneous[ib],
                                          cdt.homogeneous[ic]);
}

Sign incircle_filtered(const Cdt& cdt, const CdtTriple& tri, std::uint64_t d) {
  const std::size_t n = cdt.homogeneous.size();
  const std::size_t ia = checked_index(static_cast<std::int64_t>(tri[0]), n);
  const std::size_t ib = checked_index(static_cast<std::int64_t>(tri[1]), n);
  const std::size_t ic = checked_index(static_cast<std::int64_t>(tri[2]), n);
  const std::size_t id = checked_index(static_cast<std::int64_t>(d), n);
  const CdtApprox& pa = cdt.approx[ia];
  const CdtApprox& pb = cdt.approx[ib];
  const CdtApprox& pc = cdt.approx[ic];
  const CdtApprox& pd = cdt.approx[id];
  const double ax = pa[0] - pd[0], ay = pa[1] - pd[1];
  const double bx = pb[0] - pd[0], by = pb[1] - pd[1];
  const double cx = pc[0] - pd[0], cy = pc[1] - pd[1];
  const double alift = ax * ax + ay * ay;
  const double blift = bx * bx + by * by;
  const double clift = cx * cx + cy * cy;
  const double bxcy = bx * cy, cxby = cx * by;
  const double cxay = cx * ay, axcy = ax * cy;
  const double axby = ax * by, bxay = bx * ay;
  const double det = (blift * (cxay - axcy) + alift * (bxcy - cxby)) + clift * (axby - bxay);
  if (cdt.exact[ia] && cdt.exact[ib] && cdt.exact[ic] && cdt.exact[id]) {
    const double permanent = alift * (std::fabs(bxcy) + std::fabs(cxby)) +
                             blift * (std::fabs(cxay) + std::fabs(axcy)) +
                             clift * (std::fabs(axby) + std::fabs(bxay));
    const int s = decide(det, k_eps8 * permanent);
    if (s != k_undecided) return static_cast<Sign>(s);
  }
  const double sx =
      std::fabs(pd[0]) + std::fmax(std::fabs(pa[0]), std::fmax(std::fabs(pb[0]), std::fabs(pc[0])));
  const double sy =
      std::fabs(pd[1]) + std::fmax(std::fabs(pa[1]), std::fmax(std::fabs(pb[1]), std::fabs(pc[1])));
  const double bound = ((k_eps32 * (sx * sx + sy * sy)) * sx) * sy;
  const int s = decide(det, bound);
  if (s != k_undecided) return static_cast<Sign>(s);
  return incircle_exact(cdt.homogeneous[ia], cdt.homogeneous[ib], cdt.homogeneous[ic],
                        cdt.homogeneous[id]);
}

std::array<mpz_class, 3> lifted_row(const HomogeneousPoint2& d, const HomogeneousPoint2& p) {
  mpz_class u = p.X * d.W - d.X * p.W;
  mpz_class v = p.Y * d.W - d.Y * p.W;
  const mpz_class w = p.W * d.W;
  mpz_class lift = u * u + v * v;
  u *= w;
  v *= w;
  return {std::move(u), std::move(v), std::move(lift)};
}

Sign incircle_exact(const HomogeneousPoint2& a, const HomogeneousPoint2& b,
                    const HomogeneousPoint2& c, const HomogeneousPoint2& d) {
  const auto A = lifted_row(d, a);
  const auto B = lifted_row(d, b);
  const auto C = lifted_row(d, c);
  const mpz_class det = A[0] * (B[1] * C[2] - B[2] * C[1]) - A[1] * (B[0] * C[2] - B[2] * C[0]) +
                        A[2] * (B[0] * C[1] - B[1] * C[0]);
  return sign_of(det);
}

}  // namespace ov::kernel::robust::cdt
