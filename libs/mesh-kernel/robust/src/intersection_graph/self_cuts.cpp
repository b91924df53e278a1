// The build phase that adds each operand's cuts in itself: a box hierarchy per soup over its
// usable triangles in Morton order (detail::usable_index), the self-cut task per triangle (in
// parallel for larger soups), and a merge in index order that gives each cut segment a tag of its
// own.

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <mutex>
#include <numeric>

#include "detail.hpp"
#include "loop.hpp"
#include "mesh-kernel/box.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/graph_geom_triangle.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"
#include "mesh-kernel/timing.hpp"

namespace ov::kernel::robust::intersection_graph {
namespace {

// Soups of fewer triangles run their tasks on the calling thread, and hierarchies of fewer
// internal nodes read their boxes back there.
constexpr std::size_t k_parallel_triangles = 64;
constexpr std::size_t k_parallel_nodes = 1024;

struct SoupSums {
  NarrowPhaseCounters counters;
  std::uint64_t box_pairs = 0;
  std::uint64_t cutting = 0;
};

// The last leaf under each node of the hierarchy (by node id: leaf j is node 2j, internal
// node i is node 2i + 1), filled children before parents.
std::vector<std::uint32_t> last_leaves(const Collider& tree) {
  const std::size_t nodes = tree.leaf_count() == 0 ? 0 : 2 * tree.leaf_count() - 1;
  std::vector<std::uint32_t> last(nodes, 0);
  const auto& children = tree.internal_children();
  const auto valid = [&](std::int32_t c) { return c >= 0 && static_cast<std::size_t>(c) < nodes; };
  if (children.empty()) {
    if (nodes > 0) last[0] = 0;
    return last;
  }
  // Depth first from the root; a node is finished once both its children are.
  std::vector<std::pair<std::int32_t, bool>> stack{{1, false}};
  while (!stack.empty()) {
    const auto [node, expanded] = stack.back();
    stack.pop_back();
    const auto u = static_cast<std::size_t>(node);
    if (node % 2 == 0) {
      last[u] = static_cast<std::uint32_t>(node / 2);
      continue;
    }
    const auto& [first, second] = children[u / 2];
    if (!expanded) {
      stack.push_back({node, true});
      if (valid(first)) stack.push_back({first, false});
      if (valid(second)) stack.push_back({second, false});
      continue;
    }
    std::uint32_t m = 0;
    if (valid(first)) m = std::max(m, last[static_cast<std::size_t>(first)]);
    if (valid(second)) m = std::max(m, last[static_cast<std::size_t>(second)]);
    last[u] = m;
  }
  return last;
}

// A pair of one soup's triangles (i < j) that cut each other, with the pieces of the cut.
struct CuttingPair {
  std::size_t i, j;
  CutSegmentList cut;
};

// Runs the pair tests of one soup and merges their cuts; false when cancelled. Every pair of
// usable triangles whose boxes overlap is tested once, i against j for i < j, as
// self_cut_task(i) tests it: it is found from the one of its two leaves that comes first in
// the hierarchy's order, by a search that leaves out every subtree of leaves up to that one, so
// no pair is looked up twice and the searches of neighbouring leaves walk the same nodes. The
// cutting pairs are then merged in (i, j) order, the order self_cut_task's items give them.
bool cut_soup(std::size_t soup, const GraphOperand& p, const GraphOperand& q,
              std::vector<FaceCuts>& cuts, std::uint64_t& cut_counter, const CancelFlag* cancel,
              ProgressReporter* progress, SoupSums& sums) {
  const GraphOperand& op = soup == 0 ? p : q;
  const std::size_t n = op.triangles.size();
  if (op.usable.size() != n || op.boxes.size() != n || cuts.size() < n)
    internal_error(message::k_index_out_of_range);

  detail::UsableIndex index = detail::usable_index(op);
  const Collider& tree = index.collider;
  const std::size_t leaves = index.order.size();
  const std::vector<std::uint32_t> last = last_leaves(tree);
  const auto& children = tree.internal_children();
  const auto nodes = static_cast<std::int64_t>(last.size());
  // The internal nodes' float boxes at hand (the tree's own, read back once), and the leaves'
  // boxes from the triangles: a search reads each node's box where it lies.
  std::vector<FloatBox> internal(children.size());
  detail::for_each_index(children.size(), k_parallel_nodes, [&](std::size_t i) {
    internal[i] = FloatBox::enclosing(tree.node_box(2 * i + 1));
  });
  // The search reads neither the tree's leaf boxes (the triangles' own) nor its float boxes
  // again: the leaf boxes go, so that the copy costs less memory than it frees.
  index.collider.drop_leaf_boxes();
  // A triangle left out of the hierarchy is unusable and has nothing to find.
  ProgressReporter::items_done(progress, n - leaves);

  // Counters are summed per range; the sums are of integers (and of seconds, shown only in
  // timing lines), so every order gives the same totals.
  std::vector<CuttingPair> cutting;
  std::mutex merge_mutex;
  std::atomic<bool> stopped{false};
  const auto run = [&](std::size_t begin, std::size_t end) {
    std::vector<CuttingPair> found;
    SoupSums local;
    std::vector<std::int32_t> stack;
    for (std::size_t k = begin; k != end; ++k) {
      if (stopped.load(std::memory_order_relaxed)) return;
      if (is_cancelled(cancel)) {
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
      const TriangleBox& own_box = op.boxes[index.order[k]];
      Box own;
      own.min = {own_box.min[0], own_box.min[1], own_box.min[2]};
      own.max = {own_box.max[0], own_box.max[1], own_box.max[2]};
      // A leaf l > k whose box overlaps (the query's inclusive test, NaN never overlapping).
      const auto visit = [&](std::size_t l) {
        const std::size_t a = index.order[k], b = index.order[l];
        const std::size_t i = std::min(a, b), j = std::max(a, b);
        const TriangleBox& bi = op.boxes[i];
        const TriangleBox& bj = op.boxes[j];
        for (int c = 0; c < 3; ++c)
          if (!(bj.max[c] >= bi.min[c] && bi.max[c] >= bj.min[c])) return;
        ++local.box_pairs;
        if (auto cut = triangle_pair_intersects(op.triangles[i], op.triangles[j], local.counters))
          found.push_back({i, j, std::move(*cut)});
      };
      if (!children.empty() && !own.inverted()) {
        stack.assign(1, 1);
        while (!stack.empty()) {
          const std::int32_t node = stack.back();
          stack.pop_back();
          if (node < 0 || node >= nodes || last[static_cast<std::size_t>(node)] <= k) continue;
          if (node % 2 == 0) {
            visit(static_cast<std::size_t>(node / 2));
            continue;
          }
          if (!internal[static_cast<std::size_t>(node / 2)].overlaps(own)) continue;
          const auto& [first, second] = children[static_cast<std::size_t>(node / 2)];
          stack.push_back(second);
          stack.push_back(first);
        }
      }
      ProgressReporter::item_done(progress);
    }
    const std::lock_guard<std::mutex> lock(merge_mutex);
    sums.counters += local.counters;
    sums.box_pairs += local.box_pairs;
    for (CuttingPair& entry : found) cutting.push_back(std::move(entry));
  };
  if (leaves < k_parallel_triangles) {
    run(0, leaves);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, leaves),
                      [&](const tbb::blocked_range<std::size_t>& r) { run(r.begin(), r.end()); });
  }
  if (stopped.load()) return false;
  std::sort(cutting.begin(), cutting.end(), [](const CuttingPair& x, const CuttingPair& y) {
    return x.i != y.i ? x.i < y.i : x.j < y.j;
  });

