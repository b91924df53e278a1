// A selection scope (a rectangle on a view's projection) and whether geometry lies wholly inside
// it: every point projected through the scope's view and projection and compared with its
// rectangle, bounds included.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "ov-geometry/point.hpp"
#include "ov-session/session_error.hpp"

namespace ov::views {

// Prefix of the errors of the selection scope tests.
inline constexpr std::string_view kScopeErrorPrefix = "范围统计失败：";
// "范围统计失败：" followed by the text.
session::SessionError scope_statistics_error(std::string_view text);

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

// What testing one object against a scope found.
struct ScopeCoverage {
  bool has_geometry = false;  // the object, or something below it, had points to test
  bool all_inside = true;     // every tested point lay inside (true when nothing was tested)

  bool operator==(const ScopeCoverage&) const = default;
};

// Success when the scope can be used. Errors, each "范围统计失败：" + text, in this order:
//   "投影或选择框无效"             a matrix element or bound not finite, x0 >= x1 or y0 >= y1;
//   "投影退化，不能确定选择范围"   |m0·m5 − m1·m4| + |m0·m9 − m1·m8| + |m4·m9 − m5·m8| (the
//                                 2×2 minors of the x and y columns, in f32) is exactly zero.
// A sum that is not a number (an f32 overflow) passes.
std::expected<void, session::SessionError> validate_scope(const SelectionScope& scope);

// The deepest level either walk below accepts; the top-level object is depth 0.
inline constexpr std::uint32_t kScopeMaxDepth = 128;


// True when every point projects inside the rectangle, false when one does not. All
// arithmetic is f32: w = ((x·m3 + y·m7) + z·m11) + m15, px = (1/w)·(((x·m0 + y·m4) + z·m8) + m12)
// and likewise py with m1, m5, m9, m13. An outside point does not end the test: a later point
// can still fail it. Errors, each "范围统计失败：" + text: the scope's own (validate_scope),
// "缺少可确定范围的几何点" (no points), "几何坐标无效" (a coordinate not finite),
// "范围几何跨越相机平面" (w not finite or w <= 0), "投影坐标溢出" (px or py not finite).
std::expected<bool, session::SessionError> scope_contains_point_slice(
    const SelectionScope& scope, std::span<const geometry::Point3f> points);

// The same test on points handed over; the list is released on every path.
std::expected<bool, session::SessionError> scope_contains_points(const SelectionScope& scope,
                                                        std::vector<geometry::Point3f> points);

}  // namespace ov::views
