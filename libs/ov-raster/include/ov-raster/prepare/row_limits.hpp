// Render-tree row limits: inside an intersection or a difference an operand only matters on the
// rows its partners can reach, so the last row of every prepared object is lowered to what its
// place in the tree allows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ov-raster/prepare/prepared_object.hpp"
#include "ov-raster/snapshot/snapshot_view.hpp"

namespace ov::raster {

// Per render-tree node, the position just past its subtree in the preorder list; nothing when a
// container's children run past the end of the list.
std::optional<std::vector<std::uint64_t>> render_subtree_ends(const SnapshotView& view);

// The row limit of every object from the extent of every object (one entry each): node extents
// bottom-up (an intersection the smallest of its children, a difference its first child, any
// other container the largest, a leaf its object's extent or the largest i32), then limits
// top-down (a container passes its limit to its children and, unless it is a difference, limits
// a child container to that child's extent). A root's own extent never applies.
std::vector<std::int32_t> tree_object_limits(const SnapshotView& view,
                                             std::span<const std::uint64_t> subtree_ends,
                                             std::span<const std::int32_t> extents);

// The last row of a surface object closed in both directions, from its padded control grid;
// nothing for any other object or a payload that fails its checks.
std::optional<std::int32_t> closed_surface_last_row(const SnapshotView& view,
                                                    const ObjectRecord& record);

// Lowers the last row of every prepared object whose source lies in the snapshot to the limit of
// its object. A snapshot without a tree, or with a malformed one, changes nothing.
void apply_tree_row_limits(const SnapshotView& view, std::vector<PreparedObject>& objects);

// The pieces' last rows lowered by the limits of their objects (pieces with a source outside the
// snapshot are left alone).
void lower_last_rows(std::vector<PreparedObject>& objects, std::span<const std::int32_t> limits);

}  // namespace ov::raster
