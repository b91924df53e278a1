/*
 * Tests whether a triangle's corners are collinear: a rounded normal is compared with its error
 * bounds, and the exact normal is computed only when no component clears its bound.
 */
#include "mesh-kernel/robust/exact/degenerate_triangle.hpp"

#include <cmath>

namespace ov::kernel::robust::graph_geom {

FloatNormal float_normal(const Triangle9& t) {
  const double d1x = t[3] - t[0], d1y = t[4] - t[1], d1z = t[5] - t[2];
  const double d2x = t[6] - t[0], d2y = t[7] - t[1], d2z = t[8] - t[2];
  // Each difference on an axis is at most that axis's sum, so one bound covers both products of a
  // component.
  const double sx = std::fabs(t[0]) + std::fabs(t[3]) + std::fabs(t[6]);
  const double sy = std::fabs(t[1]) + std::fabs(t[4]) + std::fabs(t[7]);
  const double sz = std::fabs(t[2]) + std::fabs(t[5]) + std::fabs(t[8]);
  constexpr double k_bound = 1.7763568394002505e-15;  // 2^-49
  return {{d1y * d2z - d1z * d2y, d1z * d2x - d2z * d1x, d1x * d2y - d1y * d2x},
          {k_bound * sy * sz, k_bound * sz * sx, k_bound * sx * sy}};
}

bool triangle_is_degenerate(const Triangle9& t) {
  // A component beyond its bound cannot be zero exactly.
  const FloatNormal f = float_normal(t);
  // NaN compares false and leaves the decision to the exact test. For (0,0,0), (1,0,0), (0,1,0), x
  // gives 0 > 0, no decision; z gives 1 > 2^-49, not degenerate.
  for (int k = 0; k < 3; ++k)
    if (std::fabs(f.value[k]) > f.error[k]) return false;
  const ExactPoint3 normal =
      predicates::triangle_normal_f64({t[0], t[1], t[2]}, {t[3], t[4], t[5]}, {t[6], t[7], t[8]});
  return normal.x.is_zero() && normal.y.is_zero() && normal.z.is_zero();
}

}  // namespace ov::kernel::robust::graph_geom
