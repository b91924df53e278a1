/*
 * Tests whether every point, projected through the scope's view_projection matrix, falls inside
 * the scope's rectangle. An invalid scope, an empty point list or a point that cannot be projected
 * is an error, not a false.
 */
#include "ov-app/storage/exchange_source/scope_containment.hpp"

#include <cmath>
#include <utility>

#include "ov-app/stone_schedule/failure.hpp"

namespace ov::app::exchange_source {

std::expected<bool, session::SessionError> scope_contains_point_slice(
    const SelectionScope& scope, std::span<const geometry::Point3f> points) {
  if (auto valid = stone_scope::validate_scope(scope); !valid)
    return std::unexpected(std::move(valid.error()));
  if (points.empty()) return std::unexpected(scope_statistics_error("缺少可确定范围的几何点"));
  const auto& m = scope.view_projection;
  bool inside = true;
  for (const auto& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      return std::unexpected(scope_statistics_error("几何坐标无效"));
    // The matrix is read column by column, so w uses elements 3, 7, 11 and 15. A zero or negative
    // w has no usable projection and ends the test.
    const float w = ((p.x * m[3] + p.y * m[7]) + p.z * m[11]) + m[15];
    if (!std::isfinite(w) || w <= 0.0f)
      return std::unexpected(scope_statistics_error("范围几何跨越相机平面"));
    const float r = 1.0f / w;
    const float px = r * (((p.x * m[0] + p.y * m[4]) + p.z * m[8]) + m[12]);
    const float py = r * (((p.x * m[1] + p.y * m[5]) + p.z * m[9]) + m[13]);
    if (!std::isfinite(px) || !std::isfinite(py))
      return std::unexpected(scope_statistics_error("投影坐标溢出"));
    // Edges count as inside. The loop goes on after a miss, so a later bad point still yields its
    // error.
    if (!(scope.x0 <= px && px <= scope.x1 && scope.y0 <= py && py <= scope.y1)) inside = false;
  }
  return inside;
}

std::expected<bool, session::SessionError> scope_contains_points(const SelectionScope& scope,
                                                        std::vector<geometry::Point3f> points) {
  const std::vector<geometry::Point3f> owned = std::move(points);
  return scope_contains_point_slice(scope, owned);
}

}  // namespace ov::app::exchange_source
