/*
 * Lowers the last row of prepared objects using the render tree, so that rows which an enclosing
 * combination cannot reach are not kept. Nodes are stored parent first, with each subtree
 * contiguous. apply_tree_row_limits finds where subtrees end, gathers a last row per object,
 * passes these up the tree and then passes limits back down. Last rows are only ever lowered, and
 * a malformed tree leaves them untouched.
 */
#include "ov-raster/prepare/row_limits.hpp"

#include <algorithm>

#include "ov-geometry/surface_sampling.hpp"
#include "ov-raster/prepare/block_prepare.hpp"
#include "ov-raster/prepare/row_bounds.hpp"
#include "ov-raster/prepare/surface_object.hpp"

namespace ov::raster {

// Gives, for each node, the index just after its subtree. Going backwards means the children's
// ends are known before their parent needs them: a container at 0 with leaves at 1 and 2 gets ends
// 3, 2, 3. Returns nothing if a child would lie past the list.
std::optional<std::vector<std::uint64_t>> render_subtree_ends(const SnapshotView& view) {
  const std::uint64_t count = view.node_count;
  std::vector<std::uint64_t> ends(count, 0);
  for (std::uint64_t k = count; k-- > 0;) {
    const RenderNode node = view.node(k);
    std::uint64_t p = k + 1;
    if (node.kind == RenderNode::kContainer) {
      for (std::uint32_t c = 0; c < node.child_count; ++c) {
        if (p >= count) return std::nullopt;
        p = ends[p];
      }
    }
    ends[k] = p;
  }
  return ends;
}

// Two passes: the first works out from the children how far down each node reaches, the second
// hands limits from parents to children. If a union root holds an intersection of objects ending
// at rows 50 and 80, the intersection's value is 50 and both objects get the limit 50. The ends
// must come from render_subtree_ends on the same view.
std::vector<std::int32_t> tree_object_limits(const SnapshotView& view,
                                             std::span<const std::uint64_t> ends,
                                             std::span<const std::int32_t> extents) {
  const std::uint64_t count = view.node_count;
  const std::uint64_t objects = extents.size();
  std::vector<std::int32_t> value(count, INT32_MAX);
  for (std::uint64_t k = count; k-- > 0;) {
    const RenderNode node = view.node(k);
    if (node.kind != RenderNode::kContainer) {
      value[k] = node.object_index >= 0 && std::uint64_t(node.object_index) < objects
                     ? extents[std::uint64_t(node.object_index)]
                     : INT32_MAX;
      continue;
    }
    if (node.child_count == 0) {
      // An empty container reaches no row, so it adds nothing to a union and empties an
      // intersection.
      value[k] = INT32_MIN;
      continue;
    }
    std::int32_t v = node.mode == RenderNode::kIntersection ? INT32_MAX : INT32_MIN;
    std::uint64_t p = k + 1;
    for (std::uint32_t c = 0; c < node.child_count; ++c) {
      if (node.mode == RenderNode::kIntersection) {
        v = std::min(v, value[p]);
      } else if (node.mode == RenderNode::kDifference) {
        // Subtracting can only remove from the first child, so its reach bounds the result and the
        // later children are ignored.
        if (c == 0) v = value[p];
      } else {
        v = std::max(v, value[p]);
      }
      p = ends[p];
    }
    value[k] = v;
  }
  std::vector<std::int32_t> limit(count, INT32_MAX);
  std::vector<std::int32_t> object_limit(objects, INT32_MAX);
  for (std::uint64_t k = 0; k < count; ++k) {
    const RenderNode node = view.node(k);
    if (node.kind == RenderNode::kContainer) {
      std::uint64_t p = k + 1;
      for (std::uint32_t c = 0; c < node.child_count; ++c) {
        limit[p] = limit[k];
        // Only container children are tightened by their own value. Beneath a difference, children
        // just inherit the limit, since a subtracted part's reach says nothing about the rows
        // needed.
        if (node.mode != RenderNode::kDifference && view.node(p).kind == RenderNode::kContainer) {
          limit[p] = std::min(value[p], limit[k]);
        }
        p = ends[p];
      }
    } else if (node.object_index >= 0 && std::uint64_t(node.object_index) < objects) {
      auto& o = object_limit[std::uint64_t(node.object_index)];
      // An object named by several leaves ends up with the smallest of their limits.
      o = std::min(o, limit[k]);
    }
  }
  return object_limit;
}

std::optional<std::int32_t> closed_surface_last_row(const SnapshotView& view,
                                                    const ObjectRecord& record) {
  if (record.kind != kSurfaceKind || record.payload_length == 0) return std::nullopt;
  const auto head = read_surface_head(object_payload(view, record));
  // Applies only to surfaces closed in both directions; for the rest the caller keeps the bound
  // from the prepared records.
  if (!head || head->rows_closed == 0 || head->columns_closed == 0) return std::nullopt;
  const auto padded =
      geometry::surface_sampling::padded_grid(surface_padding_plan(*head), head->controls);
  return minus_one(points_last_row(object_screen_matrix(view, record), padded));
}

void lower_last_rows(std::vector<PreparedObject>& objects, std::span<const std::int32_t> limits) {
  for (PreparedObject& o : objects) {
    if (o.source_index >= 0 && std::uint64_t(o.source_index) < limits.size()) {
      o.last_row = std::min(o.last_row, limits[std::uint64_t(o.source_index)]);
    }
  }
}

void apply_tree_row_limits(const SnapshotView& view, std::vector<PreparedObject>& objects) {
  if (view.node_count == 0) return;
  const auto ends = render_subtree_ends(view);
  if (!ends) return;
  // INT32_MIN marks objects without a bound, and the maximum is taken because several prepared
  // records may share one source object.
  std::vector<std::int32_t> bound(view.object_count, INT32_MIN);
  for (const PreparedObject& o : objects) {
    if (o.source_index >= 0 && std::uint64_t(o.source_index) < bound.size()) {
      auto& b = bound[std::uint64_t(o.source_index)];
      b = std::max(b, o.last_row);
    }
  }
  for (std::uint64_t i = 0; i < bound.size(); ++i) {
    if (bound[i] == INT32_MIN) {
      // An object with no prepared bound must not restrict others: left at INT32_MIN it would pull
      // a whole intersection down to no rows.
      bound[i] = INT32_MAX;
      continue;
    }
    const ObjectRecord record = read_object_record(view.object_record(i));
    if (const auto surface = closed_surface_last_row(view, record)) {
      bound[i] = *surface;
    } else if (record.kind == kBlockKind) {
      if (const auto block = block_last_row(view, record)) bound[i] = *block;
    }
  }
  lower_last_rows(objects, tree_object_limits(view, *ends, bound));
}

}  // namespace ov::raster
