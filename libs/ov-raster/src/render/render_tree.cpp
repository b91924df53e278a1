/*
 * Turns a tree of union, intersection and difference nodes into visible depths and colours, one
 * pixel row at a time. The tree arrives as a flat preorder array; tree_subtree_sizes validates it
 * and yields the sizes by which a row finds each node's children. render_tree_row prepares column
 * ranges and span buckets, then walks the columns left to right: it steps the span depths,
 * evaluates the tree into a nearest-first crossing list, and picks the layers to shade.
 * TreeRowScratch carries the state between these steps, so it must be reset before a row and
 * advanced one column at a time. Crossing lists circulate through its pool.
 */
#include "ov-raster/render/render_tree.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "ov-core/stop.hpp"
#include "ov-raster/debug_switches.hpp"
#include "ov-raster/prepare/object_prepare.hpp"
#include "ov-raster/render/diagnostics.hpp"

namespace ov::raster {
namespace {

// An empty message still refuses, but nothing is reported; the overflow checks in
// tree_subtree_sizes use this.
std::unexpected<std::string> refuse(std::string message) {
  if (!message.empty()) report_tree_refusal(message);
  return std::unexpected(std::move(message));
}

// The range is half-open. An untouched range, first INT32_MAX and end INT32_MIN, contains no
// column, so empty nodes need no separate flag.
bool within(std::int32_t first, std::int32_t end, std::int32_t c) { return first <= c && c < end; }

// Stable order of crossings by depth, nearest first.
void sort_nearest_first(CrossingList& list) {
  // Greater depth means nearer, which matches the test against the depth buffer in
  // render_tree_row. Crossings of equal depth keep the order in which they were gathered.
  std::stable_sort(list.begin(), list.end(), [](const DepthCrossing& a, const DepthCrossing& b) {
    return a.depth > b.depth;
  });
}

}  // namespace

// Reduces a depth-sorted list to the outer boundaries of each closed run of windings. Facings +1,
// +1, -1, -1 sum to 1, 2, 1, 0, so just the first and fourth crossings survive and the overlap
// inside vanishes. A run may open with either sign. The output is cleared first, so it must not be
// the input list.
void pair_crossings_by_winding(const CrossingList& sorted, CrossingList& out) {
  out.clear();
  std::size_t i = 0;
  while (i < sorted.size()) {
    // With no run open, a zero facing stands alone and is emitted unpaired, so the output length
    // can be odd. Inside a run it leaves the sum unchanged and is dropped.
    if (sorted[i].facing == 0) {
      out.push_back(sorted[i]);
      ++i;
      continue;
    }
    std::int32_t sum = sorted[i].facing;
    std::size_t j = i + 1;
    while (j < sorted.size()) {
      sum += sorted[j].facing;
      if (sum == 0) break;
      ++j;
    }
    if (j >= sorted.size()) return;  // never closed: it and everything after it are dropped
    out.push_back(sorted[i]);
    out.push_back(sorted[j]);
    i = j + 1;
  }
}

namespace {

std::string fixed9(float v) { return fmt::format("{:.9f}", v); }
std::string fixed6(float v) { return fmt::format("{:.6f}", v); }

}  // namespace

// Returns for each node the size of its subtree, itself included. Child counts 2, 1, 0, 0 give
// sizes 4, 2, 1, 1: node 0 finds its first child at 1, skips that child's 2 nodes and finds the
// second at 3. An empty tree succeeds with an empty vector, before the root is looked at.
std::expected<std::vector<std::uint64_t>, std::string> tree_subtree_sizes(
    const SnapshotView& view) {
  const std::uint64_t count = view.node_count;
  if (count == 0) return std::vector<std::uint64_t>{};
  if (view.root() >= count) return refuse("tree_root out of range");
  std::vector<std::uint64_t> size(count, 1);
  // Runs backwards because children come after their parent in preorder, so size[j] is final by
  // the time a parent reads it.
  for (std::uint64_t n = count; n-- > 0;) {
    const RenderNode node = view.node(n);
    std::uint64_t j = n + 1;
    std::uint64_t s = 1;
    for (std::uint32_t k = 0; k < node.child_count; ++k) {
      if (j >= count) return refuse("malformed preorder stream");
      // Tested before the additions, since unsigned sums would wrap silently.
      if (s > std::numeric_limits<std::uint64_t>::max() - size[j] ||
          j > std::numeric_limits<std::uint64_t>::max() - size[j])
        return refuse("");
      s += size[j];
      j += size[j];
    }
    if (j > count) return refuse("subtree overruns tree");
    size[n] = s;
  }
  // The evaluation recurses once per level; a deeper tree would overflow a render thread's
  // stack, so it is refused like a malformed one.
  std::vector<std::uint32_t> level(count, 0);
  // Runs forwards, the opposite of the size pass: a parent's level must be final before its
  // children take it plus one. Nodes that no parent claims stay at level 0.
  for (std::uint64_t n = 0; n < count; ++n) {
    const RenderNode node = view.node(n);
    std::uint64_t j = n + 1;
    for (std::uint32_t k = 0; k < node.child_count && j < count; ++k) {
      level[j] = level[n] + 1;
      if (level[j] > kMaxTreeLevels) return refuse("render tree nested too deeply");
      j += size[j];
    }
  }
  return size;
}

// Entry s of the result lists, in ascending order, the prepared objects made from source object s.
// Indices out of range are left out here; render_tree_row refuses the row when it meets one.
std::vector<std::vector<std::uint32_t>> group_prepared_by_source(
    const SnapshotView& view, std::span<const PreparedObject> prepared) {
  std::vector<std::vector<std::uint32_t>> groups(view.object_count);
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    const std::int32_t s = prepared[i].source_index;
    if (s >= 0 && static_cast<std::uint64_t>(s) < view.object_count)
      groups[static_cast<std::size_t>(s)].push_back(static_cast<std::uint32_t>(i));
  }
  return groups;
}

