/*
 * Turns contiguous node ranges of a flattened render tree into exchange parts, one part list per
 * range in the order given, or a single error. Unions are first split into independent ranges;
 * evaluation then runs those ranges on worker threads, through an atomic counter or, when a
 * controller is set, through a queue sorted by estimated memory weight. A container range holding
 * more than three quarters of all nodes is held back until its siblings are done, then evaluated
 * on the calling thread. Workers finish in no fixed order, so every result carries its range index
 * and is sorted back. Where both locks are needed, the controller's lock is taken before the
 * queue's mutex.
 */
#include "ov-production/evaluation/subtree_ranges.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "ov-production/errors.hpp"
#include "ov-production/evaluation/part_difference.hpp"
#include "ov-platform/system_status.hpp"
#include "ov-resources/coordinator.hpp"

namespace ov::production {
namespace {

using scene::RenderNode;
using Parts = std::vector<ExchangePart>;
using RangeResult = std::expected<Parts, session::SessionError>;
using RangeOutcomes = std::vector<std::pair<std::uint64_t, RangeResult>>;

std::unexpected<session::SessionError> fail(std::string_view text) {
  return std::unexpected(production_export_error(text));
}

// Handed to the worker runner, and also returned when a worker slot comes back without a result.
constexpr std::string_view kWorkerAbnormal = "模型交换工作线程异常；未写入目标文件";

// True for intersections and differences only; unions and leaves give false. The union split uses
// it to find a child that cannot be divided further.
bool is_cutting(const RenderNode& node) {
  return node.kind == RenderNode::kContainer &&
         (node.mode == RenderNode::kIntersection || node.mode == RenderNode::kDifference);
}

// A fresh cache for one range evaluation.
std::unique_ptr<solid::ReferenceSolidCache> range_cache(
    const std::optional<core::CancelFlag>& cancel, double tolerance, std::uint64_t threads,
    CsgStrategy strategy, const std::shared_ptr<solid::ProvenFaceSets>& proven) {
  auto cache = std::make_unique<solid::ReferenceSolidCache>();
  // Without shared sets the cache keeps the ones it was built with; otherwise all caches of a run
  // point at the same object.
  if (proven) cache->proven = proven;
  cache->cancel = cancel;
  cache->stitch_tolerance = worker_cache_tolerance(tolerance);
  cache->worker_limit = worker_cache_threads(threads);
  cache->grouped_union = strategy != CsgStrategy::Baseline;
  return cache;
}

// One range evaluated from its start; its cursor must stop at its end. `closing`: the cache is
// let go after it.
RangeResult evaluate_range(const scene::SceneRootLists& tree, SubtreeRange range,
                           std::uint32_t depth, solid::ReferenceSolidCache& cache, bool parallel,
                           CsgStrategy strategy,
                           const std::shared_ptr<AdmissionController>& controller,
                           EvaluationProgress* progress, bool closing) {
  std::uint64_t cursor = range.start;
  auto parts = evaluate_production_tree(tree, cursor, depth, cache, parallel, strategy, controller,
                                        progress, closing);
  // An evaluation error passes through unchanged, since the cursor then proves nothing. After a
  // success, a cursor off the end means the range and the tree's own structure disagree, so the
  // parts would not match the nodes asked for.
  if (parts && cursor != range.end) return fail("生产子树长度不一致");
  return parts;
}

std::uint64_t triangle_total(const Parts& parts) {
  std::uint64_t total = 0;
  for (const ExchangePart& part : parts) total = saturating_add(total, part.mesh.triangles.size());
  return total;
}

// Needs the start time taken before the evaluation. A failed result is passed on as its error with
// a face count of zero.
void trace_job_end(std::string_view prefix, std::uint64_t index,
                   std::chrono::steady_clock::time_point started, const RangeResult& result,
                   std::uint64_t hits) {
  write_trace_line(fmt::format(
      "{}job={} elapsed={} faces={} cache_hits={}", prefix, index,
      format_elapsed(std::chrono::steady_clock::now() - started),
      outcome_trace_text(result ? nullptr : &result.error(), result ? triangle_total(*result) : 0),
      hits));
}

// The workers' (index, result) pairs in index order, once each; nothing when one is missing.
std::optional<RangeOutcomes> gather(std::vector<std::optional<RangeOutcomes>>& results,
                                    std::size_t expected, bool& abnormal) {
  RangeOutcomes all;
  for (auto& result : results) {
    if (!result) {
      // An empty slot is a worker that ended without handing back its list. The remaining slots
      // are still collected, and the caller decides which error takes precedence.
      abnormal = true;
      continue;
    }
    for (auto& outcome : *result) all.push_back(std::move(outcome));
  }
  // Each worker's list is only a slice of the indices: lists 0, 2 and 1 join as 0, 2, 1 and are
  // sorted to 0, 1, 2.
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Size and position together prove that each index occurs once. With three expected, 0, 1, 1 has
  // the right size but fails at position 2. Gaps also arise when workers stop early, so callers
  // look for a recorded failure first.
  if (all.size() != expected) return std::nullopt;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].first != i) return std::nullopt;
  return all;
}

