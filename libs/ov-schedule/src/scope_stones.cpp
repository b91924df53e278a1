/*
 * Decides which stones of an object tree lie wholly inside a selection scope. The read-only walk,
 * object_in_scope, carries a placement matrix down through groups and references and reports two
 * flags: geometry was found, and it is inside. object_wholly_in_scope starts that walk at identity
 * and turns "no geometry" into an error. select_scope_stones edits the tree in place: it cuts
 * marked meshes down to their inside components and hides group members that keep nothing. Errors
 * pass straight up, and edits made before an error stay in the tree.
 */
#include "ov-schedule/scope_stones.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

#include "ov-api/group_state.hpp"
#include "ov-schedule/metal_mass/scoped.hpp"
#include "ov-schedule/failure.hpp"
#include "ov-schedule/gem_geometry.hpp"
#include "ov-schedule/gem_mesh.hpp"
#include "ov-schedule/object_walk.hpp"
#include "ov-views/selection_scope.hpp"
#include "ov-scene/reference_chain.hpp"

namespace ov::schedule {

namespace stone_scope {

namespace {

using geometry::Mat4;
using geometry::Point3f;

std::unexpected<session::SessionError> scope_error(std::string_view text) {
  return std::unexpected(views::scope_statistics_error(text));
}

// The stored points placed by `t` (row vectors), each computed in f64 and stored as f32.
std::vector<Point3f> placed_points(std::span<const jcd::JcdPoint> points, const Mat4& t) {
  std::vector<Point3f> out;
  out.reserve(points.size());
  for (const jcd::JcdPoint& p : points) {
    const double x = p.x, y = p.y, z = p.z;
    // The w column (t[3], t[7], t[11], t[15]) is not read, so the result is right for affine
    // matrices only. Identity with t[12] = 10 moves (1, 2, 3) to (11, 2, 3).
    out.push_back({static_cast<float>(x * t[0] + y * t[4] + z * t[8] + t[12]),
                   static_cast<float>(x * t[1] + y * t[5] + z * t[9] + t[13]),
                   static_cast<float>(x * t[2] + y * t[6] + z * t[10] + t[14])});
  }
  return out;
}

SurfaceNetDescriptor surface_net_of(const jcd::Surface& s) {
  // The values are matched by position and the flags alternate column and row, so two swapped
  // entries would still compile.
  return {{s.column_start_flag, s.row_start_flag, s.column_end_flag, s.row_end_flag,
           s.column_closed, s.row_closed},
          s.columns,
          s.rows,
          s.column_subdivision,
          s.row_subdivision};
}

bool placement_is_affine(const Mat4& m) {
  // The finite test covers the entries the last line does not compare, such as a NaN in the
  // translation.
  for (std::size_t i = 0; i < 16; ++i)
    if (!std::isfinite(m[i])) return false;
  return m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f;
}

// The state word of a member that keeps nothing: hidden (2), or hidden with the subtractor
// marker (0xFF9F) when it carried the marker or is an empty group; the layer half stays.
std::uint32_t hidden_state_word(const jcd::JcdObject& member) {
  const std::uint32_t word = member.header().state;
  // Read as signed, a low half with bit 15 set is negative: 0xFF9F is -97. State 0x00010001 on a
  // non-empty member becomes 0x00010002, while 0x0001FF9F comes back unchanged.
  const auto low = static_cast<std::int16_t>(word & 0xFFFFu);
  const auto* group = std::get_if<jcd::Group>(&member.kind);
  const bool marker = low < 0 || (group != nullptr && group->members.empty());
  return (word & 0xFFFF0000u) | (marker ? 0xFF9Fu : 2u);
}

// Keeps the connected stones of a marked mesh that lie wholly inside the scope.
std::expected<bool, session::SessionError> select_mesh_stones(const views::SelectionScope& scope, jcd::Facet& facet,
                                                     const session::ProgressHandle& progress) {
  const std::uint64_t vertex_count = facet.points.size();
  // The signed sizes are viewed as unsigned without a copy, so a size of -1 reaches the split as
  // 4294967295.
  const std::span<const std::uint32_t> sizes(
      reinterpret_cast<const std::uint32_t*>(facet.polygon_sizes.data()),
      facet.polygon_sizes.size());
  auto components =
      stone_schedule::split_mesh_components(vertex_count, sizes, facet.polygon_indices, &progress);
  if (!components) return std::unexpected(std::move(components.error()));
  std::vector<std::uint8_t> selected(vertex_count, 0);
  bool any = false;
  std::vector<Point3f> points;
  for (const stone_schedule::MeshComponent& component : *components) {
    if (auto stage = progress.set_stage("正在筛选独立宝石壳"); !stage)
      return std::unexpected(std::move(stage.error()));
    if (auto valid = views::validate_scope(scope); !valid)
      return std::unexpected(std::move(valid.error()));
    points.clear();
    points.reserve(component.size());
    for (const std::uint64_t v : component) {
      const jcd::JcdPoint& p = facet.points[v];
      points.push_back({p.x, p.y, p.z});
    }
    auto inside = views::scope_contains_point_slice(scope, points);
    if (!inside) return std::unexpected(std::move(inside.error()));
    // A component that is partly outside is dropped whole; stones are not trimmed at the scope's
    // edge.
    if (!*inside) continue;
    any = true;
    for (const std::uint64_t v : component) selected[v] = 1;
  }
  // The mesh is still untouched here. Hiding it is left to the caller, which writes the state
  // word.
  if (!any) return false;

  // Selected flags 0,1,1,0,1 give remap 0,0,1,0,2. A dropped vertex keeps 0, which is also a real
  // new index, so polygons of dropped components must be skipped before remapping.
  std::vector<std::uint32_t> remap(vertex_count, 0);
  std::vector<jcd::JcdPoint> kept_points;
  std::uint32_t next = 0;
  for (std::uint64_t v = 0; v < vertex_count; ++v) {
    if (!selected[v]) continue;
    remap[v] = next++;
    kept_points.push_back(facet.points[v]);
  }
  std::vector<std::int32_t> kept_sizes;
  std::vector<std::uint32_t> kept_indices;
  std::size_t cursor = 0;
  for (const std::int32_t size : facet.polygon_sizes) {
    // The component split has checked every size and index.
    const auto corners =
        std::span(facet.polygon_indices).subspan(cursor, static_cast<std::size_t>(size));
    // The cursor moves before the skip below, because a dropped polygon still uses up its share of
    // the index list.
    cursor += corners.size();
    // One corner decides for the whole polygon, which relies on the split putting a polygon's
    // corners in one component.
    if (!selected[corners.front()]) continue;
    kept_sizes.push_back(size);
    stone_schedule::append_remapped_indices(remap, corners, kept_indices);
  }
  // The three arrays are replaced together after the loops, which still read the old points, sizes
  // and indices.
  facet.points = std::move(kept_points);
  facet.polygon_sizes = std::move(kept_sizes);
  facet.polygon_indices = std::move(kept_indices);
  return true;
}

}  // namespace

// `transform` takes the object's own coordinates to the space the scope is tested in. `depth`
// grows by one for a group level and for a reference alike, so the cap also ends a library object
// that leads back to itself through a group.
std::expected<views::ScopeCoverage, session::SessionError> object_in_scope(
    const views::SelectionScope& scope, const jcd::JcdObject& object, const scene::GemLibrary* library,
    const geometry::Mat4& transform, std::uint32_t depth, const session::ProgressHandle& progress) {
  if (auto stage = progress.set_stage("正在核对范围几何"); !stage)
    return std::unexpected(std::move(stage.error()));
  if (depth > views::kScopeMaxDepth) return scope_error("引用或对象层次超过范围容量");
  const auto points_inside =
      [&](std::span<const jcd::JcdPoint> points) -> std::expected<views::ScopeCoverage, session::SessionError> {
    if (auto valid = views::validate_scope(scope); !valid)
      return std::unexpected(std::move(valid.error()));
    auto inside = views::scope_contains_points(scope, placed_points(points, transform));
    if (!inside) return std::unexpected(std::move(inside.error()));
    // Curves and meshes count as geometry even with an empty point list; the inside flag is then
    // whatever the scope test says.
    return views::ScopeCoverage{true, *inside};
  };
  if (const auto* curve = std::get_if<jcd::Curve>(&object.kind))
    return points_inside(curve->points);
  if (const auto* facet = std::get_if<jcd::Facet>(&object.kind))
    return points_inside(facet->points);
  if (const auto* surface = std::get_if<jcd::Surface>(&object.kind)) {
    // Surface control points go in unplaced, since the net check receives `transform` itself.
    // Placing them here as well would apply it twice.
    std::vector<Point3f> controls;
    controls.reserve(surface->points.size());
    for (const jcd::JcdPoint& p : surface->points) controls.push_back({p.x, p.y, p.z});
    auto inside = collect_scope_surface_nets(scope, controls, controls.size(),
                                             surface_net_of(*surface), transform);
    if (!inside) return std::unexpected(std::move(inside.error()));
    return views::ScopeCoverage{true, *inside};
  }
  // One block anywhere below a group fails the whole query, because errors are not folded into the
  // coverage.
  if (std::holds_alternative<jcd::Block>(object.kind))
    return scope_error("块对象暂不支持确定完整范围");
  if (const auto* group = std::get_if<jcd::Group>(&object.kind)) {
    // {false, true} is the neutral start: an Axis returns the same pair and changes nothing, and
    // an empty group reports no geometry.
    views::ScopeCoverage coverage{false, true};
    for (const jcd::JcdObject& member : group->members) {
      auto inner = object_in_scope(scope, member, library, transform, depth + 1, progress);
      if (!inner) return inner;
      coverage.has_geometry = coverage.has_geometry || inner->has_geometry;
      // The loop goes on after a member is found outside, so a later member that cannot be judged
      // still raises its error.
      coverage.all_inside = coverage.all_inside && inner->all_inside;
    }
    return coverage;
  }
  if (const auto* ref = std::get_if<jcd::Ref>(&object.kind)) {
    if (library == nullptr) return scope_error("范围宝石缺少资料库");
    auto resolved = scene::resolve_reference_chain(*library, static_cast<std::int32_t>(ref->target),
                                                   scene::matrix_of(ref->transform));
    if (!resolved) return scope_error(resolved.error());
    // A product of affine matrices is affine, so testing each chain keeps the w column at (0, 0,
    // 0, 1) all the way down, given an affine starting transform.
    if (!placement_is_affine(resolved->transform)) return scope_error("宝石放置矩阵无效");
    // The target is placed by its chain first, then by whatever placed this reference.
    const Mat4 placed = geometry::transform::mat4_mul(resolved->transform, transform);
    return object_in_scope(scope, resolved->slot->object, library, placed, depth + 1, progress);
  }
  return views::ScopeCoverage{false, true};  // Axis
}

// Returns whether anything in `object` is kept. The function does not hide `object` itself on
// false; the group loop does that for members, and the outermost caller must act on the result for
// the root.
std::expected<bool, session::SessionError> select_scope_stones(
    const views::SelectionScope& scope, jcd::JcdObject& object, const scene::GemLibrary* library,
    bool inherited_mark, const session::ProgressHandle& progress, std::uint32_t depth) {
  if (depth > views::kScopeMaxDepth) return scope_error("对象层次超过范围容量");
  if (auto stage = progress.set_stage("正在筛选范围宝石"); !stage)
    return std::unexpected(std::move(stage.error()));
  // The mark is inherited, so a marked group makes stones of its unmarked descendants.
  const bool marked = inherited_mark || stone_schedule::stone_marked(object);

  if (std::holds_alternative<jcd::Curve>(object.kind) ||
      std::holds_alternative<jcd::Block>(object.kind)) {
    if (marked) return scope_error("此标记对象不支持完整宝石范围判断");
    return false;
  }
  // A marked surface is kept or dropped as a whole, unlike a mesh, which can lose single
  // components.
  if (std::holds_alternative<jcd::Surface>(object.kind)) {
    if (!marked) return false;
    return object_wholly_in_scope(scope, object, library, progress);
  }
  if (auto* facet = std::get_if<jcd::Facet>(&object.kind)) {
    if (!marked) return false;
    return select_mesh_stones(scope, *facet, progress);
  }
  if (auto* group = std::get_if<jcd::Group>(&object.kind)) {
    // When a subtractive group does not show its subtractors, member 0 alone is considered.
    const bool base_only =
        api::group_subtype(*group) == api::kSubtractiveSubtype && !api::subtractors_shown(object);
    // Member states are read before any member is changed.
    std::vector<std::optional<std::int32_t>> states;
    states.reserve(group->members.size());
    for (std::size_t i = 0; i < group->members.size(); ++i)
      states.push_back(api::group_member_state(object, i));
    bool any = false;
    for (std::size_t i = 0; i < group->members.size(); ++i) {
      // Members with no state, or a state other than 0 or 1, keep their state word and do not
      // count as kept. If member 0 of a base-only group is skipped here, the group keeps nothing.
      if (!states[i] || (*states[i] != 0 && *states[i] != 1)) continue;
      // Leaving the loop, rather than hiding the rest, keeps the state words of the subtractors as
      // they were.
      if (base_only && i > 0) break;
      jcd::JcdObject& member = group->members[i];
      auto kept = select_scope_stones(scope, member, library, marked, progress, depth + 1);
      if (!kept) return kept;
      if (*kept)
        any = true;
      else
        member.header().state = hidden_state_word(member);
    }
    return any;
  }
  // References are tested without looking at the mark, so an unmarked reference is kept when its
  // target lies inside.
  if (std::holds_alternative<jcd::Ref>(object.kind))
    return object_wholly_in_scope(scope, object, library, progress);
  return false;  // Axis
}

}  // namespace stone_scope

std::expected<bool, session::SessionError> object_wholly_in_scope(const views::SelectionScope& scope,
                                                         const jcd::JcdObject& object,
                                                         const scene::GemLibrary* library,
                                                         const session::ProgressHandle& progress) {
  auto coverage =
      stone_scope::object_in_scope(scope, object, library, geometry::Mat4::identity(), 0, progress);
  if (!coverage) return std::unexpected(std::move(coverage.error()));
  // Without this test an Axis or an empty group would pass as wholly inside, because its coverage
  // is {false, true}.
  if (!coverage->has_geometry) return std::unexpected(views::scope_statistics_error("对象没有可统计几何"));
  return coverage->all_inside;
}

}  // namespace ov::schedule