// Gives the largest single estimate, not the sum over objects, and zero when there are no objects.
std::uint64_t max_object_prepare_bytes(const SnapshotView& view) {
  std::uint64_t best = 0;
  for (std::uint64_t i = 0; i < view.object_count; ++i)
    best = std::max(best,
                    estimate_object_prepare_bytes(view, read_object_record(view.object_record(i))));
  return best;
}

// The first/end pairs start as inverted, empty ranges so that min and max can widen them directly.
// The enter and leave tables have one bucket more than the width because a span reaching the right
// edge leaves at index width.
TreeRowScratch::TreeRowScratch(std::uint64_t object_count, std::uint64_t node_count,
                               std::uint32_t width)
    : object_first(object_count, INT32_MAX),
      object_end(object_count, INT32_MIN),
      node_first(node_count, INT32_MAX),
      node_end(node_count, INT32_MIN),
      children(node_count),
      sorted_by_first(node_count, 0),
      enter(std::size_t{width} + 1),
      leave(std::size_t{width} + 1),
      cover(width) {}

// Must run before each row: build_children and the column buckets append, and the ranges are only
// ever widened. Lists are cleared rather than replaced so their storage can be reused, while the
// per-span arrays follow this row's span count.
void TreeRowScratch::reset(std::span<const RowSpan> spans) {
  std::fill(object_first.begin(), object_first.end(), INT32_MAX);
  std::fill(object_end.begin(), object_end.end(), INT32_MIN);
  std::fill(node_first.begin(), node_first.end(), INT32_MAX);
  std::fill(node_end.begin(), node_end.end(), INT32_MIN);
  for (auto& c : children) c.clear();
  std::fill(sorted_by_first.begin(), sorted_by_first.end(), std::uint8_t{0});
  running_depth.resize(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) running_depth[i] = spans[i].depth_first;
  active_slot.assign(spans.size(), UINT32_MAX);
  for (auto& l : enter) l.clear();
  for (auto& l : leave) l.clear();
  for (auto& l : cover) l.clear();
  active.clear();
}

// Must be called once per column in ascending order, because depths are accumulated step by step.
// Leaving spans go first so that they get no further step; entering spans are added before the
// stepping and so get one in their entry column.
void TreeRowScratch::advance_to_column(std::size_t column, std::span<const RowSpan> spans) {
  for (const std::uint32_t s : leave[column]) {
    const std::uint32_t slot = active_slot[s];
    if (slot == UINT32_MAX) continue;
    // Removal swaps the last active span into the freed slot, which keeps it constant-time. The
    // order of the active list changes, but each depth is stepped independently of the others.
    const std::uint32_t last = active.back();
    active[slot] = last;
    active_slot[last] = slot;
    active.pop_back();
    // Has to come last: when s is itself the last active span, the swap above has just written its
    // slot again.
    active_slot[s] = UINT32_MAX;
  }
  for (const std::uint32_t s : enter[column]) {
    active_slot[s] = static_cast<std::uint32_t>(active.size());
    active.push_back(s);
  }
  for (const std::uint32_t s : active) running_depth[s] += spans[s].depth_step;
}

