/*
 * Validates feature numbers: point coordinates, view matrices and the storage error, whose check
 * returns a message on failure.
 */
#include "ov-doc/feature/value_checks.hpp"

#include <cmath>

#include "check_helpers.hpp"
#include "ov-geometry/transform.hpp"

namespace ov::doc::feature {

bool is_valid_point_mm(const Vec3& p) { return checks::each_finite_abs_le(p, 100000.0); }

bool is_valid_view_matrix(const Matrix16f& m) {
  for (const float v : m)
    if (!std::isfinite(v)) return false;
  // These elements must match exactly, so a projective matrix fails.
  if (m[3] != 0.0f || m[7] != 0.0f || m[11] != 0.0f || m[15] != 1.0f) return false;
  const double det = ov::geometry::transform::determinant(ov::geometry::Mat4{m}, 3);
  // The absolute value admits mirroring matrices, whose determinant is negative.
  return std::isfinite(det) && std::fabs(det) > 0.000001;
}

CheckResult check_storage_error(double storage_error_mm) {
  if (!checks::finite_in(storage_error_mm, 0.000001, 1.0))
    return checks::fail("坐标存储误差须为 0.000001..1 mm");
  return {};
}

}  // namespace ov::doc::feature