// Expects outcomes already sorted by index, so the error returned is that of the lowest failing
// range; parts gathered before it are dropped.
std::expected<RangeParts, session::SessionError> in_order(RangeOutcomes outcomes) {
  RangeParts out;
  out.reserve(outcomes.size());
  for (auto& [index, result] : outcomes) {
    if (!result) return std::unexpected(std::move(result.error()));
    out.push_back(std::move(*result));
  }
  return out;
}

// ---- fixed pool ----

struct PoolRun {
  // The pointers and the span are borrowed: what they refer to must outlive the workers.
  const scene::SceneRootLists* tree = nullptr;
  std::span<const SubtreeRange> ranges;
  const RangeSettings* settings = nullptr;
  std::uint64_t threads = 1;
  // Next range to hand out. It may run past the number of ranges, as each worker can take one
  // index too many before it leaves.
  std::atomic<std::uint64_t> next{0};
  WorkerRun* run = nullptr;
};

RangeOutcomes reference_job_worker(PoolRun& p) {
  RangeOutcomes outcomes;
  const RangeSettings& s = *p.settings;
  // One cache serves all jobs this worker takes and is never shared with another worker.
  auto cache = range_cache(p.run->cancel(), s.tolerance, p.threads, s.strategy, s.proven);
  while (!p.run->stopping()) {
    // The atomic increment gives every index to exactly one worker without a lock.
    const std::uint64_t index = p.next.fetch_add(1);
    if (index >= p.ranges.size()) break;
    const SubtreeRange range = p.ranges[static_cast<std::size_t>(index)];
    const auto started = std::chrono::steady_clock::now();
    if (p.run->trace())
      write_trace_line(
          fmt::format("EXCHANGE job={} nodes={}..{} started", index, range.start, range.end));
    // Evaluated without inner parallelism, since the pool already spreads the ranges over threads,
    // and with the closing flag off because the next job uses the same cache.
    RangeResult result =
        evaluate_range(*p.tree, range, s.depth, *cache, false, s.strategy, nullptr, s.progress,
                       false);
    // The text goes to the shared run, where it outranks gaps in the results; the failed outcome
    // is still stored under its index.
    if (!result) p.run->record_failure(result.error().message());
    if (p.run->trace()) trace_job_end("EXCHANGE ", index, started, result, cache->hits);
    outcomes.emplace_back(index, std::move(result));
  }
  return outcomes;
}

