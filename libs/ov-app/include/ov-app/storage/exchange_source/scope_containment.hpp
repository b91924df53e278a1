// Whether geometry lies wholly inside a selection scope: every point projected through the
// scope's view and projection and compared with its rectangle, bounds included.
#pragma once

#include <expected>
#include <span>
#include <vector>

#include "ov-session/session_error.hpp"
#include "ov-app/stone_scope.hpp"
#include "ov-geometry/point.hpp"

namespace ov::app::exchange_source {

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

}  // namespace ov::app::exchange_source
