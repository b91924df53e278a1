#pragma once
// apart_by_edge_directions: the floating-point look at a candidate pair of the
// self-intersection search whose triangles each cross the other's plane. Two disjoint,
// non-coplanar triangles are kept apart by a face normal or by the cross product of an edge of
// each; the planes having been tried, this tries the nine edge directions.
//
// A direction d separates when the largest projection d·p of one triangle's corners lies below
// the smallest of the other's by more than the rounding of those projections. d is taken as it
// was rounded (any direction that separates proves the pair apart), so only the dot products
// are bounded: each within k_relative times the sum of its products' magnitudes (the sum over
// all six corners is used), plus
// k_absolute for products below the normal range; both bounds have twice the room the
// rounding needs. True only when that proves the closed triangles disjoint; false settles
// nothing (touching pairs, a shared corner, coplanar or non-finite input, a gap too thin).

#include <cfloat>
#include <cmath>

#include "mesh-kernel/robust/exact/predicates.hpp"

namespace ov::kernel::robust {

namespace edge_direction_detail {

inline constexpr double k_relative = 8 * 0x1p-53;
inline constexpr double k_absolute = 8 * DBL_MIN;

// The lowest and highest projection of a triangle's corners on d, and the sum over its corners
// of their products' magnitudes (a bound for each, and NaN or infinite when any corner is).
struct Projection {
  double lo;
  double hi;
  double magnitude;
};

[[gnu::always_inline]] inline Projection project(const Triangle9& t, const double d[3]) {
  Projection out{INFINITY, -INFINITY, 0};
  for (int k = 0; k < 9; k += 3) {
    const double x = d[0] * t[k], y = d[1] * t[k + 1], z = d[2] * t[k + 2];
    const double p = (x + y) + z;
    const double m = (std::fabs(x) + std::fabs(y)) + std::fabs(z);
    out.lo = p < out.lo ? p : out.lo;
    out.hi = p > out.hi ? p : out.hi;
    out.magnitude += m;
  }
  return out;
}

}  // namespace edge_direction_detail

[[gnu::always_inline]] inline bool apart_by_edge_directions(const Triangle9& a,
                                                            const Triangle9& b) {
  using namespace edge_direction_detail;
  for (int i = 0; i < 9; i += 3) {
    const int i1 = (i + 3) % 9;
    const double ex = a[i1] - a[i], ey = a[i1 + 1] - a[i + 1], ez = a[i1 + 2] - a[i + 2];
    for (int j = 0; j < 9; j += 3) {
      const int j1 = (j + 3) % 9;
      const double fx = b[j1] - b[j], fy = b[j1 + 1] - b[j + 1], fz = b[j1 + 2] - b[j + 2];
      const double d[3] = {ey * fz - ez * fy, ez * fx - ex * fz, ex * fy - ey * fx};
      const Projection pa = project(a, d), pb = project(b, d);
      const double bound = k_relative * (pa.magnitude + pb.magnitude) + k_absolute;
      // Written so that NaN or an overflow anywhere settles nothing: each projection is within
      // `bound`, so a computed gap above three bounds is a true gap above two.
      if (!(bound <= DBL_MAX)) continue;
      if (pb.lo - pa.hi > 3 * bound || pa.lo - pb.hi > 3 * bound) return true;
    }
  }
  return false;
}

}  // namespace ov::kernel::robust
