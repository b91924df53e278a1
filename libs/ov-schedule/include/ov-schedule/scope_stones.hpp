// The stone schedule's walks over a selection scope: whether an object lies wholly inside it,
// and marking the stones that do.
#pragma once

#include <expected>
#include <span>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-session/progress.hpp"
#include "ov-session/session_error.hpp"
#include "ov-geometry/point.hpp"
#include "ov-views/selection_scope.hpp"
#include "ov-geometry/transform.hpp"
#include "ov-scene/gem_library.hpp"

namespace ov::schedule {

namespace stone_scope {

// Whether `object`, placed by `transform` (row vectors), lies wholly inside the scope. Curves and
// Facets test their stored points, Surfaces their control net (collect_scope_surface_nets),
// Groups every member (hidden ones too), Axes contribute nothing, and references the object
// their chain in `library` (null: none mounted) places, with depth + 1. Sets the stage
// "正在核对范围几何" first (a cancellation comes back as "操作已取消"). Errors, each
// "范围统计失败：" + text: "引用或对象层次超过范围容量" (depth above 128), "块对象暂不支持确定完整
// 范围", "范围宝石缺少资料库", the reference chain's own text, "宝石放置矩阵无效" (a resolved
// matrix not finite or whose last column is not (0, 0, 0, 1)), and the point test's.
std::expected<views::ScopeCoverage, session::SessionError> object_in_scope(
    const views::SelectionScope& scope, const jcd::JcdObject& object, const scene::GemLibrary* library,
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
    const views::SelectionScope& scope, jcd::JcdObject& object, const scene::GemLibrary* library,
    bool inherited_mark, const session::ProgressHandle& progress, std::uint32_t depth);

}  // namespace stone_scope

// object_in_scope with the identity placement at depth 0: whether the object lies wholly inside;
// "范围统计失败：对象没有可统计几何" when it has nothing to test.
std::expected<bool, session::SessionError> object_wholly_in_scope(const views::SelectionScope& scope,
                                                         const jcd::JcdObject& object,
                                                         const scene::GemLibrary* library,
                                                         const session::ProgressHandle& progress);
}  // namespace ov::schedule
