/*
 * Decides whether geometry lies inside a rectangle on the projected picture. The vector form hands
 * its points to the span form, which first validates the rectangle and matrix and then projects
 * the points one by one. Unusable input ends in an error carrying the scope prefix, so false is
 * kept for valid geometry that reaches outside.
 */
#include "ov-views/selection_scope.hpp"

#include <cmath>
#include <string>
#include <utility>

namespace ov::views {

session::SessionError scope_statistics_error(std::string_view text) {
  std::string message(kScopeErrorPrefix);
  message += text;
  return session::SessionError::command(std::move(message));
}

std::expected<void, session::SessionError> validate_scope(const SelectionScope& scope) {
  const auto& m = scope.view_projection;
  bool finite = std::isfinite(scope.x0) && std::isfinite(scope.y0) && std::isfinite(scope.x1) &&
                std::isfinite(scope.y1);
  for (const float v : m) finite = finite && std::isfinite(v);
  // The negated comparisons refuse an empty or reversed rectangle.
  if (!finite || !(scope.x0 < scope.x1) || !(scope.y0 < scope.y1))
    return std::unexpected(scope_statistics_error("投影或选择框无效"));
  // These are the 2x2 minors of the x and y coefficients. Their sum is zero when both screen axes
  // follow the same world direction, which would flatten the picture to a line.
  const float minors = std::fabs(m[0] * m[5] - m[1] * m[4]) + std::fabs(m[0] * m[9] - m[1] * m[8]) +
                       std::fabs(m[4] * m[9] - m[5] * m[8]);
  if (minors == 0.0f) return std::unexpected(scope_statistics_error("投影退化，不能确定选择范围"));
  return {};
}

std::expected<bool, session::SessionError> scope_contains_point_slice(
    const SelectionScope& scope, std::span<const geometry::Point3f> points) {
  if (auto valid = validate_scope(scope); !valid)
    return std::unexpected(std::move(valid.error()));
  if (points.empty()) return std::unexpected(scope_statistics_error("缺少可确定范围的几何点"));
  const auto& m = scope.view_projection;
  bool inside = true;
  for (const auto& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      return std::unexpected(scope_statistics_error("几何坐标无效"));
    const float w = ((p.x * m[3] + p.y * m[7]) + p.z * m[11]) + m[15];
    if (!std::isfinite(w) || w <= 0.0f)
      return std::unexpected(scope_statistics_error("范围几何跨越相机平面"));
    const float r = 1.0f / w;
    const float px = r * (((p.x * m[0] + p.y * m[4]) + p.z * m[8]) + m[12]);
    const float py = r * (((p.x * m[1] + p.y * m[5]) + p.z * m[9]) + m[13]);
    if (!std::isfinite(px) || !std::isfinite(py))
      return std::unexpected(scope_statistics_error("投影坐标溢出"));
    // Edges count as inside. The loop goes on after an outside point so that a bad later point
    // still gives an error instead of false.
    if (!(scope.x0 <= px && px <= scope.x1 && scope.y0 <= py && py <= scope.y1)) inside = false;
  }
  return inside;
}

std::expected<bool, session::SessionError> scope_contains_points(const SelectionScope& scope,
                                                        std::vector<geometry::Point3f> points) {
  const std::vector<geometry::Point3f> owned = std::move(points);
  return scope_contains_point_slice(scope, owned);
}

}  // namespace ov::views
