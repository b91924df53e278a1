// Per-face crossing and arrangement tasks and the loops that run them on the pool.

#include "mesh-kernel/robust/arrangement_tasks.hpp"

#include <algorithm>
#include <atomic>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust::intersection_graph {
namespace {

// Runs two jobs for the faces of a work list: finding a face's segment crossings, and building its
// arrangement from its own cuts plus the points registered on its edges and segments. Both jobs go
// through one loop that shares a stop flag among the workers, so a cancel seen by one task ends
// the run for all. Each task writes only the result slot of its own position, which keeps the
// output in work-list order whatever the scheduling. Crossings are handed to the caller's sink
// chunk by chunk, arrangements as one list.
constexpr std::size_t k_chunk = 65536;
constexpr std::size_t k_parallel_min = 16;

// Holds references into the environment, so it must not outlive the environment's lists.
struct FaceRef {
  const FaceTaskOperand& operand;
  const Triangle9& triangle;
  const FaceCuts& cuts;
  std::uint64_t face;
};

FaceRef face_of(const FaceTaskEnvironment& env, std::size_t position) {
  const WorkEntry& entry = at(env.work, static_cast<std::int64_t>(position));
  if (entry.operand > 1) internal_error("face task operand must be 0 or 1");
  const FaceTaskOperand& op = env.operands[entry.operand];
  const auto face = static_cast<std::int64_t>(entry.face);
  return {op, at(op.triangles, face), at(op.cuts, face), entry.face};
}

// Compares x, then y, then z, so (1,2,3) comes before (1,3,0) and equal points end up side by
// side, as the duplicate removal needs.
struct ExactLess {
  bool operator()(const ExactPoint3& a, const ExactPoint3& b) const {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
  }
};

// Runs task(i) for i in [0, count): sequentially below 16 entries, else on the pool. A set
// flag seen before a task, or a task returning false, makes the loop cancelled (false).
template <class Task>
bool run_positions(std::size_t count, const CancelFlag* cancel, ProgressReporter* progress,
                   const Task& task) {
  // Relaxed order is enough: the flag guards no data, and results are read only after the loop has
  // joined its workers.
  std::atomic<bool> stopped{false};
  auto one = [&](std::size_t i) {
    if (stopped.load(std::memory_order_relaxed)) return;
    if (is_cancelled(cancel) || !task(i)) {
      stopped.store(true, std::memory_order_relaxed);
      return;
    }
    ProgressReporter::item_done(progress);
  };
  if (count < k_parallel_min) {
    for (std::size_t i = 0; i < count && !stopped.load(std::memory_order_relaxed); ++i) one(i);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) one(i);
                      });
  }
  return !stopped.load(std::memory_order_relaxed);
}

}  // namespace

// i counts within a chunk, and base is the chunk's first position in the work list.
std::optional<std::vector<ExactPoint3>> face_crossings_task(const FaceTaskEnvironment& env,
                                                            std::size_t i, std::size_t base) {
  const FaceRef f = face_of(env, i + base);
  return arrangement::face_crossings(f.triangle, f.cuts, env.cancel);
}

