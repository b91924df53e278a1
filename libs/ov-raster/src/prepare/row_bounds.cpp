/*
 * Projects points and directions and turns screen heights into row numbers. The rounding rules
 * here decide which rows an object reaches, and points_last_row builds on them for whole point
 * sets.
 */
#include "ov-raster/prepare/row_bounds.hpp"

#include <cmath>

#include "ov-raster/prepare/facet_prepare.hpp"
#include "ov-raster/prepare/prepared_object.hpp"

namespace ov::raster {

// Casting an out-of-range double to an integer is undefined, so large values stop at the limits
// and NaN becomes 0.
std::int32_t trunc_row(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

// Nearly a ceiling for non-negative y: 10.3 gives 11, but 10.00005 still gives 10.
std::int32_t row_bound(float y) { return trunc_row(double(y) + 0.9999); }

std::int32_t snapped_ceil_row(float y) {
  const double d = y;
  const double snapped = std::floor(d + 0.001);
  // Heights within about 0.001 of a whole row snap to it first, so 9.9995 and 10.0005 both become
  // 10.
  if (d - snapped < 0.001) y = static_cast<float>(snapped);
  return ceil_row(y);
}

std::int32_t points_last_row(const Mat4& to_screen, std::span<const Point3f> points) {
  if (points.empty()) return INT32_MIN;
  std::int32_t bound = row_bound(project_point(to_screen, points[0]).y);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const float y = project_point(to_screen, points[i]).y;
    // Only a point beyond the current bound can raise it; a NaN height fails the comparison and is
    // skipped.
    if (double(y) > double(bound)) bound = row_bound(y);
  }
  return bound;
}

Mat4 object_screen_matrix(const SnapshotView& view, const ObjectRecord& record) {
  return geometry::transform::mat4_mul(object_view_matrix(view, record), view.projection_matrix());
}

Point3f view_direction(const Mat4& m, Point3f v) {
  Point3f n{static_cast<float>(double(v.x) * m[0] + double(v.y) * m[4] + double(v.z) * m[8]),
            static_cast<float>(double(v.x) * m[1] + double(v.y) * m[5] + double(v.z) * m[9]),
            static_cast<float>(double(v.x) * m[2] + double(v.y) * m[6] + double(v.z) * m[10])};
  const float p = m[3];
  if (p != 0) {
    const float f = 1.0f / ((p - n.z) * p + 1.0f);
    n = {n.x * f, n.y * f, n.z * f};
  }
  return n;
}

Point3f normalised_direction(Point3f n) {
  const float q = n.x * n.x + n.y * n.y + n.z * n.z;
  // Written as a negated test so that NaN as well as tiny vectors return unchanged.
  if (!(q > 1e-10f)) return n;
  const float len = std::sqrt(q);
  return {n.x / len, n.y / len, n.z / len};
}

}  // namespace ov::raster