// The caller owns the returned empty list and should pass it to give_back when done, so that a
// later call can reuse its storage.
CrossingList TreeRowScratch::take_list() {
  if (pool.empty()) return {};
  CrossingList list = std::move(pool.back());
  pool.pop_back();
  list.clear();
  return list;
}

// Contents may be left in place, as take_list clears on the way out.
void TreeRowScratch::give_back(CrossingList&& list) { pool.push_back(std::move(list)); }

namespace {

// Gathers one object's crossings at column c and pairs them by winding. The depths come from
// running_depth, so the scratch must already have been advanced to c.
CrossingList evaluate_leaf(const TreeRenderInputs& in, TreeRowScratch& scratch,
                           std::span<const RowSpan> spans, RowSpanRanges ranges,
                           const std::vector<std::uint32_t>* cover, std::int32_t object,
                           std::int32_t c, std::int32_t row) {
  CrossingList found = scratch.take_list();
  auto add = [&](std::uint32_t s) {
    found.push_back({scratch.running_depth[s], s, spans[s].facing});
  };
  // A cover list holds the spans over this column in ascending source_index, so a binary search
  // finds the object's block. Without one, the ranges of all prepared objects of this source are
  // scanned and tested against the column.
  if (cover != nullptr) {
    const auto lo = std::lower_bound(
        cover->begin(), cover->end(), object,
        [&](std::uint32_t s, std::int32_t o) { return spans[s].source_index < o; });
    for (auto it = lo; it != cover->end() && spans[*it].source_index == object; ++it) add(*it);
  } else {
    for (const std::uint32_t p : in.source_groups[static_cast<std::size_t>(object)])
      for (std::uint32_t s = ranges.begin[p]; s < ranges.end[p]; ++s)
        if (spans[s].covers(c)) add(s);
  }
  // Sorting must precede pairing, since the winding sum depends on depth order.
  sort_nearest_first(found);
  CrossingList paired = scratch.take_list();
  pair_crossings_by_winding(found, paired);
  scratch.give_back(std::move(found));
  if (tree_dump_enabled() && tree_dump_covers(c, row)) {
    std::string line = fmt::format("L {} {} {} {}", c, row, object, paired.size());
    for (const DepthCrossing& x : paired)
      line += fmt::format(" {} {} {} {}", fixed9(x.depth), x.facing,
                          spans[x.span_index].first_column, spans[x.span_index].end_column);
    write_tree_dump_line(line);
    for (const DepthCrossing& x : paired) {
      const RowSpan& s = spans[x.span_index];
      write_tree_dump_line(fmt::format("C {} {} {} {} {} {} {} {} {}", c, row, object,
                                       fixed9(x.depth), fixed9(s.x_min), fixed9(s.depth_a),
                                       fixed9(s.x_max), fixed9(s.depth_b), fixed9(s.depth_step)));
    }
  }
  return paired;
}

}  // namespace

