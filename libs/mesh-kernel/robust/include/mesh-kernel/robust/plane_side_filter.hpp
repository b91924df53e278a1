#pragma once
// PlaneSideFilter: the plane of one triangle prepared once for many floating-point side tests,
// the cheap first look at a candidate pair of the self-intersection search.
//
// side(q) is the sign of orient3d(a, b, c, q) for the triangle (a, b, c) when the filter can
// vouch for it, and Sign::Zero when it cannot (the caller then asks the exact predicates): it
// never gives a sign that the exact predicate would not. The determinant is expanded along the
// row q − a, whose minors are (b − a) × (c − a), computed once; the bound is
// predicates::k_orient3d_tight_bound times the permanent of the same expansion, with the
// conditions of orient3d_tight_filter (the permanent finite and normal, the bound not below
// 2^-1022, the determinant clear of what underflowed products could move: predicates::clears).
// A degenerate triangle or a non-finite coordinate only ever gives Zero.
//
// clear_of(q) is true only when the corners of q that are not corners of the filter's own
// triangle (bit for bit, 0.0 equal to -0.0) all lie strictly on one side of its plane, and there
// is at least one: q then meets the plane only in the corners they share, so the pair meets in
// nothing, in one shared corner or along the shared edge, none of which is a crossing. A shared
// corner is never given a side (its determinant is zero, and the filter never gives a sign the
// exact predicate would not).

#include <cfloat>
#include <cmath>
#include <cstddef>

#include "mesh-kernel/robust/exact/predicates.hpp"

namespace ov::kernel::robust {

class PlaneSideFilter {
 public:
  // `t` must outlive the filter.
  [[gnu::always_inline]] explicit PlaneSideFilter(const Triangle9& t) : t_(t) {
    const double ux = t[3] - t[0], uy = t[4] - t[1], uz = t[5] - t[2];
    const double vx = t[6] - t[0], vy = t[7] - t[1], vz = t[8] - t[2];
    const double yz = uy * vz, zy = uz * vy, zx = uz * vx, xz = ux * vz, xy = ux * vy, yx = uy * vx;
    n_ = {yz - zy, zx - xz, xy - yx};
    permanent_ = {std::fabs(yz) + std::fabs(zy), std::fabs(zx) + std::fabs(xz),
                  std::fabs(xy) + std::fabs(yx)};
  }

  [[gnu::always_inline]] Sign side(const double* q) const {
    const double dx = q[0] - t_[0], dy = q[1] - t_[1], dz = q[2] - t_[2];
    const double det = (dx * n_[0] + dy * n_[1]) + dz * n_[2];
    const double fx = std::fabs(dx), fy = std::fabs(dy), fz = std::fabs(dz);
    const double m = (fx * permanent_[0] + fy * permanent_[1]) + fz * permanent_[2];
    const double bound = predicates::k_orient3d_tight_bound * m;
    // Written so that NaN anywhere fails every comparison and settles nothing.
    if (!(m <= DBL_MAX && m >= DBL_MIN && bound >= DBL_MIN)) return Sign::Zero;
    if (!predicates::clears(std::fabs(det), bound, (fx + fy) + fz))
      return Sign::Zero;
    return det > 0 ? Sign::Positive : Sign::Negative;
  }

  [[gnu::always_inline]] bool clear_of(const Triangle9& q) const {
    Sign common = Sign::Zero;
    for (int k = 0; k < 3; ++k) {
      const double* c = &q[static_cast<std::size_t>(3 * k)];
      const Sign s = side(c);
      if (s == Sign::Zero) {
        if (!own_corner(c)) return false;
      } else if (common == Sign::Zero) {
        common = s;
      } else if (s != common) {
        return false;
      }
    }
    return common != Sign::Zero;
  }

 private:
  bool own_corner(const double* c) const {
    for (std::size_t k = 0; k < 9; k += 3)
      if (c[0] == t_[k] && c[1] == t_[k + 1] && c[2] == t_[k + 2]) return true;
    return false;
  }

  const Triangle9& t_;
  Point3d n_;          // (b − a) × (c − a), rounded
  Point3d permanent_;  // the same minors with their two products' magnitudes added
};

}  // namespace ov::kernel::robust