std::expected<RangeParts, session::SessionError> run_pool(const scene::SceneRootLists& tree,
                                                 std::span<const SubtreeRange> ranges,
                                                 const RangeSettings& settings) {
  // The smallest of four bounds: 8 workers asked for, a limit of 6, 3 ranges and 16 processors
  // give 3 threads.
  std::uint64_t threads =
      std::min<std::uint64_t>({settings.worker_count, resources::cpu_worker_limit(), ranges.size(),
                               std::max<std::uint64_t>(platform::processor_count(), 1)});
  // No ranges or a worker count of zero would give no thread. With no ranges the one worker draws
  // index 0, leaves at once, and the result is an empty list.
  threads = std::max<std::uint64_t>(threads, 1);
  WorkerRun run(settings.cancel.value_or(core::CancelFlag{}), nullptr);
  if (run.trace())
    write_trace_line(fmt::format("EXCHANGE jobs={} workers={}", ranges.size(), threads));
  PoolRun p;
  p.tree = &tree;
  p.ranges = ranges;
  p.settings = &settings;
  p.threads = threads;
  p.run = &run;
  // The lambda refers to the local run state, so all workers must be finished before this function
  // returns.
  auto results = run_scoped_workers<RangeOutcomes>(
      run, static_cast<std::size_t>(threads), [&p](std::size_t) { return reference_job_worker(p); },
      kWorkerAbnormal);
  bool abnormal = false;
  auto gathered = gather(results, ranges.size(), abnormal);
  // A recorded failure is reported first: workers that stopped because of the run would otherwise
  // show up as missing results and hide the real cause.
  if (auto failure = run.first_failure()) return fail(*failure);
  if (abnormal || !gathered) return fail(kWorkerAbnormal);
  return in_order(std::move(*gathered));
}

// ---- adaptive jobs ----

struct AdaptiveRun {
  const scene::SceneRootLists* tree = nullptr;
  std::span<const SubtreeRange> ranges;
  const RangeSettings* settings = nullptr;
  // Guards the queue. Taken after the controller's lock wherever both are held; the reverse order
  // could deadlock.
  std::mutex queue_mutex;
  // Heaviest job first. Jobs are only ever removed, which keeps that order.
  std::deque<AdaptiveJob> queue;
  WorkerRun* run = nullptr;
};

// Waits for the next admissible job; nothing when the worker should leave.
std::optional<std::pair<AdaptiveJob, AdmissionTicket>> admit_next_job(AdaptiveRun& a) {
  // Requires a run that was built with a controller.
  AdmissionController& controller = *a.run->controller();
  auto lock = controller.lock();
  for (;;) {
    // Tested again after every wait, since the run may have been stopped or cancelled while this
    // worker slept.
    if (controller.stopped(lock) || a.run->stopping() || a.run->cancel().is_cancelled())
      return std::nullopt;
    std::unique_lock queue_lock(a.queue_mutex);
    // Jobs are never put back, so an empty queue means there is nothing left to wait for.
    if (a.queue.empty()) return std::nullopt;
    // The queue is heaviest first: its last job is its lightest.
    const std::uint64_t limit = controller.machine_limit(lock);
    // If even the lightest job exceeds the limit, none can be admitted and waiting would not help.
    // With weights 900, 500, 300 a limit of 250 refuses, while 400 goes on because the last job
    // may still run.
    if (a.queue.back().weight > limit) {
      controller.refuse(lock, fmt::format("单个导出任务估算需 {} MiB，超过当前机器允许的 {} MiB",
                                          whole_mib(a.queue.front().weight), whole_mib(limit)));
      return std::nullopt;
    }
    // Takes the heaviest job that has room now, so a lighter one may overtake: with room for 600,
    // weights 900, 500, 300 yield the 500.
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < a.queue.size() && !chosen; ++i)
      if (controller.has_room(lock, a.queue[i].weight)) chosen = i;
    if (chosen) {
      const AdaptiveJob job = a.queue[*chosen];
      const std::uint64_t waiting = controller.admitted_workers(lock) + a.queue.size();
      const std::uint64_t limit_workers = controller.logical_worker_limit();
      // Worker limit divided by admitted workers plus queued jobs, rounded up and at least 1. A
      // limit of 8 with one admitted and two queued gives (8 + 2) / 3 = 3 threads; a limit of 4
      // over ten gives 1.
      const std::uint64_t share = std::max<std::uint64_t>(
          1, (limit_workers + waiting - 1) / std::max<std::uint64_t>(waiting, 1));
      if (auto ticket = controller.try_admit(lock, job.weight, share)) {
        // Removed only once the ticket is granted, so a refused admission leaves the job in the
        // queue for a later round.
        a.queue.erase(a.queue.begin() + static_cast<std::ptrdiff_t>(*chosen));
        return std::make_pair(job, std::move(*ticket));
      }
    }
    // Must be let go before sleeping: a worker in carried_job takes this mutex while still holding
    // its ticket, and would block before it could release the room being waited for.
    queue_lock.unlock();
    controller.wait(lock);
  }
}

