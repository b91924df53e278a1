// The metal inside a selection scope. Nothing is clipped: the unit kept or dropped is a route,
// one top-level operand of the scene's render tree (a positive root, which the global
// subtractors cut, or an independent root). A route counts only when the whole of it lies inside
// the rectangle, and then with every global subtractor applied in full.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ov-schedule/metal_mass.hpp"
#include "ov-schedule/scope_stones.hpp"
#include "ov-scene/scene_root_lists.hpp"

namespace ov::schedule {

inline constexpr std::uint32_t kScopeMaxTreeDepth = 128;

// The estimate of the routes kept, or none with 0 routes.
struct ScopedMassResult {
  std::optional<MetalMassEstimate> estimate;
  std::uint64_t routes = 0;
};

// How a surface's control net is padded: flags f0 to f5 are the column start, row start, column
// end, row end, column closed and row closed words.
struct SurfaceNetDescriptor {
  std::array<std::uint32_t, 6> flags{};
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::int32_t column_subdivisions = 0;
  std::int32_t row_subdivisions = 0;
};

// The descriptor of a scene object's grid (rows are the grid's u direction).
SurfaceNetDescriptor surface_net_of(const scene::SurfaceGridRecord& grid);

// Whether the padded control net, moved by `placement`, lies wholly inside: every point's box of
// half-size e = max(1, largest |coordinate|) x 2^-16 must have all eight corners inside.
// Errors "范围统计失败：" + "曲面控制网无效", "有效曲面控制网超出范围容量" (padded below 4 x 4),
// "有效曲面控制网分配失败", or the point test's own.
std::expected<bool, session::SessionError> collect_scope_surface_nets(
    const views::SelectionScope& scope, std::span<const geometry::Point3f> controls,
    std::uint64_t control_count, const SurfaceNetDescriptor& net, const geometry::Mat4& placement);

// The index one past the subtree of `node`. Errors "范围估重失败：布尔树越界" and
// "范围估重失败：布尔树层次过深" (more than 128 levels below `node`, counted from `depth`).
std::expected<std::uint64_t, session::SessionError> scope_subtree_end(const scene::SceneRootLists& roots,
                                                             std::uint64_t node,
                                                             std::uint32_t depth);

// The node range [first, end) of each child of `node`.
std::expected<std::vector<std::pair<std::uint64_t, std::uint64_t>>, session::SessionError>
scope_child_ranges(const scene::SceneRootLists& roots, std::uint64_t node);

// Node `index` must be a container of `mode` with `child_count` children: "缺少原始路由节点" when
// it lies beyond the stream, "原始全局布尔路由不符合可验证结构" otherwise (wrapped).
std::expected<void, session::SessionError> expect_route_node(std::span<const scene::RenderNode> nodes,
                                                    std::uint64_t index, std::uint32_t mode,
                                                    std::uint32_t child_count);

// Whether the subtree at `node` lies wholly inside: containers by their children (a difference
// by its first child only), leaves by their Block caps and then their control net (Surfaces) or
// placed points (Facets).
std::expected<bool, session::SessionError> scope_object_routes(const scene::SceneRootLists& roots,
                                                      std::uint64_t node,
                                                      const views::SelectionScope& scope,
                                                      const core::CancelFlag* cancel,
                                                      std::uint32_t depth);

// Checks the tree's shape against the root counts, keeps the routes wholly inside, rebuilds the
// tree from them (the global subtractors whole) and restricts the scene to it. The number of
// routes kept; with none the scene is left as it was.
std::expected<std::uint64_t, session::SessionError> route_scope_boolean_tree(scene::SceneRootLists& roots,
                                                                    const views::SelectionScope& scope,
                                                                    const core::CancelFlag* cancel);

// expand_mass_objects for a scoped estimate: global cutters stay shown, and a Group hidden for
// metal may not hold one ("标记宝石组含全局切刀，不能安全筛选范围估重").
std::expected<bool, session::SessionError> expand_scoped_mass_objects(std::uint64_t& visits,
                                                             jcd::JcdObject& object,
                                                             std::int32_t state, bool in_cutter,
                                                             std::uint32_t depth,
                                                             const core::CancelFlag* cancel);

// The metal of the routes of the document that lie wholly inside `scope`.
std::expected<ScopedMassResult, session::SessionError> estimate_scoped_metal_mass(
    const session::DocumentEntry& entry, const views::SelectionScope& scope, const core::CancelFlag* cancel,
    const MassEnvironment& environment = {});

}  // namespace ov::schedule
