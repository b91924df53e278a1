// The render tree evaluated per pixel on depth intervals: along the view ray through a pixel each
// snapshot object is a list of intervals built from its depth spans, containers unite, intersect
// or subtract their children's lists, and the front of the first interval of the root's result
// is the visible surface. Holds the once-per-snapshot checks, the grouping of prepared objects by
// source, the per-row working state and the renderer's per-row driver.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ov-raster/csg/csg.hpp"
#include "ov-raster/material.hpp"
#include "ov-raster/prepare/prepared_object.hpp"
#include "ov-raster/render/row_spans.hpp"
#include "ov-raster/snapshot/snapshot_view.hpp"

namespace ov::raster {

// Node container modes as the evaluation reads them.
inline constexpr std::uint32_t kModeEmpty = 0;
inline constexpr std::uint32_t kModePassThrough = 1;
inline constexpr std::uint32_t kModeUnion = 2;
inline constexpr std::uint32_t kModeIntersection = 3;
inline constexpr std::uint32_t kModeDifference = 4;

// Levels below a node that the evaluation follows (it recurses once per level).
inline constexpr std::uint32_t kMaxTreeLevels = 1024;

// The size of every node's subtree (itself included), for a tree stored in preorder. Empty for a
// snapshot without a tree. Refusals (also reported, see report_tree_refusal): "tree_root out of
// range", "malformed preorder stream", "subtree overruns tree", an overflowing size (no
// message), and "render tree nested too deeply" for a node more than kMaxTreeLevels levels
// below the first node.
std::expected<std::vector<std::uint64_t>, std::string> tree_subtree_sizes(const SnapshotView& view);

// One list per snapshot object: the indices of the prepared objects stamped with it, in order.
// Prepared objects with a negative or too large source index are in no list.
std::vector<std::vector<std::uint32_t>> group_prepared_by_source(
    const SnapshotView& view, std::span<const PreparedObject> prepared);

// The largest preparation estimate over the snapshot's objects; 0 without objects.
std::uint64_t max_object_prepare_bytes(const SnapshotView& view);

// The per-row working state of the evaluation, reset at the start of every row; its storage is
// kept from row to row.
struct TreeRowScratch {
  std::vector<std::int32_t> object_first;
  std::vector<std::int32_t> object_end;
  std::vector<std::int32_t> node_first;
  std::vector<std::int32_t> node_end;
  std::vector<std::vector<std::uint32_t>> children;
  // Per node: its children (after a difference's first) are sorted by their first column, so
  // the evaluation stops at the first child that starts right of the column.
  std::vector<std::uint8_t> sorted_by_first;
  std::vector<float> running_depth;               // per span of the row
  std::vector<std::uint32_t> active_slot;         // per span: its place in `active`
  std::vector<std::vector<std::uint32_t>> enter;  // per column 0..width
  std::vector<std::vector<std::uint32_t>> leave;  // per column 0..width
  std::vector<std::vector<std::uint32_t>> cover;  // per column, spans ordered by source
  std::vector<std::uint32_t> active;
  std::vector<CrossingList> pool;
  std::vector<RowHit> hits;  // the row's layers to shade, in shading order

  TreeRowScratch(std::uint64_t object_count, std::uint64_t node_count, std::uint32_t width);
  void reset(std::span<const RowSpan> spans);
  // Moves the sweep to column `column`: drops the spans of its leave list from the active list,
  // adds those of its enter list, and steps the running depth of every active span.
  void advance_to_column(std::size_t column, std::span<const RowSpan> spans);
  CrossingList take_list();
  void give_back(CrossingList&& list);
};

// What stays the same for every row of a render.
struct TreeRenderInputs {
  std::uint64_t object_count = 0;
  std::span<const RenderNode> nodes;
  std::uint32_t root = 0;
  std::span<const std::uint64_t> subtree_sizes;
  std::span<const std::vector<std::uint32_t>> source_groups;
  std::span<const PreparedObject> prepared;
  std::span<const PreparedMaterial> materials;
  std::span<const texture::TextureView> textures;
  std::uint32_t width = 0;
  std::uint32_t shading_mode = 1;
  bool depth_test = false;
  bool pixel_diagnostics = false;
};

// One row's spans and each prepared object's range [begin, end) in them.
struct RowSpanRanges {
  std::span<const std::uint32_t> begin;
  std::span<const std::uint32_t> end;
};

// Pairs crossings sorted nearest first by winding into `out`: a crossing opens an interval
// whatever its facing, the following facings are summed and the one bringing the sum to 0
// closes it. A crossing that never closes is dropped with everything after it; a facing of 0
// is passed on alone.
void pair_crossings_by_winding(const CrossingList& sorted, CrossingList& out);

// The crossings of node `node` at column `column` of the row: see the interval operations of
// csg.hpp. Clears `ok` on a refusal. `cover` is the column's cover list when the row's spans are
// ordered by source.
CrossingList evaluate_tree_spans(const TreeRenderInputs& in, TreeRowScratch& scratch,
                                 std::span<const RowSpan> spans, RowSpanRanges ranges,
                                 const std::vector<std::uint32_t>* cover, std::uint32_t node,
                                 std::int32_t column, std::int32_t row, bool& ok);

// Finds, depth-tests and shades the visible surfaces of row `row` into `rgb` (the rows of the
// buffer from `origin_row`), keeping the depths in `depth`. False when the row is refused; the
// pixels already shaded stay.
bool render_tree_row(const TreeRenderInputs& in, const ShadingContext& context, RowSpanLists& lists,
                     RowSpanRanges ranges, TreeRowScratch& scratch, std::int32_t row,
                     std::int32_t origin_row, std::span<float> depth, std::span<std::uint8_t> rgb);

}  // namespace ov::raster