// After a leaf job: the next job of the queue when it is a leaf job no heavier than `ticket`, to
// run under the same ticket. It is the job a new admission would hand out first, and the ticket
// already holds its weight; one-leaf jobs take tens of microseconds, less than the round of the
// shared ledger that an admission and a release make.
std::optional<AdaptiveJob> carried_job(AdaptiveRun& a, const AdaptiveJob& done,
                                       const AdmissionTicket& ticket) {
  // A boolean job never passes its ticket on; its worker goes back through admission.
  if (done.boolean || a.run->stopping() || a.run->cancel().is_cancelled()) return std::nullopt;
  AdmissionController& controller = *a.run->controller();
  auto lock = controller.lock();
  if (controller.stopped(lock)) return std::nullopt;
  std::lock_guard queue_lock(a.queue_mutex);
  if (a.queue.empty()) return std::nullopt;
  const AdaptiveJob next = a.queue.front();
  // The front can be heavier than the ticket when it was passed over for lack of room. Carrying
  // then ends, and the released ticket may make that room.
  if (next.boolean || next.weight > ticket.weight()) return std::nullopt;
  a.queue.pop_front();
  controller.note_carried_job(lock);
  return next;
}

RangeOutcomes adaptive_reference_worker(AdaptiveRun& a) {
  RangeOutcomes outcomes;
  const RangeSettings& s = *a.settings;
  const auto& controller = a.run->controller();
  auto admitted = admit_next_job(a);
  while (admitted) {
    // Both names refer into the admitted pair, so a carried job overwrites the job in place while
    // the ticket stays the same.
    auto& [job, ticket] = *admitted;
    const SubtreeRange range = a.ranges[static_cast<std::size_t>(job.index)];
    const auto started = std::chrono::steady_clock::now();
    if (a.run->trace())
      write_trace_line(fmt::format(
          "EXCHANGE adaptive job={} nodes={}..{} weight_bytes={} input_faces={} "
          "input_vertices={} boolean={} started",
          job.index, range.start, range.end, job.weight, job.faces, job.points, job.boolean));
    // A new cache for each job, so that its memory ends with the job the ticket was weighed for.
    // The granted thread share counts only while the controller is live; otherwise the cache gets
    // one thread.
    auto cache = range_cache(a.run->cancel(), s.tolerance,
                             controller->live() ? ticket.granted_threads() : 1, s.strategy,
                             s.proven);
    RangeResult result =
        evaluate_range(*a.tree, range, s.depth, *cache, false, s.strategy, controller, s.progress,
                       true);
    // Read now because the cache is destroyed on the next line.
    const std::uint64_t hits = cache->hits;
    // Freed before the ticket is carried on or released, so the weight is not given to another job
    // while this one's solids still occupy memory.
    cache.reset();
    if (!result) a.run->record_failure(result.error().message());
    if (a.run->trace()) trace_job_end("EXCHANGE adaptive ", job.index, started, result, hits);
    outcomes.emplace_back(job.index, std::move(result));
    if (auto next = carried_job(a, job, ticket)) {
      job = *next;
      continue;
    }
    // Released before asking again: a worker that waited while holding its own ticket could be
    // waiting for the very room it occupies.
    ticket.release();
    admitted = admit_next_job(a);
  }
  return outcomes;
}

}  // namespace