// Evaluates node n at one column and returns a list the caller owns. ok must be true on entry;
// once it turns false the list has no meaning, but it can still go back to the pool. The node
// ranges, children and sort flags must have been set up for the row.
CrossingList evaluate_tree_spans(const TreeRenderInputs& in, TreeRowScratch& scratch,
                                 std::span<const RowSpan> spans, RowSpanRanges ranges,
                                 const std::vector<std::uint32_t>* cover, std::uint32_t n,
                                 std::int32_t c, std::int32_t row, bool& ok) {
  const std::size_t count = in.nodes.size();
  // Prunes the whole subtree outside its column range. Errors inside it, such as an unsupported
  // mode, therefore surface only at columns it reaches.
  if (!within(scratch.node_first[n], scratch.node_end[n], c)) return scratch.take_list();
  const RenderNode& node = in.nodes[n];
  if (node.kind == RenderNode::kLeaf)
    return evaluate_leaf(in, scratch, spans, ranges, cover, node.object_index, c, row);
  const std::vector<std::uint32_t>& kids = scratch.children[n];
  auto eval = [&](std::uint32_t child) {
    return evaluate_tree_spans(in, scratch, spans, ranges, cover, child, c, row, ok);
  };
  auto fail = [&]() {
    ok = false;
    return scratch.take_list();
  };
  switch (node.mode) {
    case kModeEmpty:
      return scratch.take_list();
    case kModePassThrough:
      if (kids.empty()) return scratch.take_list();
      if (kids.size() > 1) {
        report_tree_refusal("mode1 with child_count > 1");
        return fail();
      }
      if (kids[0] >= count) return fail();
      return eval(kids[0]);
    case kModeUnion:
    case kModeIntersection: {
      const bool intersect = node.mode == kModeIntersection;
      CrossingList result = scratch.take_list();
      bool first = true;
      for (const std::uint32_t k : kids) {
        if (k >= count) {
          scratch.give_back(std::move(result));
          return fail();
        }
        // A child absent from this column makes an intersection empty at once, whereas a union
        // merely skips it.
        if (!within(scratch.node_first[k], scratch.node_end[k], c)) {
          if (intersect) {
            result.clear();
            return result;
          }
          // With children sorted by first column, one that starts right of c means the rest do
          // too. At c = 10, ranges [2,5), [4,20), [12,30) are skipped, evaluated and loop-ending
          // in turn. Empty children start at INT32_MAX and so sort to the end.
          if (scratch.sorted_by_first[n] != 0 && scratch.node_first[k] > c) break;
          continue;
        }
        CrossingList child = eval(k);
        if (!ok) {
          scratch.give_back(std::move(child));
          return result;
        }
        // Intersecting with the initial empty list would always give nothing, so the first child
        // becomes the result itself. A union can start from the empty list.
        if (intersect && first) {
          scratch.give_back(std::move(result));
          result = std::move(child);
        } else {
          CrossingList combined = scratch.take_list();
          if (intersect)
            csg::intersect_spans(result, child, combined);
          else
            csg::union_spans(result, child, combined);
          scratch.give_back(std::move(child));
          scratch.give_back(std::move(result));
          result = std::move(combined);
        }
        first = false;
        // Further intersections cannot bring anything back, so the remaining children are not
        // evaluated.
        if (intersect && result.empty()) return result;
      }
      return result;
    }
    // Subtracts the union of children 1 and up from child 0. If child 0 is missing from this
    // column there is nothing to cut, and the others are not evaluated.
    case kModeDifference: {
      if (kids.empty()) return scratch.take_list();
      if (kids[0] >= count) return fail();
      if (!within(scratch.node_first[kids[0]], scratch.node_end[kids[0]], c))
        return scratch.take_list();
      CrossingList a = eval(kids[0]);
      if (!ok) return a;
      CrossingList b = scratch.take_list();
      bool any = false;
      for (std::size_t i = 1; i < kids.size(); ++i) {
        const std::uint32_t k = kids[i];
        if (k >= count) {
          scratch.give_back(std::move(a));
          scratch.give_back(std::move(b));
          return fail();
        }
        if (!within(scratch.node_first[k], scratch.node_end[k], c)) {
          // Valid for the cutters alone: sort_children orders them from index 1 and leaves child 0
          // in place.
          if (scratch.sorted_by_first[n] != 0 && scratch.node_first[k] > c) break;
          continue;
        }
        CrossingList child = eval(k);
        if (!ok) {
          scratch.give_back(std::move(a));
          scratch.give_back(std::move(b));
          return child;
        }
        CrossingList combined = scratch.take_list();
        csg::union_spans(b, child, combined);
        scratch.give_back(std::move(child));
        scratch.give_back(std::move(b));
        b = std::move(combined);
        any = true;
      }
      // No cutter reaches this column, so the first operand is returned unchanged without a
      // subtraction.
      if (!any) {
        scratch.give_back(std::move(b));
        return a;
      }
      CrossingList result = scratch.take_list();
      csg::subtract_spans(a, b, result);
      scratch.give_back(std::move(a));
      scratch.give_back(std::move(b));
      return result;
    }
    default:
      report_tree_refusal("unsupported container mode");
      return fail();
  }
}