  for (CuttingPair& pair : cutting) {
    ++sums.cutting;
    for (auto& [a, b] : pair.cut) {
      cuts[pair.i].segments.push_back({a, b, cut_counter});
      cuts[pair.j].segments.push_back({std::move(a), std::move(b), cut_counter});
      ++cut_counter;
    }
    CutSegmentList().swap(pair.cut);  // consumed
  }
  return true;
}

void write_soup_lines(std::size_t soup, const SoupSums& sums, const PairTestCounts& exits) {
  const NarrowPhaseCounters& c = sums.counters;
  detail::write_line(fmt::format("robust: self-cut mesh {}: {} box pairs, {} cutting", soup,
                                 sums.box_pairs, sums.cutting));
  const std::string inner = fmt::format(
      "plane-reject {} ({:.3f}s signs), coplanar {} (sat {}, {:.3f}s of which clip {:.3f}s), "
      "sat-reject {}, "
      "interval {} ({:.3f}s)",
      exits.plane_reject, static_cast<double>(exits.signs_ns) * 1e-9, exits.coplanar,
      exits.coplanar_sat, static_cast<double>(exits.coplanar_ns) * 1e-9,
      static_cast<double>(exits.clip_ns) * 1e-9, exits.sat_reject, exits.interval,
      static_cast<double>(exits.interval_ns) * 1e-9);
  detail::write_line(fmt::format("robust: self-cut mesh {} tri_tri exits: {}", soup, inner));
  detail::write_line(
      fmt::format("robust: self-cut mesh {} paths: identical {}, edge-benign {}, vert-benign {}, "
                  "full {} ({:.3f}s: none {}, "
                  "point {}, seg-benign {})",
                  soup, c.identical, c.edge_benign, c.vert_benign, c.full, c.full_seconds, c.none,
                  c.point, c.seg_benign));
}

}  // namespace

PhaseOutcome self_intersection_cuts(const GraphOperand& p, const GraphOperand& q,
                                    std::vector<FaceCuts>& cuts_p, std::vector<FaceCuts>& cuts_q,
                                    std::uint64_t& cut_counter, const CancelFlag* cancel,
                                    ProgressReporter* progress) {
  const TimingStart timing = timing_start();
  ProgressReporter::begin_stage(
      progress, progress_stage::kSelfIntersectionCuts,
      static_cast<std::uint64_t>(p.triangles.size()) + q.triangles.size());
  for (std::size_t soup = 0; soup < 2; ++soup) {
    SoupSums sums;
    const GraphOperand& op = soup == 0 ? p : q;
    if (op.known_clean) {
      // Its exact self-intersection answer is no: every pair the search would test was found
      // not to cut by the same pair test, so it would add nothing.
      ProgressReporter::items_done(progress, op.triangles.size());
    } else if (!cut_soup(soup, p, q, soup == 0 ? cuts_p : cuts_q, cut_counter, cancel, progress,
                         sums))
      return PhaseOutcome::Cancelled;
    PairTestCounts exits = take_pair_test_stats();
    exits += sums.counters.exits;
    if (timing) write_soup_lines(soup, sums, exits);
  }
  timing_report("robust: self-intersection cuts", timing);
  return PhaseOutcome::Done;
}

}  // namespace ov::kernel::robust::intersection_graph
