/*
 * Widens points to f64 and decides whether a selection scope is usable. The check runs from cheap
 * to derived: finite values, then a rectangle with positive width and height, then a projection
 * that keeps two independent screen directions.
 */
#include "ov-app/stone_scope.hpp"

#include <cmath>

#include "ov-app/stone_schedule/failure.hpp"

namespace ov::app {

std::vector<geometry::Point3d> points_to_f64(std::span<const geometry::Point3f> points) {
  std::vector<geometry::Point3d> out;
  out.reserve(points.size());
  for (const auto& p : points)
    out.push_back({static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z)});
  return out;
}

namespace stone_scope {

std::expected<void, SessionError> validate_scope(const SelectionScope& scope) {
  const auto& m = scope.view_projection;
  bool finite = std::isfinite(scope.x0) && std::isfinite(scope.y0) && std::isfinite(scope.x1) &&
                std::isfinite(scope.y1);
  for (const float v : m) finite = finite && std::isfinite(v);
  if (!finite || !(scope.x0 < scope.x1) || !(scope.y0 < scope.y1))
    return std::unexpected(scope_statistics_error("投影或选择框无效"));
  // The identity matrix gives 1 + 0 + 0 = 1 and passes. If m0, m4 and m8 are all zero, every
  // product vanishes and the sum is 0: projected x no longer depends on the point's position in
  // the numerator, so the rectangle cannot separate points by it.
  const float minors = std::fabs(m[0] * m[5] - m[1] * m[4]) + std::fabs(m[0] * m[9] - m[1] * m[8]) +
                       std::fabs(m[4] * m[9] - m[5] * m[8]);
  if (minors == 0.0f) return std::unexpected(scope_statistics_error("投影退化，不能确定选择范围"));
  return {};
}

}  // namespace stone_scope
}  // namespace ov::app