// Appends, in tree order, the ranges left when nested unions are dissolved. The union nodes
// themselves are not emitted, and a union without children adds nothing. On an error the list may
// already hold some ranges.
std::expected<void, session::SessionError> expand_union_frontier(const scene::SceneRootLists& tree,
                                                        SubtreeRange range,
                                                        std::vector<SubtreeRange>& out,
                                                        std::uint32_t depth, CsgStrategy strategy,
                                                        const solid::ReferenceSolidCache& cache) {
  if (solid::reference_cache_cancelled(cache)) return fail("模型交换计算已取消");
  if (depth > kProductionTreeDepthLimit) return fail("生产树嵌套超过容量");
  if (range.start >= tree.render_tree.size()) return fail("生产子树越界");
  const RenderNode& node = tree.render_tree[static_cast<std::size_t>(range.start)];
  // Anything but a union is one indivisible job, with all the nodes below it.
  if (node.kind != RenderNode::kContainer || node.mode != RenderNode::kUnion) {
    out.push_back(range);
    return {};
  }
  auto children = child_subtree_ranges(tree, range.start);
  if (!children) return std::unexpected(std::move(children.error()));
  if (solid::reference_cache_cancelled(cache)) return fail("模型交换计算已取消");
  // A union without children covers just its own node, so its range must end one past its start.
  const std::uint64_t last = children->empty() ? range.start + 1 : children->back().end;
  if (last != range.end) return fail("生产子树边界不一致");
  if (strategy == CsgStrategy::GroupedFrontier && children->size() >= 2) {
    std::optional<SubtreeRange> cutting;
    std::size_t count = 0;
    for (const SubtreeRange& child : *children)
      if (is_cutting(tree.render_tree[static_cast<std::size_t>(child.start)])) {
        ++count;
        cutting = child;
      }
    // A lone cutting child with over three quarters of the nodes below the union keeps the union
    // whole. With 100 nodes below it, a child of 76 gives 304 > 300 and stays; one of 75 gives 300
    // and is split. The saved child is meaningful only when the count is 1.
    if (count == 1 && 4 * (cutting->end - cutting->start) > 3 * (range.end - range.start - 1)) {
      out.push_back(range);
      return {};
    }
  }
  for (const SubtreeRange& child : *children)
    if (auto done = expand_union_frontier(tree, child, out, depth + 1, strategy, cache); !done)
      return done;
  return {};
}

// One input range may yield none, one or many, so output positions do not match input positions.
// On an error the partial list is discarded.
std::expected<std::vector<SubtreeRange>, session::SessionError> plan_job_ranges(
    const scene::SceneRootLists& tree, std::span<const SubtreeRange> ranges, std::uint32_t depth,
    CsgStrategy strategy, const solid::ReferenceSolidCache& cache) {
  std::vector<SubtreeRange> out;
  for (const SubtreeRange& range : ranges)
    if (auto done = expand_union_frontier(tree, range, out, depth, strategy, cache); !done)
      return std::unexpected(std::move(done.error()));
  return out;
}

