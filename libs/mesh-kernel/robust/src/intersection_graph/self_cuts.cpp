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
#include "mesh-kernel/box.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/graph_geom_triangle.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"
#include "mesh-kernel/timing.hpp"

namespace ov::kernel::robust::intersection_graph {
namespace {

// Soups of fewer triangles run their tasks on the calling thread.
constexpr std::size_t k_parallel_triangles = 64;

struct SoupSums {
  NarrowPhaseCounters counters;
  std::uint64_t box_pairs = 0;
  std::uint64_t cutting = 0;
};

// Runs the self-cut tasks of one soup and merges them; false when cancelled.
bool cut_soup(std::size_t soup, const GraphOperand& p, const GraphOperand& q,
              std::vector<FaceCuts>& cuts, std::uint64_t& cut_counter, const CancelFlag* cancel,
              ProgressReporter* progress, SoupSums& sums) {
  const GraphOperand& op = soup == 0 ? p : q;
  const std::size_t n = op.triangles.size();
  if (op.usable.size() != n || op.boxes.size() != n || cuts.size() < n)
    internal_error(message::k_index_out_of_range);

  const detail::UsableIndex index = detail::usable_index(op);
  const SelfCutInput input{p.usable,    q.usable, soup,        &index.collider,
                           index.order, op.boxes, op.triangles};

  // Only the triangles that cut others keep their items' cuts, by index: an item per triangle
  // would hold its counters for the whole soup. Counters are summed per range; the sums are of
  // integers (and of seconds, shown only in timing lines), so every order gives the same totals.
  using Cuts = decltype(SelfCutItem::cuts);
  std::vector<std::pair<std::size_t, Cuts>> cutting;
  std::mutex merge_mutex;
  std::atomic<bool> stopped{false};
  const auto run = [&](std::size_t begin, std::size_t end) {
    std::vector<std::pair<std::size_t, Cuts>> found;
    SoupSums local;
    for (std::size_t i = begin; i != end; ++i) {
      if (stopped.load(std::memory_order_relaxed)) return;
      if (is_cancelled(cancel)) {
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
      SelfCutItem item = self_cut_task(input, i);
      local.counters += item.counters;
      local.box_pairs += item.box_pairs;
      if (!item.cuts.empty()) found.emplace_back(i, std::move(item.cuts));
      ProgressReporter::item_done(progress);
    }
    const std::lock_guard<std::mutex> lock(merge_mutex);
    sums.counters += local.counters;
    sums.box_pairs += local.box_pairs;
    for (auto& entry : found) cutting.push_back(std::move(entry));
  };
  if (n < k_parallel_triangles) {
    run(0, n);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n),
                      [&](const tbb::blocked_range<std::size_t>& r) { run(r.begin(), r.end()); });
  }
  if (stopped.load()) return false;
  std::sort(cutting.begin(), cutting.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });

  for (auto& [i, item_cuts] : cutting) {
    for (auto& [j, segments] : item_cuts) {
      if (j >= cuts.size()) internal_error(message::k_index_out_of_range);
      ++sums.cutting;
      for (auto& [a, b] : segments) {
        cuts[i].segments.push_back({a, b, cut_counter});
        cuts[j].segments.push_back({std::move(a), std::move(b), cut_counter});
        ++cut_counter;
      }
    }
    Cuts().swap(item_cuts);  // consumed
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