// Answers FaceNotCut when the face has neither cuts nor registered points, so that no arrangement
// is built for it.
FaceTaskResult face_arrangement_task(const FaceTaskEnvironment& env, std::size_t i) {
  const FaceRef f = face_of(env, i);
  // The registered points by address, then in ExactLess order with equal values once: the
  // build copies each into its vertices, so none is copied here.
  std::vector<const ExactPoint3*> gathered;
  auto gather = [&](const OrderedIdList& list) {
    for (const std::uint32_t id : list.ids()) gathered.push_back(&at(env.points, id));
  };
  if (f.operand.edges != nullptr) {
    const Triangle9& t = f.triangle;
    for (int k = 0; k < 3; ++k) {
      // The last corner wraps to the first, giving the corner pairs 0-1, 1-2 and 2-0.
      const int n = (k + 1) % 3;
      const EdgeKey key = EdgeKey::of({t[3 * k], t[3 * k + 1], t[3 * k + 2]},
                                      {t[3 * n], t[3 * n + 1], t[3 * n + 2]});
      if (const auto it = f.operand.edges->find(key); it != f.operand.edges->end())
        gather(it->second);
    }
  }
  if (f.operand.segments != nullptr && env.segment_registry != nullptr) {
    const SegmentInstances& inst = *f.operand.segments;
    const auto face = static_cast<std::int64_t>(f.face);
    const std::uint64_t lo = at(inst.offsets, face), hi = at(inst.offsets, face + 1);
    // Checking the last index covers the loop, which reads pairs unchecked. With hi at 0 there is
    // no last index, and hi - 1 would wrap around.
    if (hi > 0) checked_index(static_cast<std::int64_t>(hi - 1), inst.pairs.size());
    for (std::uint64_t k = lo; k < hi; ++k) {
      const auto [s, e] = inst.pairs[k];
      if (const auto it = env.segment_registry->find(segment_key(s, e));
          it != env.segment_registry->end())
        gather(it->second);
    }
  }
  if (f.cuts.empty() && gathered.empty()) return FaceNotCut{};
  std::sort(gathered.begin(), gathered.end(),
            [](const ExactPoint3* a, const ExactPoint3* b) { return ExactLess{}(*a, *b); });
  gathered.erase(std::unique(gathered.begin(), gathered.end(),
                             [](const ExactPoint3* a, const ExactPoint3* b) { return *a == *b; }),
                 gathered.end());

  // Only the registered points were made distinct above; the face's own cut points come first, as
  // they are.
  std::vector<const ExactPoint3*> points;
  points.reserve(f.cuts.points.size() + gathered.size());
  for (const CutPoint& p : f.cuts.points) points.push_back(&p.point);
  points.insert(points.end(), gathered.begin(), gathered.end());
  std::optional<FaceArrangement> arr = arrangement::build_face_with_points_at(
      f.triangle, points, f.cuts.segments, env.cancel, env.counters);
  if (!arr) return FaceCancelled{};
  return std::move(*arr);
}

PhaseOutcome run_face_crossings(const FaceTaskEnvironment& env, ProgressReporter* progress,
                                const CrossingsChunkSink& sink) {
  const std::size_t n = env.work.size();
  ProgressReporter::begin_stage(progress, progress_stage::kCandidatePoints, n);
  // Chunks bound how many results are held at once: 150000 faces run as 65536, 65536 and 18928.
  // The sink runs on the calling thread between chunks, and a chunk that was cancelled never
  // reaches it.
  for (std::size_t base = 0; base < n; base += k_chunk) {
    const std::size_t len = std::min(k_chunk, n - base);
    std::vector<std::vector<ExactPoint3>> results(len);
    const bool done = run_positions(len, env.cancel, progress, [&](std::size_t i) {
      std::optional<std::vector<ExactPoint3>> r = face_crossings_task(env, i, base);
      if (!r) return false;
      results[i] = std::move(*r);
      return true;
    });
    if (!done || sink(base, results) == PhaseOutcome::Cancelled) return PhaseOutcome::Cancelled;
  }
  return PhaseOutcome::Done;
}

std::optional<std::vector<FaceTaskResult>> run_face_arrangements(const FaceTaskEnvironment& env,
                                                                 ProgressReporter* progress) {
  const std::size_t n = env.work.size();
  ProgressReporter::begin_stage(progress, progress_stage::kArrangements, n);
  std::vector<FaceTaskResult> results(n);
  const bool done = run_positions(n, env.cancel, progress, [&](std::size_t i) {
    results[i] = face_arrangement_task(env, i);
    // FaceNotCut counts as finished work; only FaceCancelled stops the loop, and the partial list
    // is then dropped.
    return !std::holds_alternative<FaceCancelled>(results[i]);
  });
  if (!done) return std::nullopt;
  return results;
}

}  // namespace ov::kernel::robust::intersection_graph