// Estimates from the source meshes alone, without evaluating anything. Nodes with no object, or
// with an index past the object list, add nothing to the estimate.
AdaptiveJob plan_adaptive_job(const scene::SceneRootLists& tree, SubtreeRange range,
                              std::uint64_t index) {
  AdaptiveJob job;
  job.index = index;
  for (std::uint64_t n = range.start; n < range.end && n < tree.render_tree.size(); ++n) {
    const RenderNode& node = tree.render_tree[static_cast<std::size_t>(n)];
    if (node.kind == RenderNode::kContainer) {
      // Any container with two or more children counts as a boolean, whatever its mode; this
      // raises a flag for the weight and keeps the job from being carried.
      if (node.child_count >= 2) job.boolean = true;
      continue;
    }
    if (node.object_index < 0) continue;
    const auto object = static_cast<std::size_t>(node.object_index);
    if (object >= tree.objects.size()) continue;
    const scene::SceneObject& source = tree.objects[object];
    job.points = saturating_add(job.points, source.points.size());
    if (!source.facet) continue;
    // A polygon of n corners makes n - 2 triangles: sizes 4, 3, 5 add 2 + 1 + 3 = 6, and sizes 0
    // to 2 add nothing. A negative size sets the count to the maximum, where saturating addition
    // holds it unless it is set again.
    for (const std::int32_t size : source.facet->polygon_sizes)
      job.faces =
          size < 0 ? UINT64_MAX
                   : saturating_add(job.faces, static_cast<std::uint64_t>(std::max(size - 2, 0)));
  }
  job.weight = job_weight_bytes(job.faces, job.points, job.boolean);
  return job;
}

std::vector<AdaptiveJob> plan_adaptive_jobs(const scene::SceneRootLists& tree,
                                            std::span<const SubtreeRange> ranges) {
  std::vector<AdaptiveJob> jobs;
  jobs.reserve(ranges.size());
  for (std::size_t i = 0; i < ranges.size(); ++i)
    jobs.push_back(plan_adaptive_job(tree, ranges[i], i));
  // Heaviest first, which the admission code relies on when it reads the queue's last job as the
  // lightest. Equal weights keep range order, and the stored index leads each result back to its
  // range.
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const AdaptiveJob& a, const AdaptiveJob& b) { return a.weight > b.weight; });
  return jobs;
}

// On a queue sorted heaviest first this finds the heaviest job that fits now. The caller must
// already hold the controller's lock; nothing is reserved here.
std::optional<std::size_t> first_admissible_job(const AdmissionController& controller,
                                                const AdmissionController::Lock& lock,
                                                std::span<const AdaptiveJob> queue) {
  for (std::size_t i = 0; i < queue.size(); ++i)
    if (controller.has_room(lock, queue[i].weight)) return i;
  return std::nullopt;
}

std::expected<RangeParts, session::SessionError> run_adaptive_jobs(const scene::SceneRootLists& tree,
                                                          std::span<const SubtreeRange> ranges,
                                                          const RangeSettings& settings) {
  // Must not be null; evaluate_subtree_ranges comes here only when a controller is set.
  const auto& controller = settings.controller;
  std::vector<AdaptiveJob> jobs = plan_adaptive_jobs(tree, ranges);
  const std::uint64_t workers =
      std::min<std::uint64_t>(jobs.size(), controller->logical_worker_limit());
  WorkerRun run(settings.cancel.value_or(core::CancelFlag{}), controller);
  if (run.trace())
    write_trace_line(
        fmt::format("EXCHANGE adaptive jobs={} worker_limit={} admission_budget_bytes={}",
                    jobs.size(), workers, controller->admission_budget_bytes()));
  const auto started = std::chrono::steady_clock::now();
  AdaptiveRun a;
  a.tree = &tree;
  a.ranges = ranges;
  a.settings = &settings;
  a.queue.assign(jobs.begin(), jobs.end());
  a.run = &run;
  // At least one worker is asked for when there are jobs, even if the controller's limit is zero;
  // without jobs none is.
  auto results = run_scoped_workers<RangeOutcomes>(
      run, static_cast<std::size_t>(std::max<std::uint64_t>(workers, jobs.empty() ? 0 : 1)),
      [&a](std::size_t) { return adaptive_reference_worker(a); }, kWorkerAbnormal);
  if (run.trace())
    write_trace_line(fmt::format("EXCHANGE adaptive jobs={} elapsed={}", jobs.size(),
                                 format_elapsed(std::chrono::steady_clock::now() - started)));
  bool abnormal = false;
  auto gathered = gather(results, ranges.size(), abnormal);
  // The order matters: workers leave queued jobs behind on a failure or a cancellation, so missing
  // results are reported as such only after those causes are ruled out.
  if (auto failure = run.first_failure()) return fail(*failure);
  if (abnormal) return fail(kWorkerAbnormal);
  if (run.cancel().is_cancelled()) return fail("模型交换计算已取消");
  if (!gathered) return fail("自适应生产任务未完整返回");
  return in_order(std::move(*gathered));
}

