// The build phase that carries cuts across coplanar overlaps: for each coplanar P–Q pair, in
// order, both faces' cuts inside the overlap are copied to the other face from snapshots taken
// just before the pair, so a pair never feeds its own copies back.

#include <fmt/format.h>

#include <cstdio>

#include "detail.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/graph_geom_clip.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"
#include "mesh-kernel/timing.hpp"

namespace ov::kernel::robust::intersection_graph {
namespace {

// Converts whole nanoseconds to seconds, so 1,500,000 ns gives 0.0015; a clock that went backwards
// adds 0.
double seconds_since(detail::Clock::time_point start) {
  return static_cast<double>(detail::elapsed_ns(start)) / 1e9;
}

}  // namespace

// Works in place on both cut lists. Pair order matters: a face that appears in several pairs
// passes on, in a later pair, the cuts it gained from an earlier one.
PhaseOutcome coplanar_cross_copy(const std::vector<CoplanarPair>& pairs,
                                 std::vector<FaceCuts>& cuts_p, std::vector<FaceCuts>& cuts_q,
                                 bool face_sources, std::size_t n_p, std::size_t n_q,
                                 const CancelFlag* cancel) {
  const TimingStart timing = timing_start();
  // The detail lines need both timing and face sources; otherwise the clock is not read inside the
  // loop.
  const bool detail_on = timing.has_value() && face_sources;
  if (detail_on)
    detail::write_line(
        fmt::format("KZ prepared coplanar clips: {} regions, {} P triangles, {} Q triangles",
                    pairs.size(), n_p, n_q));
  double snapshot_seconds = 0.0, copy_seconds = 0.0;
  std::uint64_t primitives = 0;
  GeometryMemoCounters sums;
  for (const CoplanarPair& pair : pairs) {
    // Polled only between pairs, so a pair is copied both ways or not at all; on cancellation the
    // pairs already done keep their added cuts.
    if (is_cancelled(cancel)) return PhaseOutcome::Cancelled;
    if (pair.p_face >= cuts_p.size() || pair.q_face >= cuts_q.size())
      internal_error(message::k_index_out_of_range);
    FaceCuts& p_target = cuts_p[pair.p_face];
    FaceCuts& q_target = cuts_q[pair.q_face];
    const auto snapshot_start = detail_on ? detail::Clock::now() : detail::Clock::time_point{};
    // Full copies rather than references, since the targets are written while these are read.
    const FaceCuts p_copy = p_target;
    const FaceCuts q_copy = q_target;
    if (detail_on) {
      snapshot_seconds += seconds_since(snapshot_start);
      // Counts the input before clipping, once per pair: a face with 2 segments in three pairs
      // adds at least 6.
      primitives += p_copy.points.size() + p_copy.segments.size() + q_copy.points.size() +
                    q_copy.segments.size();
    }
    if (face_sources) {
      const auto copy_start = detail_on ? detail::Clock::now() : detail::Clock::time_point{};
      GeometryMemoCounters counters;
      cross_copy_pair(counters, p_copy, q_copy, p_target, q_target, pair.polygon);
      sums += counters;
      if (detail_on) copy_seconds += seconds_since(copy_start);
    } else {
      // Each call reads a snapshot and writes the opposite face, so neither sees the other's
      // result.
      graph_geom::copy_clipped_cuts(pair.polygon, p_copy, q_target);
      graph_geom::copy_clipped_cuts(pair.polygon, q_copy, p_target);
    }
  }
  // Reached only when every pair was processed; a cancelled run reports no totals.
  if (detail_on) {
    detail::write_line(
        fmt::format("KZ geometry memo: segment calls {} misses {}, point calls {} misses {}",
                    sums.segment_calls, sums.segment_misses, sums.point_calls, sums.point_misses));
    detail::write_line(fmt::format(
        "KZ coplanar detail: snapshots {:.6f}s ({} primitives), copy-processing {:.6f}s "
        "(includes prepared polygon, memo, exact clipping and deduplication)",
        snapshot_seconds, primitives, copy_seconds));
  }
  timing_report("robust: coplanar cross-copy", timing);
  return PhaseOutcome::Done;
}

}  // namespace ov::kernel::robust::intersection_graph
