/*
 * Estimates the metal mass of the objects lying wholly inside a selection scope. The document is
 * snapshotted, its object list expanded into a clone with non-metal hidden, and the clone turned
 * into a scene whose preorder render tree is split into routes, one per positive or independent
 * root. Each route is tested against the scope and then kept whole or dropped, not clipped. The
 * tree and category counts are rewritten in place in the same SceneRootLists, so routing has to
 * run before the raster estimate that reads them. Geometry whose extent cannot be established ends
 * the estimate with an error rather than lowering the mass.
 */
#include "ov-schedule/metal_mass/scoped.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "metal_mass/expansion.hpp"
#include "ov-api/group_state.hpp"
#include "ov-schedule/failure.hpp"
#include "ov-views/selection_scope.hpp"
#include "ov-geometry/surface_sampling.hpp"
#include "ov-raster/snapshot/snapshot_build.hpp"
#include "ov-scene/render_tree.hpp"
#include "ov-scene/scope_geometry.hpp"

namespace ov::schedule {

using geometry::Mat4;
using geometry::Point3f;
namespace {

using scene::RenderNode;
using Range = std::pair<std::uint64_t, std::uint64_t>;

std::unexpected<session::SessionError> routing_error(std::string_view text) {
  return std::unexpected(session::SessionError::command(fmt::format("范围估重失败：{}", text)));
}

std::unexpected<session::SessionError> command(std::string text) {
  return std::unexpected(session::SessionError::command(std::move(text)));
}

// Every point of `points` inside the scope, each widened to the eight corners of its box of
// half-size e; the first error ends the test, an outside corner does not.
std::expected<bool, session::SessionError> boxes_inside(const views::SelectionScope& scope,
                                               std::span<const Point3f> points, float e) {
  // Checked up front so that a malformed scope is reported as such even when the point list is
  // empty.
  if (auto valid = views::validate_scope(scope); !valid)
    return std::unexpected(valid.error());
  if (points.empty()) return std::unexpected(views::scope_statistics_error("缺少可确定范围的几何点"));
  bool inside = true;
  std::array<Point3f, 8> corners;
  for (const Point3f& p : points) {
    // The bits of k pick the sign per axis: k = 5 (binary 101) gives +e in x, -e in y and +e in z.
    for (std::size_t k = 0; k < 8; ++k)
      corners[k] = {(k & 1) ? p.x + e : p.x - e, (k & 2) ? p.y + e : p.y - e,
                    (k & 4) ? p.z + e : p.z - e};
    auto r = views::scope_contains_point_slice(scope, corners);
    if (!r) return r;
    // No early return on an outside point: a later point may still raise an error, and that must
    // win over a plain false.
    inside = inside && *r;
  }
  return inside;
}

// Applies a row-vector transform: t[0..2], t[4..6] and t[8..10] are the images of the axes and
// t[12..14] is the translation. The fourth component of each row is ignored, so the transform has
// to be affine.
Point3f place(const Mat4& t, const Point3f& p) {
  return {p.x * t[0] + p.y * t[4] + p.z * t[8] + t[12],
          p.x * t[1] + p.y * t[5] + p.z * t[9] + t[13],
          p.x * t[2] + p.y * t[6] + p.z * t[10] + t[14]};
}

}  // namespace

// Columns run along v and rows along u. The flags alternate column, row: start at 0 and 1, end at
// 2 and 3, closed at 4 and 5. collect_scope_surface_nets reads them by these positions, so both
// must change together.
SurfaceNetDescriptor surface_net_of(const scene::SurfaceGridRecord& g) {
  return {{g.v_start, g.u_start, g.v_end, g.u_end, g.v_closed, g.u_closed},
          g.v_count,
          g.u_count,
          static_cast<std::int32_t>(g.v_subdivisions),
          static_cast<std::int32_t>(g.u_subdivisions)};
}

// Tests the padded control net, not sampled surface points. Each padded point is moved by the
// placement and widened by a rounding margin before the scope test, so a net touching the scope's
// boundary tends to count as outside.
std::expected<bool, session::SessionError> collect_scope_surface_nets(
    const views::SelectionScope& scope, std::span<const geometry::Point3f> controls,
    std::uint64_t control_count, const SurfaceNetDescriptor& net, const geometry::Mat4& placement) {
  const auto& f = net.flags;
  if (net.columns < 2 || net.columns > 1024 || net.rows < 2 || net.rows > 1024 ||
      control_count != std::uint64_t{net.columns} * net.rows || controls.size() < control_count)
    return std::unexpected(views::scope_statistics_error("曲面控制网无效"));
  // Padding adds one column before the net when it is closed or its start flag is 0, and after it
  // two when closed or one when the end flag is 0. Four open columns with both flags 0 become 4 +
  // 1 + 1 = 6; closed, they become 4 + 1 + 2 = 7.
  const std::uint64_t padded_columns = std::uint64_t{net.columns} +
                                       ((f[0] == 0 || f[4] != 0) ? 1 : 0) +
                                       (f[4] != 0   ? 2
                                        : f[2] == 0 ? 1
                                                    : 0);
  const std::uint64_t padded_rows = std::uint64_t{net.rows} + ((f[1] == 0 || f[5] != 0) ? 1 : 0) +
                                    (f[5] != 0   ? 2
                                     : f[3] == 0 ? 1
                                                 : 0);
  // Checked after padding, so a two-column net can pass: open with both flags 0 it reaches 4, but
  // with both flags set it stays at 2 and is refused.
  if (padded_columns < 4 || padded_rows < 4)
    return std::unexpected(views::scope_statistics_error("有效曲面控制网超出范围容量"));
  geometry::SurfacePlan plan;
  plan.rows = net.rows;
  plan.columns = net.columns;
  // Subdivision counts are signed and may be zero or negative, so they are raised to 1 before the
  // conversion to unsigned, where a negative value would turn into a huge step count.
  plan.row_steps = static_cast<std::uint64_t>(std::max(1, net.row_subdivisions));
  plan.column_steps = static_cast<std::uint64_t>(std::max(1, net.column_subdivisions));
  plan.column_start_flag = f[0];
  plan.row_start_flag = f[1];
  plan.column_end_flag = f[2];
  plan.row_end_flag = f[3];
  plan.column_closed = f[4];
  plan.row_closed = f[5];
  plan.padded_columns = padded_columns;
  plan.padded_rows = padded_rows;
  auto padded = geometry::surface_sampling::try_padded_grid(plan, controls.first(control_count));
  if (!padded) return std::unexpected(views::scope_statistics_error("有效曲面控制网分配失败"));
  // The margin scales with the largest placed coordinate, since float rounding grows with
  // magnitude. It starts at 1 to keep a floor of 2^-16 near the origin; a largest coordinate of
  // 256 gives 256 / 65536, about 0.0039. NaN is skipped here and left for the scope test to deal
  // with.
  float largest = 1;
  for (Point3f& p : *padded) {
    p = place(placement, p);
    for (const float v : {p.x, p.y, p.z})
      if (!std::isnan(v)) largest = std::max(largest, std::fabs(v));
  }
  return boxes_inside(scope, *padded, largest * 0x1p-16f);
}

// Returns the index one past the subtree of `node`. Nodes are stored in preorder, so each child
// starts where the previous one ended: a container at 5 with two leaves visits 6 and 7 and returns
// 8. The depth limit bounds the recursion, and the range check catches child counts that run past
// the end of the tree.
std::expected<std::uint64_t, session::SessionError> scope_subtree_end(const scene::SceneRootLists& roots,
                                                             std::uint64_t node,
                                                             std::uint32_t depth) {
  const auto& tree = roots.render_tree;
  if (node >= tree.size()) return routing_error("布尔树越界");
  if (depth > kScopeMaxTreeDepth) return routing_error("布尔树层次过深");
  std::uint64_t next = node + 1;
  for (std::uint32_t k = 0; k < tree[node].child_count; ++k) {
    auto end = scope_subtree_end(roots, next, depth + 1);
    if (!end) return end;
    next = *end;
  }
  return next;
}

// Half-open [first, end) ranges of the direct children, in order. With a leaf at 1 and a container
// at 2 holding leaves 3 and 4, node 0 yields {1, 2} and {2, 5}. A leaf with no children yields an
// empty list, not an error.
std::expected<std::vector<Range>, session::SessionError> scope_child_ranges(
    const scene::SceneRootLists& roots, std::uint64_t node) {
  if (node >= roots.render_tree.size()) return routing_error("布尔树越界");
  std::vector<Range> ranges;
  std::uint64_t next = node + 1;
  for (std::uint32_t k = 0; k < roots.render_tree[node].child_count; ++k) {
    auto end = scope_subtree_end(roots, next, 1);
    if (!end) return std::unexpected(end.error());
    ranges.emplace_back(next, *end);
    next = *end;
  }
  return ranges;
}

// Confirms that the node really has the role its position implies. route_shape relies on this
// before it treats the children as positives or subtractors, because a mismatch would assign
// objects to the wrong category.
std::expected<void, session::SessionError> expect_route_node(std::span<const RenderNode> nodes,
                                                    std::uint64_t index, std::uint32_t mode,
                                                    std::uint32_t child_count) {
  if (index >= nodes.size()) return routing_error("缺少原始路由节点");
  const RenderNode& n = nodes[index];
  if (n.kind != RenderNode::kContainer || n.mode != mode || n.child_count != child_count)
    return routing_error("原始全局布尔路由不符合可验证结构");
  return {};
}

// Tells whether all the positive material below `node` is inside the scope. Containers combine
// their children recursively; a leaf checks its cap triangles first and then its surface net or
// placed points. An error means that containment could not be decided, which differs from false.
std::expected<bool, session::SessionError> scope_object_routes(const scene::SceneRootLists& roots,
                                                      std::uint64_t node,
                                                      const views::SelectionScope& scope,
                                                      const core::CancelFlag* cancel,
                                                      std::uint32_t depth) {
  if (core::is_cancelled(cancel)) return command("估重已取消");
  if (depth > kScopeMaxTreeDepth) return routing_error("正物体层次过深");
  if (node >= roots.render_tree.size()) return routing_error("布尔树越界");
  const RenderNode& n = roots.render_tree[node];
  if (n.kind != RenderNode::kLeaf) {
    auto children = scope_child_ranges(roots, node);
    if (!children) return std::unexpected(children.error());
    if (children->empty()) return routing_error("空布尔物体");
    // A difference only removes material from its first child, so the later children may reach
    // outside the scope without the result doing so. Other modes need every child inside.
    const std::size_t tested = n.mode == RenderNode::kDifference ? 1 : children->size();
    bool inside = true;
    for (std::size_t i = 0; i < tested; ++i) {
      auto r = scope_object_routes(roots, (*children)[i].first, scope, cancel, depth + 1);
      if (!r) return r;
      // The remaining children are still visited after one is outside, so that unsupported
      // geometry in them is reported whatever the order of the children.
      inside = inside && *r;
    }
    return inside;
  }
  if (n.object_index < 0 || static_cast<std::uint64_t>(n.object_index) >= roots.objects.size())
    return routing_error("正物体索引无效");
  const auto index = static_cast<std::uint64_t>(n.object_index);
  auto caps = scene::scene_block_caps(roots, index);
  if (!caps) return command(caps.error());
  // Caps are geometry of their own beside the object's surface, so they have to be inside as well.
  // An absent or empty cap list skips the test, because a point test needs points to decide on.
  if (*caps && !(*caps)->empty()) {
    std::vector<Point3f> points;
    points.reserve(3 * (*caps)->size());
    for (const auto& t : **caps) points.insert(points.end(), {t.a, t.b, t.c});
    auto r = views::scope_contains_points(scope, std::move(points));
    if (!r) return r;
    if (!*r) return false;
  }
  const scene::SceneObject& object = roots.objects[index];
  if (object.kind == jcd::Surface::kTypeId && object.surface_source) {
    // The net where the scene places it: a Block part's controls lie before its placement.
    std::vector<Point3f> placed;
    // Since the points are placed here, the net is passed on with an identity matrix; handing over
    // the real placement too would move them twice.
    placed.reserve(object.surface_source->control_points.size());
    for (const Point3f& p : object.surface_source->control_points)
      placed.push_back(raster::place_surface_point(*object.surface_source, p));
    return collect_scope_surface_nets(scope, placed, placed.size(), surface_net_of(object.grid),
                                      Mat4::identity());
  }
  // Facets, and surfaces without a source net, are judged by their placed points. Any other kind
  // is refused rather than guessed, since its points are not known to bound it.
  if (object.kind == jcd::Surface::kTypeId || object.kind == jcd::Facet::kTypeId)
    return views::scope_contains_point_slice(scope, object.placed_points);
  return routing_error("此对象类型不能证明完整范围");
}

namespace {

// The routes of a render tree, as its shape says.
struct RouteShape {
  // Preorder ranges of the roots to test: positives are subject to the global subtractors,
  // independents are not.
  std::vector<Range> positive;
  std::vector<Range> independent;
  std::optional<std::uint64_t> positive_union;  // the union node above the positive routes
  std::optional<std::uint64_t> difference;      // the difference node above it
  // Meaningful only while `difference` is set; {0, 0} is the empty range.
  Range subtractors{0, 0};
};

// Recovers the layout from the category counts p, g and i and verifies each node on the way. Take
// p = 2, g = 1, i = 1, all leaves: node 0 is the root union, 1 the difference, 2 the positive
// union over 3 and 4, 5 the subtractor union over 6, and 7 the independent. That yields
// subtractors {5, 7} and independent {7, 8}.
std::expected<RouteShape, session::SessionError> route_shape(const scene::SceneRootLists& roots) {
  const auto& nodes = roots.render_tree;
  const auto [p, g, i] = roots.category_counts;
  auto top = scope_child_ranges(roots, 0);
  if (!top) return std::unexpected(top.error());
  const auto w = static_cast<std::uint32_t>(top->size());
  if (auto ok = expect_route_node(nodes, 0, RenderNode::kUnion, w); !ok)
    return std::unexpected(ok.error());
  RouteShape shape;
  // Without positives there is nothing to subtract from, so whatever g is, the root holds the
  // independents alone.
  if (p == 0) {
    if (w != i) return routing_error("独立正根数量不一致");
    shape.independent = *top;
    return shape;
  }
  // With only positives the root union itself holds them, so neither positive_union nor difference
  // is set, and the rebuild must attach the kept routes directly to the root.
  if (i == 0 && g == 0) {
    if (w != p) return routing_error("正根数量不一致");
    shape.positive = *top;
    return shape;
  }
  // In the mixed layout the first child carries all positives, below the difference if there is
  // one, and the remaining i children are the independents.
  if (w != i + 1)
    return routing_error(g == 0 ? "独立物体路由数量不一致" : "全局减体路由数量不一致");
  shape.independent.assign(top->begin() + 1, top->end());
  std::uint64_t positive_union = (*top)[0].first;
  if (g > 0) {
    shape.difference = positive_union;
    if (auto ok = expect_route_node(nodes, positive_union, RenderNode::kDifference, 2); !ok)
      return std::unexpected(ok.error());
    auto parts = scope_child_ranges(roots, positive_union);
    if (!parts) return std::unexpected(parts.error());
    positive_union = (*parts)[0].first;
    shape.subtractors = (*parts)[1];
    if (auto ok = expect_route_node(nodes, shape.subtractors.first, RenderNode::kUnion,
                                    static_cast<std::uint32_t>(g));
        !ok)
      return std::unexpected(ok.error());
  }
  if (auto ok = expect_route_node(nodes, positive_union, RenderNode::kUnion,
                                  static_cast<std::uint32_t>(p));
      !ok)
    return std::unexpected(ok.error());
  shape.positive_union = positive_union;
  auto positive = scope_child_ranges(roots, positive_union);
  if (!positive) return std::unexpected(positive.error());
  shape.positive = std::move(*positive);
  return shape;
}

}  // namespace

// Reduces `roots` to the routes inside the scope and returns how many were kept. On 0 the scene is
// left untouched, so the caller must not estimate it. After an error from the rewrite or the final
// validation, `roots` may already be changed and should be discarded.
std::expected<std::uint64_t, session::SessionError> route_scope_boolean_tree(
    scene::SceneRootLists& roots, const views::SelectionScope& scope, const core::CancelFlag* cancel) {
  if (core::is_cancelled(cancel)) return command("估重已取消");
  if (auto valid = views::validate_scope(scope); !valid)
    return std::unexpected(valid.error());
  if (!raster::scene_is_estimable(roots)) return routing_error("原场景有无法解析的几何");
  if (auto valid = scene::validate_render_tree(roots); !valid) return command(valid.error());
  auto shape = route_shape(roots);
  if (!shape) return std::unexpected(shape.error());

  std::vector<Range> kept_positive;
  std::vector<Range> kept_independent;
  for (const auto* list : {&shape->positive, &shape->independent}) {
    for (const Range& route : *list) {
      auto inside = scope_object_routes(roots, route.first, scope, cancel, 0);
      if (!inside) return std::unexpected(inside.error());
      if (*inside) (list == &shape->positive ? kept_positive : kept_independent).push_back(route);
    }
  }
  const std::uint64_t kept = kept_positive.size() + kept_independent.size();
  if (kept == 0) return 0;

  const auto& nodes = roots.render_tree;
  std::vector<RenderNode> tree{nodes[0]};
  // The root is copied for its kind and mode, then its children are counted again as they are
  // attached.
  tree[0].child_count = 0;
  auto append = [&](const Range& r) {
    tree.insert(tree.end(), nodes.begin() + static_cast<std::ptrdiff_t>(r.first),
                nodes.begin() + static_cast<std::ptrdiff_t>(r.second));
  };
  if (!kept_positive.empty()) {
    // The difference node keeps its child count of 2, because the positive union and the
    // subtractor union both follow it. In the example at route_shape, keeping only leaf 4 and the
    // independent gives root(2), difference(2), union(1), 4, union(1), 6, 7.
    if (shape->difference) tree.push_back(nodes[*shape->difference]);
    if (shape->positive_union) {
      RenderNode u = nodes[*shape->positive_union];
      u.child_count = static_cast<std::uint32_t>(kept_positive.size());
      tree.push_back(u);
      ++tree[0].child_count;
    } else {
      tree[0].child_count += static_cast<std::uint32_t>(kept_positive.size());
    }
    for (const Range& r : kept_positive) append(r);
    // Subtractors are copied whole, without a scope test, since a cutter reaching in from outside
    // still removes metal from a kept object. Preorder needs them after all the positives.
    if (shape->difference) append(shape->subtractors);
  }
  for (const Range& r : kept_independent) {
    ++tree[0].child_count;
    append(r);
  }
  // Read before the counts are overwritten below. Subtractors leave the tree together with the
  // last positive, so their count drops to 0 in that case.
  const std::uint64_t g = roots.category_counts[1];
  if (auto ok = scene::scope_render_tree(roots, std::move(tree)); !ok) return command(ok.error());
  roots.category_counts = {kept_positive.size(), kept_positive.empty() ? 0 : g,
                           kept_independent.size()};
  if (auto valid = scene::validate_render_tree(roots); !valid) return command(valid.error());
  return kept;
}

std::expected<bool, session::SessionError> expand_scoped_mass_objects(std::uint64_t& visits,
                                                             jcd::JcdObject& object,
                                                             std::int32_t state, bool in_cutter,
                                                             std::uint32_t depth,
                                                             const core::CancelFlag* cancel) {
  return metal_mass::expand_objects(visits, object, state, in_cutter, depth, cancel, true);
}

// The scope picks whole objects, so the mass covers the kept routes in full. A document without
// objects, a clone without shown metal and a scope holding no route each give a default result,
// not an error.
std::expected<ScopedMassResult, session::SessionError> estimate_scoped_metal_mass(
    const session::DocumentEntry& entry, const views::SelectionScope& scope, const core::CancelFlag* cancel,
    const MassEnvironment& env) {
  if (auto valid = views::validate_scope(scope); !valid)
    return std::unexpected(valid.error());
  if (auto ok = metal_mass::check_cancel(cancel); !ok) return std::unexpected(ok.error());
  const auto snapshot = metal_mass::mass_snapshot(entry, cancel, env);
  if (!snapshot) return std::unexpected(snapshot.error());
  const auto& objects = snapshot->document->objects;
  if (!objects) return ScopedMassResult{};
  const auto clone = metal_mass::expand_clone(*objects, snapshot->layer_state, cancel, true);
  if (!clone) return std::unexpected(clone.error());
  if (!*clone) return ScopedMassResult{};

  MassExpansionTotals totals;
  // Collects every root on a shown layer without asking the scope, so a failure in an object
  // outside it ends the estimate too.
  for (const jcd::JcdEntry& e : **clone) {
    if (!mass_layer_shown(snapshot->layer_state, e.object.header().state)) continue;
    const auto c = api::classify_root(e.object);
    if (!c) return command(c.error().display());
    if (auto ok = collect_mass_geometry(totals, e.object, session::jcd_object_state(e.object),
                                        *c == api::RootClass::kCutter, false, false,
                                        snapshot->gem_library.get(), 0, cancel);
        !ok)
      return std::unexpected(ok.error());
  }
  scene::SceneRootLists roots = metal_mass::clone_scene(**clone, *snapshot);
  auto routes = route_scope_boolean_tree(roots, scope, cancel);
  if (!routes) return std::unexpected(routes.error());
  if (*routes == 0) return ScopedMassResult{};
  auto estimate = raster::estimate_scene_metal_mass(roots, cancel, env.raster);
  if (!estimate) return command(std::move(estimate.error()));
  return ScopedMassResult{*estimate, *routes};
}

}  // namespace ov::schedule