namespace {

// Children of every node from the subtree sizes; false when a child lies beyond the list.
bool build_children(const TreeRenderInputs& in, TreeRowScratch& scratch) {
  // Appends to lists that reset has emptied. Adding a child's subtree size to its index gives the
  // next sibling.
  const std::size_t count = in.nodes.size();
  for (std::size_t n = 0; n < count; ++n) {
    std::uint64_t j = n + 1;
    for (std::uint32_t k = 0; k < in.nodes[n].child_count; ++k) {
      if (j >= count) return false;
      scratch.children[n].push_back(static_cast<std::uint32_t>(j));
      j += in.subtree_sizes[j];
    }
  }
  return true;
}

// Needs final node ranges, so it runs after they are folded up the tree. Unions and differences
// are sorted only when shading_mode is nonzero; otherwise they keep tree order and evaluation
// checks each child. Equal starts keep tree order as well.
void sort_children(const TreeRenderInputs& in, TreeRowScratch& scratch) {
  auto by_first = [&](std::uint32_t a, std::uint32_t b) {
    return scratch.node_first[a] < scratch.node_first[b];
  };
  for (std::size_t n = 0; n < in.nodes.size(); ++n) {
    const RenderNode& node = in.nodes[n];
    if (node.kind == RenderNode::kLeaf) continue;
    auto& kids = scratch.children[n];
    const bool material = in.shading_mode != 0;
    if (node.mode == kModeIntersection || (material && node.mode == kModeUnion)) {
      std::stable_sort(kids.begin(), kids.end(), by_first);
      scratch.sorted_by_first[n] = 1;
    } else if (material && node.mode == kModeDifference && kids.size() > 1) {
      // Child 0 is what the others are subtracted from, so it must not move.
      std::stable_sort(kids.begin() + 1, kids.end(), by_first);
      scratch.sorted_by_first[n] = 1;
    }
  }
}

// Must follow advance_to_column, as the dumped depths are those of the current column. The A lines
// list each span covering the pixel, including those the tree removed; the R line holds the
// surviving crossings.
void write_pixel_lines(const TreeRenderInputs& in, const TreeRowScratch& scratch,
                       const RowSpanLists& lists, const CrossingList& result, std::int32_t c,
                       std::int32_t row) {
  const bool dump = tree_dump_enabled() && tree_dump_covers(c, row);
  const bool probe = in.pixel_diagnostics && probe_pixel(c, row);
  if (dump) {
    for (std::uint32_t s = 0; s < lists.spans.size(); ++s) {
      const RowSpan& span = lists.spans[s];
      if (!span.covers(c)) continue;
      std::array<float, 6> ends{};
      // end_vectors may be shorter than the span list; spans beyond it print zeros.
      if (s < lists.end_vectors.size())
        ends = {lists.end_vectors[s][0][0], lists.end_vectors[s][0][1], lists.end_vectors[s][0][2],
                lists.end_vectors[s][1][0], lists.end_vectors[s][1][1], lists.end_vectors[s][1][2]};
      write_tree_dump_line(fmt::format(
          "A {} {} {} {} {} {} {} {} {} {} C {} {} {} {} {} {} X {} {} W {}", c, row, s,
          span.source_index, span.material_index, fixed9(scratch.running_depth[s]),
          fixed9(span.x_min), fixed9(span.depth_a), fixed9(span.x_max), fixed9(span.depth_b),
          fixed6(ends[0]), fixed6(ends[1]), fixed6(ends[2]), fixed6(ends[3]), fixed6(ends[4]),
          fixed6(ends[5]), fixed6(span.x_a), fixed6(span.x_b), span.facing));
    }
    std::string line = fmt::format("R {} {} {}", c, row, result.size());
    for (const DepthCrossing& x : result) {
      const RowSpan& span = lists.spans[x.span_index];
      line += fmt::format(" {} {} {} {}", fixed9(x.depth), x.span_index, span.source_index,
                          span.material_index);
    }
    write_tree_dump_line(line);
  }
  if (probe) {
    for (std::size_t k = 0; k < result.size(); ++k) {
      const DepthCrossing& x = result[k];
      const RowSpan& span = lists.spans[x.span_index];
      write_diagnostic_line(fmt::format(
          "CHAIN ({},{}) [{}] depth={} span={} src={} mat={} col={} xl={} xr={}\n", c, row, k,
          shortest_float(x.depth), x.span_index, span.source_index, span.material_index,
          shortest_vector(end_colours_at(lists, x.span_index, static_cast<float>(c))),
          span.first_column, span.end_column));
    }
  }
}

}  // namespace