std::expected<RangeParts, session::SessionError> evaluate_subtree_ranges(
    const scene::SceneRootLists& tree, std::span<const SubtreeRange> ranges,
    const RangeSettings& settings) {
  std::uint64_t total = 0;
  for (const SubtreeRange& range : ranges) total = saturating_add(total, range.end - range.start);

  if (ranges.size() >= 2 && settings.worker_count >= 2) {
    std::size_t largest = 0;
    for (std::size_t i = 1; i < ranges.size(); ++i)
      if (ranges[i].end - ranges[i].start >= ranges[largest].end - ranges[largest].start)
        largest = i;
    const SubtreeRange dominant = ranges[largest];
    const std::uint64_t size = dominant.end - dominant.start;
    // With node counts 10, 80, 10 the middle range gives 320 > 300 and is taken as dominant. At
    // most one range can pass this test, so ties in the search above do not matter. A leaf is left
    // to the normal routes.
    if (saturating_mul(4, size) > saturating_mul(3, total) &&
        dominant.start < tree.render_tree.size() &&
        tree.render_tree[static_cast<std::size_t>(dominant.start)].kind == RenderNode::kContainer) {
      std::vector<SubtreeRange> siblings(ranges.begin(), ranges.end());
      siblings.erase(siblings.begin() + static_cast<std::ptrdiff_t>(largest));
      // The list is one shorter on each recursion, so this ends. A sibling's failure returns
      // before the costly branch is begun.
      auto lists = evaluate_subtree_ranges(tree, siblings, settings);
      if (!lists) return lists;
      if (stl_trace_enabled())
        write_trace_line(
            fmt::format("EXCHANGE dominant branch nodes={}..{} recursing after siblings",
                        dominant.start, dominant.end));
      auto cache =
          range_cache(settings.cancel, settings.tolerance,
                      std::min<std::uint64_t>(settings.worker_count, kMaxWorkerCacheThreads),
                      settings.strategy, settings.proven);
      // Runs on the calling thread with inner parallelism on, now that the siblings' workers are
      // done.
      auto parts = evaluate_range(tree, dominant, settings.depth, *cache, true, settings.strategy,
                                  settings.controller, settings.progress, true);
      if (!parts) return std::unexpected(std::move(parts.error()));
      // The branch's cache held the evaluation's largest solids, most of them freed into the
      // allocator arenas of the pool's threads: handed back while the parent's step begins.
      const auto let_go = [](std::unique_ptr<solid::ReferenceSolidCache> owned) {
        // The cache has to be destroyed before the trim, or its memory would not yet be free to
        // hand back.
        owned.reset();
        malloc_trim(0);
      };
      bool started = false;
      // With a slot from the caller, the cleanup runs in a thread the caller owns. Assigning to a
      // slot that still holds a running thread joins that one first.
      if (settings.release != nullptr) {
        try {
          *settings.release = std::jthread(let_go, std::move(cache));
          started = true;
        } catch (const std::system_error&) {
          // No thread to spare: the cache went with the failed start; the trim is done here.
          malloc_trim(0);
          started = true;
        }
      }
      if (!started) let_go(std::move(cache));
      // Inserting at the old position restores range order: for A, B, C with B dominant, the
      // siblings give A, C and B goes back to index 1.
      lists->insert(lists->begin() + static_cast<std::ptrdiff_t>(largest), std::move(*parts));
      return lists;
    }
  }
  if (settings.controller) return run_adaptive_jobs(tree, ranges, settings);
  return run_pool(tree, ranges, settings);
}

}  // namespace ov::production
