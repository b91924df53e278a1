// The selection scope of the stone schedule: a rectangle dragged over a view together with that
// view's projection, and the check that a scope can be used at all. The scoped stone schedule,
// the scoped metal mass and the exchange source's containment test all take scopes through it.
#pragma once

#include <array>
#include <expected>
#include <span>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-session/progress.hpp"
#include "ov-session/session_error.hpp"
#include "ov-geometry/point.hpp"
#include "ov-geometry/transform.hpp"
#include "ov-scene/gem_library.hpp"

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

// What testing one object against a scope found.
struct ScopeCoverage {
  bool has_geometry = false;  // the object, or something below it, had points to test
  bool all_inside = true;     // every tested point lay inside (true when nothing was tested)

  bool operator==(const ScopeCoverage&) const = default;
};

// The points widened from f32 to f64, same order.
std::vector<geometry::Point3d> points_to_f64(std::span<const geometry::Point3f> points);

namespace stone_scope {

// Success when the scope can be used. Errors, each "范围统计失败：" + text, in this order:
//   "投影或选择框无效"             a matrix element or bound not finite, x0 >= x1 or y0 >= y1;
//   "投影退化，不能确定选择范围"   |m0·m5 − m1·m4| + |m0·m9 − m1·m8| + |m4·m9 − m5·m8| (the
//                                 2×2 minors of the x and y columns, in f32) is exactly zero.
// A sum that is not a number (an f32 overflow) passes.
std::expected<void, session::SessionError> validate_scope(const SelectionScope& scope);

// The deepest level either walk below accepts; the top-level object is depth 0.
inline constexpr std::uint32_t kScopeMaxDepth = 128;

// Whether `object`, placed by `transform` (row vectors), lies wholly inside the scope. Curves and
// Facets test their stored points, Surfaces their control net (collect_scope_surface_nets),
// Groups every member (hidden ones too), Axes contribute nothing, and references the object
// their chain in `library` (null: none mounted) places, with depth + 1. Sets the stage
// "正在核对范围几何" first (a cancellation comes back as "操作已取消"). Errors, each
// "范围统计失败：" + text: "引用或对象层次超过范围容量" (depth above 128), "块对象暂不支持确定完整
// 范围", "范围宝石缺少资料库", the reference chain's own text, "宝石放置矩阵无效" (a resolved
// matrix not finite or whose last column is not (0, 0, 0, 1)), and the point test's.
std::expected<ScopeCoverage, session::SessionError> object_in_scope(
    const SelectionScope& scope, const jcd::JcdObject& object, const scene::GemLibrary* library,
    const geometry::Mat4& transform, std::uint32_t depth, const session::ProgressHandle& progress);

// Reduces a decoded copy of a document object to the gems inside the scope; true when anything
// remains selected. Gem-marked (or marked by `inherited_mark`) Surfaces and references count
// when wholly inside; a marked Facet keeps only its connected stones wholly inside, renumbering
// the kept vertices in their old order (unchanged when none is inside); a Group hides each shown
// member that keeps nothing (state 2, or 0xFF9F for a member stored with the subtractor marker
// or an empty group), considering only the base of a subtype-4 group whose subtractors are not
// shown. Unmarked geometry and Axes answer false. Sets the stages "正在筛选范围宝石" and
// "正在筛选独立宝石壳". Errors, each "范围统计失败：" + text: "对象层次超过范围容量" (depth above
// 128), "此标记对象不支持完整宝石范围判断" (a marked Curve or Block), "对象没有可统计几何", and
// those of object_in_scope and of the component split.
std::expected<bool, session::SessionError> select_scope_stones(
    const SelectionScope& scope, jcd::JcdObject& object, const scene::GemLibrary* library,
    bool inherited_mark, const session::ProgressHandle& progress, std::uint32_t depth);

}  // namespace stone_scope

// object_in_scope with the identity placement at depth 0: whether the object lies wholly inside;
// "范围统计失败：对象没有可统计几何" when it has nothing to test.
std::expected<bool, session::SessionError> object_wholly_in_scope(const SelectionScope& scope,
                                                         const jcd::JcdObject& object,
                                                         const scene::GemLibrary* library,
                                                         const session::ProgressHandle& progress);
}  // namespace ov::app
