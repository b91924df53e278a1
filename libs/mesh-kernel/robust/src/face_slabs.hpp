#pragma once
// FaceSlabs: a triangle's extent along the six directions that bisect two axes (x ± y, x ± z,
// y ± z), as floats that enclose the exact extents. The first look at a candidate pair of the
// self-intersection search, before the plane tests: a long thin face lying across the axes has
// a loose box that overlaps many faces it is nowhere near, and along one of these directions
// most of those pairs lie clearly apart.
//
// Each projection is one sum or difference of two coordinates, rounded once, so it lies within
// 2^-53 of its magnitude of the exact value (a sum in the subnormal range is exact). The bounds
// are widened by 2^-22 of their magnitude plus 2^-148 and then rounded to the nearest float,
// which moves them by at most 2^-24 of their magnitude or 2^-150: they stay outside the exact
// extent, a few float steps loose, without a look at the rounding's direction. apart(a, b) is true only when the
// two intervals along some direction are disjoint: the closed triangles then have no point in
// common, which the exact pair test answers "no intersection". False settles nothing. The
// corners must be finite (the search refuses non-finite input before).

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "mesh-kernel/robust/exact/predicates.hpp"

namespace ov::kernel::robust {

struct FaceSlabs {
  static constexpr int k_directions = 6;
  float lo[k_directions];
  float hi[k_directions];

  [[gnu::always_inline]] static FaceSlabs of(const Triangle9& t) {
    double lo_d[k_directions], hi_d[k_directions];
    for (int d = 0; d < k_directions; ++d) {
      lo_d[d] = INFINITY;
      hi_d[d] = -INFINITY;
    }
    for (int c = 0; c < 9; c += 3) {
      const double x = t[c], y = t[c + 1], z = t[c + 2];
      const double p[k_directions] = {x + y, x - y, x + z, x - z, y + z, y - z};
      for (int d = 0; d < k_directions; ++d) {
        lo_d[d] = p[d] < lo_d[d] ? p[d] : lo_d[d];
        hi_d[d] = p[d] > hi_d[d] ? p[d] : hi_d[d];
      }
    }
    FaceSlabs out;
    for (int d = 0; d < k_directions; ++d) {
      out.lo[d] = float_below(lo_d[d] - (std::fabs(lo_d[d]) * 0x1p-22 + 0x1p-148));
      out.hi[d] = float_above(hi_d[d] + (std::fabs(hi_d[d]) * 0x1p-22 + 0x1p-148));
    }
    return out;
  }

  // Branch-free over the six directions, so that the loop compiles to a few packed compares.
  [[gnu::always_inline]] static bool apart(const FaceSlabs& a, const FaceSlabs& b) {
    bool out = false;
    for (int d = 0; d < k_directions; ++d) out |= (a.hi[d] < b.lo[d]) | (b.hi[d] < a.lo[d]);
    return out;
  }

 private:
  // v rounded to a float, beyond the float range to the largest float or an infinity on the
  // side that keeps the bound outside (NaN stays NaN).
  static float float_below(double v) {
    if (v > FLT_MAX) return FLT_MAX;
    if (v < -FLT_MAX) return -INFINITY;
    return static_cast<float>(v);
  }
  static float float_above(double v) {
    if (v > FLT_MAX) return INFINITY;
    if (v < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(v);
  }
};

}  // namespace ov::kernel::robust
