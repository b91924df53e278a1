/*
 * Finds objects that cannot touch the image because they lie wholly left or right of it. It works
 * on the direct children of a union root: each child's leaf objects are gathered, their points
 * projected and the column range compared with the image width. A child is dropped as a whole or
 * not at all, and any doubt keeps it. The mask holds one byte per object, 1 for keep and 0 for
 * skip.
 */
#include "ov-raster/prepare/root_cull.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ov-geometry/surface_sampling.hpp"
#include "ov-raster/prepare/facet_prepare.hpp"
#include "ov-raster/prepare/row_bounds.hpp"
#include "ov-raster/prepare/surface_object.hpp"

namespace ov::raster {
namespace {

constexpr float kColumnLimit = 100000.0f;

// Starts as an empty range, so the first point sets both ends. A child with only empty meshes
// leaves hi at minus infinity and is therefore culled.
struct ColumnRange {
  float lo = INFINITY;
  float hi = -INFINITY;
  bool cullable = true;
};

// Widens the range by the object's projected columns, or clears cullable when they cannot be
// bounded: an unsupported kind, unreadable data, or a projected x that is not finite or beyond
// kColumnLimit.
void add_object(const SnapshotView& view, std::uint64_t index, ColumnRange& range) {
  const ObjectRecord record = read_object_record(view.object_record(index));
  std::vector<Point3f> points;
  if (record.kind == kFacetKind && record.payload_length == 0) {
    return;  // a mesh without points has no columns: it never keeps its child
  }
  if (record.kind == kFacetKind) {
    auto facet = facet_payload_points(view, record);
    if (!facet) {
      range.cullable = false;
      return;
    }
    points = std::move(*facet);
  } else if (record.kind == kSurfaceKind && record.payload_length != 0) {
    const auto head = read_surface_head(object_payload(view, record));
    if (!head) {
      range.cullable = false;
      return;
    }
    points = geometry::surface_sampling::padded_grid(surface_padding_plan(*head), head->controls);
  } else {
    range.cullable = false;
    return;
  }
  const Mat4 object_view = object_view_matrix(view, record);
  if (object_view[3] != 0) {
    range.cullable = false;
    return;
  }
  const Mat4 to_screen = geometry::transform::mat4_mul(object_view, view.projection_matrix());
  for (const Point3f& p : points) {
    const float x = project_point(to_screen, p).x;
    if (!std::isfinite(x) || std::fabs(x) > kColumnLimit) {
      range.cullable = false;
      return;
    }
    range.lo = std::min(range.lo, x);
    range.hi = std::max(range.hi, x);
  }
}

}  // namespace

std::vector<std::uint8_t> root_cull_mask(const SnapshotView& view) {
  std::vector<std::uint8_t> mask(view.object_count, 1);
  const std::uint64_t count = view.node_count;
  const std::uint64_t root = view.root();
  if (root >= count) return mask;
  const RenderNode root_node = view.node(root);
  // Only under a union can one child be left out without changing what the others show; for other
  // roots the mask stays all ones.
  if (root_node.kind != RenderNode::kContainer || root_node.mode != RenderNode::kUnion) {
    return mask;
  }
  const Mat4 v = view.view_matrix();
  const Mat4 p = view.projection_matrix();
  if (v[3] != 0 || p[3] != 0 || p[7] != 0 || p[11] != 0) return mask;
  if (std::getenv("OV_KELVO_DISABLE_ROOT_CULL") != nullptr) return mask;

  const float width = static_cast<float>(view.width());
  std::uint64_t at = root + 1;
  std::vector<std::uint64_t> leaves;
  for (std::uint32_t child = 0; child < root_node.child_count; ++child) {
    leaves.clear();
    // Counts the nodes of this child still to be read from the depth-first list. A container with
    // two leaves takes it from 1 to 2, then 1, then 0, which leaves `at` on the next child.
    std::uint64_t pending = 1;
    while (pending > 0) {
      // A tree that ends early or names an invalid object gives a fresh mask of ones, discarding
      // any culling already marked.
      if (at >= count) return std::vector<std::uint8_t>(view.object_count, 1);
      const RenderNode node = view.node(at++);
      --pending;
      if (node.kind == RenderNode::kContainer) {
        pending += node.child_count;
      } else {
        if (node.object_index < 0 || std::uint64_t(node.object_index) >= view.object_count) {
          return std::vector<std::uint8_t>(view.object_count, 1);
        }
        leaves.push_back(std::uint64_t(node.object_index));
      }
    }
    ColumnRange range;
    for (std::uint64_t leaf : leaves) {
      add_object(view, leaf, range);
      if (!range.cullable) break;
    }
    // Two columns of slack are left on each side: at width 800 a child goes only if it ends before
    // -2 or starts after 802.
    if (range.cullable && (range.hi < -2.0f || range.lo > width + 2.0f)) {
      for (std::uint64_t leaf : leaves) mask[leaf] = 0;
    }
  }
  return mask;
}

}  // namespace ov::raster
