// The selection scope of the stone schedule: a rectangle dragged over a view together with that
// view's projection, and the check that a scope can be used at all. The scoped stone schedule,
// the scoped metal mass and the exchange source's containment test all take scopes through it.
#pragma once

#include <array>
#include <expected>
#include <span>
#include <vector>

#include "ov-app/session_error.hpp"
#include "ov-geometry/point.hpp"

namespace ov::app {

// A view's combined view and projection matrix and a rectangle in its projected coordinates.
// Points are row vectors: (x, y, z) projects to (cx / cw, cy / cw) with
// cx = x·m[0] + y·m[4] + z·m[8] + m[12], cy = x·m[1] + y·m[5] + z·m[9] + m[13] and
// cw = x·m[3] + y·m[7] + z·m[11] + m[15]; the rectangle's bounds are inclusive.
struct SelectionScope {
  std::array<float, 16> view_projection{};  // row by row: element (r, c) at 4r + c
  float x0 = 0;                             // left
  float y0 = 0;                             // lower
  float x1 = 0;                             // right
  float y1 = 0;                             // upper

  bool operator==(const SelectionScope&) const = default;
};

// The points widened from f32 to f64, same order.
std::vector<geometry::Point3d> points_to_f64(std::span<const geometry::Point3f> points);

namespace stone_scope {

// Success when the scope can be used. Errors, each "范围统计失败：" + text, in this order:
//   "投影或选择框无效"             a matrix element or bound not finite, x0 >= x1 or y0 >= y1;
//   "投影退化，不能确定选择范围"   |m0·m5 − m1·m4| + |m0·m9 − m1·m8| + |m4·m9 − m5·m8| (the
//                                 2×2 minors of the x and y columns, in f32) is exactly zero.
// A sum that is not a number (an f32 overflow) passes.
std::expected<void, SessionError> validate_scope(const SelectionScope& scope);

}  // namespace stone_scope
}  // namespace ov::app