// Resolves one row into depth and rgb, whose first row corresponds to origin_row. With depth_test
// on, depth is read and must hold valid values beforehand. A false return can come midway through
// the row, when earlier columns have already been written.
bool render_tree_row(const TreeRenderInputs& in, const ShadingContext& context, RowSpanLists& lists,
                     RowSpanRanges ranges, TreeRowScratch& scratch, std::int32_t row,
                     std::int32_t origin_row, std::span<float> depth, std::span<std::uint8_t> rgb) {
  const std::span<const RowSpan> spans = lists.spans;
  scratch.reset(spans);
  const auto width = static_cast<std::int32_t>(in.width);
  for (std::size_t p = 0; p < in.prepared.size(); ++p) {
    const std::int32_t src = in.prepared[p].source_index;
    if (src < 0 || static_cast<std::uint64_t>(src) >= in.object_count) {
      report_tree_refusal("prepared object without source_index");
      return false;
    }
    const auto o = static_cast<std::size_t>(src);
    // An object's range is the hull over all its prepared pieces, so it may include gaps.
    for (std::uint32_t s = ranges.begin[p]; s < ranges.end[p]; ++s) {
      scratch.object_first[o] = std::min(scratch.object_first[o], spans[s].first_column);
      scratch.object_end[o] = std::max(scratch.object_end[o], spans[s].end_column);
    }
  }
  if (!build_children(in, scratch)) return false;
  // Walks backwards so that children's ranges are final before their parent merges them: [2,5) and
  // [4,20) give [2,20). The hull is used for every mode, so for intersections and differences it
  // may be wider than the real result.
  for (std::size_t n = in.nodes.size(); n-- > 0;) {
    const RenderNode& node = in.nodes[n];
    if (node.kind == RenderNode::kLeaf) {
      if (node.object_index < 0 ||
          static_cast<std::uint64_t>(node.object_index) >= in.object_count) {
        report_tree_refusal("leaf object_index out of range");
        return false;
      }
      const auto o = static_cast<std::size_t>(node.object_index);
      if (!in.source_groups[o].empty()) {
        scratch.node_first[n] = scratch.object_first[o];
        scratch.node_end[n] = scratch.object_end[o];
      }
      continue;
    }
    for (const std::uint32_t k : scratch.children[n]) {
      scratch.node_first[n] = std::min(scratch.node_first[n], scratch.node_first[k]);
      scratch.node_end[n] = std::max(scratch.node_end[n], scratch.node_end[k]);
    }
  }
  sort_children(in, scratch);

  // Cover lists are filled in span order, so the leaf's binary search works only if source_index
  // never decreases. One step down disables them for the whole row.
  bool ordered = true;
  for (std::size_t s = 1; s < spans.size() && ordered; ++s)
    ordered = spans[s - 1].source_index <= spans[s].source_index;
  for (std::uint32_t s = 0; s < spans.size(); ++s) {
    const RowSpan& span = spans[s];
    std::int32_t enter = 0;
    // Stepping begins one column after the span's first, where depth_first applies as it is. With
    // first_column 3, depth_first 2.0 and depth_step 0.5, columns 3, 4 and 5 read 2.0, 2.5 and
    // 3.0. A span starting at -1 or further left enters at column 0 and has one step there.
    if (span.first_column >= -1) {
      // Widened to 64 bits so that adding one to INT32_MAX cannot overflow.
      const std::int64_t next = std::int64_t{span.first_column} + 1;
      enter = static_cast<std::int32_t>(std::min<std::int64_t>(width, next));
    }
    const std::int32_t leave = std::clamp(span.end_column, 0, width);
    // Spans one column wide, or wholly off the row, never become active; their depth stays at
    // depth_first.
    if (enter < leave) {
      scratch.enter[static_cast<std::size_t>(enter)].push_back(s);
      scratch.leave[static_cast<std::size_t>(leave)].push_back(s);
    }
    if (ordered) {
      // Coverage starts at first_column itself, not at the later column where stepping begins.
      const std::int32_t from = std::max(0, std::min(width, span.first_column));
      for (std::int32_t c = from; c < leave; ++c)
        scratch.cover[static_cast<std::size_t>(c)].push_back(s);
    }
  }

  const RowSpanRanges const_ranges = ranges;
  // Without diagnostics the row's layers are shaded together once the row is resolved.
  const bool gather = !in.pixel_diagnostics && !tree_dump_enabled();
  scratch.hits.clear();
  for (std::int32_t c = 0; c < width; ++c) {
    const auto cu = static_cast<std::size_t>(c);
    // Needed even where the tree turns out empty, because skipping a column would lose a step from
    // each active depth.
    scratch.advance_to_column(cu, spans);

    bool ok = true;
    CrossingList result =
        evaluate_tree_spans(in, scratch, spans, const_ranges,
                            ordered ? &scratch.cover[cu] : nullptr, in.root, c, row, ok);
    if (!ok) {
      scratch.give_back(std::move(result));
      report_tree_refusal("eval_tree_node refused");
      return false;
    }
    write_pixel_lines(in, scratch, lists, result, c, row);

    // Visible layers, nearest first: thin intervals are skipped; transparent layers let the
    // walk go on to the next one.
    std::size_t layers[64];
    std::size_t layer_count = 0;
    // Takes the indices past the 64 held on the stack, so deep stacks of transparent layers are
    // not cut short.
    std::vector<std::size_t> more;
    for (std::size_t k = 0; k < result.size();) {
      // Both ends of an interval thinner than 0.001 are dropped: 5.0000 and 4.9995 are skipped,
      // 5.000 and 4.990 are kept. The last crossing of an odd-length list has no partner and is
      // not tested.
      if (k + 1 < result.size() && double{result[k].depth} - double{result[k + 1].depth} < 0.001) {
        k += 2;
        continue;
      }
      if (layer_count < 64)
        layers[layer_count++] = k;
      else
        more.push_back(k);
      if (in.shading_mode == 0) break;
      const std::uint32_t mat = spans[result[k].span_index].material_index;
      // A material index outside the table counts as opaque and ends the walk.
      if (!(mat < context.materials.size() && context.materials[mat].transparency > 0.0f)) break;
      // Advances by one, not two, so the far side of a transparent interval is a candidate layer
      // too, and is compared with the crossing after it.
      ++k;
    }
    if (layer_count > 0) {
      // The nearest layer alone decides the depth test and is the depth stored, even when it is
      // transparent.
      const float seen = result[layers[0]].depth;
      // A negative row offset would become a huge index in the cast below.
      if (row < origin_row) core::stop("tree row precedes its local buffer origin");
      const std::size_t cell = static_cast<std::size_t>(row - origin_row) * in.width + cu;
      if (in.pixel_diagnostics && probe_pixel(c, row))
        write_diagnostic_line(fmt::format("HEAD ({},{}) depth={} span={}\n", c, row,
                                          shortest_float(seen), result[layers[0]].span_index));
      if (!in.depth_test || seen > depth[cell]) {
        depth[cell] = seen;
        if (gather) {
          // Layers are queued farthest first: with 66 of them, indices 65 and 64 come from the
          // overflow list, then 63 down to 0, so the nearest is handled last.
          for (std::size_t k = more.size(); k-- > 0;)
            scratch.hits.push_back({result[more[k]].span_index, result[more[k]].depth, c});
          for (std::size_t k = layer_count; k-- > 0;)
            scratch.hits.push_back({result[layers[k]].span_index, result[layers[k]].depth, c});
          // The hits hold their own span index and depth, so the list can return to the pool
          // before shading.
          scratch.give_back(std::move(result));
          continue;
        }
        std::uint8_t* pixel = rgb.data() + 3 * cell;
        const ShadedRow shaded{lists.spans, lists.end_vectors, lists.attributes};
        for (std::size_t k = more.size(); k-- > 0;)
          shade_row_pixel(context, in.materials, in.textures, shaded, result[more[k]].span_index,
                          result[more[k]].depth, c, row, in.shading_mode, pixel,
                          in.pixel_diagnostics);
        for (std::size_t k = layer_count; k-- > 0;)
          shade_row_pixel(context, in.materials, in.textures, shaded, result[layers[k]].span_index,
                          result[layers[k]].depth, c, row, in.shading_mode, pixel,
                          in.pixel_diagnostics);
      }
    }
    scratch.give_back(std::move(result));
  }
  // Hits are in ascending column order, farthest first within a column. The pointer passed is the
  // start of the row, since each hit carries its own column.
  if (gather && !scratch.hits.empty()) {
    if (row < origin_row) core::stop("tree row precedes its local buffer origin");
    const ShadedRow shaded{lists.spans, lists.end_vectors, lists.attributes};
    shade_row_hits(context, in.materials, in.textures, shaded, scratch.hits, row, in.shading_mode,
                   rgb.data() + 3 * static_cast<std::size_t>(row - origin_row) * in.width, false);
  }
  return true;
}

}  // namespace ov::raster
