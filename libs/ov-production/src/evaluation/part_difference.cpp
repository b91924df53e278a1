/*
 * Cuts a list of cutters out of each base part, with at most one difference call per base, and
 * drops bases left without triangles. evaluate_difference computes the cutter boxes once, then
 * walks the parts on the caller's cache or starts workers that claim part indices from an atomic
 * counter. Each worker keeps one private cache across its parts, and nothing from it returns to
 * the caller's cache. Outcomes carry their part index and are sorted and checked for gaps before
 * any is used, so the result follows the input order.
 */
#include "ov-production/evaluation/part_difference.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "ov-production/scheduling/admission.hpp"
#include "ov-production/errors.hpp"
#include "ov-platform/system_status.hpp"

namespace ov::production {

namespace {

// subtract_overlapping_cutters on a base of its own: its mesh becomes the Boolean's first
// operand, or the result when no cutter meets it, without a copy.
std::expected<std::optional<ExchangePart>, session::SessionError> subtract_from(
    ExchangePart base, std::span<const ExchangePart> cutters, std::span<const PartBox> cutter_boxes,
    solid::ReferenceSolidCache& cache, const PartBackend& backend) {
  std::vector<ExchangePart> operands;
  // Copied with the layer before the loop, because the base may be moved into the operands there.
  PartProvenance provenance = base.provenance;
  const std::uint32_t layer = base.layer;
  if (!cutters.empty()) {
    const PartBox box = part_box(base.mesh.positions);
    // A cutter without a box at its index is ignored, so both lists must have the same length and
    // order.
    const std::size_t n = std::min(cutters.size(), cutter_boxes.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (!boxes_touch(box, cutter_boxes[i])) continue;
      // The base moves in at the first cutter that meets it, which keeps it the first operand, the
      // one the others are subtracted from. Its box was taken before, while the mesh was still
      // there.
      if (operands.empty()) operands.push_back(std::move(base));
      provenance = merge_cutter_provenance(provenance, cutters[i].provenance);
      operands.push_back(cutters[i]);
    }
  }
  ExchangePart out{{}, std::move(provenance), layer};
  // No operands means the base was never moved from, so its mesh is still whole.
  if (operands.empty()) {
    out.mesh = std::move(base.mesh);
  } else {
    auto result = face_provenance::boolean_taking_items(kernel::BooleanOp::Difference,
                                                        std::move(operands), cache, true, backend);
    if (!result) return std::unexpected(std::move(result.error()));
    out.mesh = std::move(result->mesh);
    out.provenance.face_sources = std::move(result->face_sources);
  }
  // An empty result is not an error: the base was cut away completely or had no triangles to begin
  // with.
  if (out.mesh.triangles.empty()) return std::nullopt;
  return out;
}

}  // namespace

// Gives subtract_from a copy, so the caller's base stays as it was.
std::expected<std::optional<ExchangePart>, session::SessionError> subtract_overlapping_cutters(
    const ExchangePart& base, std::span<const ExchangePart> cutters,
    std::span<const PartBox> cutter_boxes, solid::ReferenceSolidCache& cache,
    const PartBackend& backend) {
  return subtract_from(base, cutters, cutter_boxes, cache, backend);
}

namespace {

// Triangles and vertices of all parts and cutters, saturating.
std::pair<std::uint64_t, std::uint64_t> input_figures(std::span<const ExchangePart> parts,
                                                      std::span<const ExchangePart> cutters) {
  std::uint64_t faces = 0;
  std::uint64_t vertices = 0;
  for (const auto list : {parts, cutters})
    for (const ExchangePart& part : list) {
      // Saturating, so a total beyond 64 bits stays at the maximum instead of wrapping round to a
      // small count.
      faces = saturating_add(faces, part.mesh.triangles.size());
      vertices = saturating_add(vertices, part.mesh.positions.size());
    }
  return {faces, vertices};
}

}  // namespace

// Covers all parts and cutters rather than a share per worker, because one worker may claim every
// part and keeps the same cache throughout.
std::uint64_t worker_cache_weight_bytes(std::span<const ExchangePart> parts,
                                        std::span<const ExchangePart> cutters) {
  const auto [faces, vertices] = input_figures(parts, cutters);
  return job_weight_bytes(faces, vertices, true);
}

// A value out of range becomes 0 and is not clamped: NaN, -1.0 and anything above the maximum all
// give 0, while the maximum itself is kept.
double worker_cache_tolerance(double tolerance) {
  return std::isfinite(tolerance) && tolerance >= 0.0 && tolerance <= kMaxWorkerCacheTolerance
             ? tolerance
             : 0.0;
}

std::uint64_t worker_cache_threads(std::uint64_t n) {
  return std::clamp<std::uint64_t>(n, 1, kMaxWorkerCacheThreads);
}

namespace {

using DifferenceResult = std::expected<std::optional<ExchangePart>, session::SessionError>;
using DifferenceOutcomes = std::vector<std::pair<std::size_t, DifferenceResult>>;

// One difference run on worker threads.
struct DifferenceRun {
  std::vector<ExchangePart> parts;
  std::span<const ExchangePart> cutters;
  std::vector<PartBox> boxes;
  const PartBackend* backend = nullptr;
  std::atomic<std::uint64_t> next{0};
  WorkerRun* run = nullptr;
  double tolerance = 0.0;
  bool grouped_union = false;
  std::uint64_t worker_limit = 1;
  // Stays 0 without a controller, where no admission reads it.
  std::uint64_t weight = 0;
};

// Waits until the worker is admitted; nothing when the run, the controller or the parts end
// first, or when the weight can never fit this machine.
std::optional<AdmissionTicket> admit_difference_worker(DifferenceRun& d) {
  AdmissionController& controller = *d.run->controller();
  auto lock = controller.lock();
  for (;;) {
    // Once `next` reaches the part count there is nothing left to claim, so a worker still waiting
    // leaves without a ticket.
    if (controller.stopped(lock) || d.run->stopping() || d.run->cancel().is_cancelled() ||
        d.next.load() >= d.parts.size())
      return std::nullopt;
    const std::uint64_t limit = controller.machine_limit(lock);
    if (d.weight > limit) {
      controller.refuse(lock, fmt::format("减体缓存估算需 {} MiB，超过当前机器允许的 {} MiB",
                                          whole_mib(d.weight), whole_mib(limit)));
      return std::nullopt;
    }
    if (auto ticket = controller.try_admit(lock, d.weight, 1)) return ticket;
    controller.wait(lock);
  }
}

DifferenceOutcomes difference_worker(DifferenceRun& d) {
  DifferenceOutcomes outcomes;
  const auto& controller = d.run->controller();
  std::optional<AdmissionTicket> ticket;
  std::uint64_t threads = d.worker_limit;
  if (controller) {
    // Held until the worker returns, unlike the ticket per group in group_worker, because the
    // cache it accounts for lives across all parts this worker takes.
    ticket = admit_difference_worker(d);
    if (!ticket) return outcomes;
    // A controller that is not live leaves each worker one thread; without any controller each
    // gets the full `worker_limit`.
    threads = controller->live() ? ticket->granted_threads() : 1;
  }
  solid::ReferenceSolidCache cache;
  cache.cancel = d.run->cancel();
  cache.stitch_tolerance = worker_cache_tolerance(d.tolerance);
  cache.grouped_union = d.grouped_union;
  cache.worker_limit = worker_cache_threads(threads);

  while (!d.run->stopping()) {
    const std::uint64_t index = d.next.fetch_add(1);
    // Claiming the last part wakes the workers waiting for admission, which then see that none are
    // left. With 5 parts this first happens at index 4; without it they could sleep on with no
    // work to come.
    if (controller && saturating_add(index, 1) >= d.parts.size()) controller->notify_all();
    if (index >= d.parts.size()) break;
    const auto started = std::chrono::steady_clock::now();
    DifferenceResult result = subtract_overlapping_cutters(d.parts[static_cast<std::size_t>(index)],
                                                           d.cutters, d.boxes, cache, *d.backend);
    // The error is recorded for the whole run, and the outcome is still stored below under its
    // index.
    if (!result) d.run->record_failure(result.error().message());
    if (d.run->trace()) {
      const std::uint64_t faces = result && *result ? (*result)->mesh.triangles.size() : 0;
      write_trace_line(fmt::format("DIFFERENCE part={} elapsed={} faces={}", index,
                                   format_elapsed(std::chrono::steady_clock::now() - started),
                                   outcome_trace_text(result ? nullptr : &result.error(), faces)));
    }
    outcomes.emplace_back(static_cast<std::size_t>(index), std::move(result));
  }
  return outcomes;
}

std::unexpected<session::SessionError> fail(std::string_view text) {
  return std::unexpected(production_export_error(text));
}

constexpr std::string_view kWorkerAbnormal = "减体工作线程异常；未写入目标文件";

}  // namespace

std::expected<std::vector<ExchangePart>, session::SessionError> evaluate_difference(
    std::vector<ExchangePart> parts, std::span<const ExchangePart> cutters,
    solid::ReferenceSolidCache& cache, bool parallel,
    const std::shared_ptr<AdmissionController>& controller, const PartBackend& backend) {
  std::vector<ExchangePart> out;
  if (parts.empty()) return out;
  std::vector<PartBox> boxes = item_bounds(cutters);

  // Runs in input order on the caller's cache, which later steps can go on using; the first error
  // ends the loop.
  if (!parallel || parts.size() == 1) {
    for (ExchangePart& part : parts) {
      auto result = subtract_from(std::move(part), cutters, boxes, cache, backend);
      if (!result) return std::unexpected(std::move(result.error()));
      if (*result) out.push_back(std::move(**result));
    }
    return out;
  }

  const std::uint64_t processors = platform::processor_count();
  const std::uint64_t worker_limit =
      cache.worker_limit == 0 ? 1 : std::min<std::uint64_t>(cache.worker_limit, processors);
  // The smallest of the limits wins: 3 parts, a cache limit of 8, 16 processors and a controller
  // limit of 2 give 2 workers. The maximum below lifts a result of 0 to 1.
  std::uint64_t workers = std::min<std::uint64_t>({parts.size(), worker_limit, processors});
  if (controller) workers = std::min(workers, controller->logical_worker_limit());
  workers = std::max<std::uint64_t>(workers, 1);

  WorkerRun run(cache.cancel.value_or(core::CancelFlag{}), controller);
  DifferenceRun d;
  d.parts = std::move(parts);
  d.cutters = cutters;
  d.boxes = std::move(boxes);
  d.backend = &backend;
  d.run = &run;
  d.tolerance = cache.stitch_tolerance;
  d.grouped_union = cache.grouped_union;
  d.worker_limit = worker_limit;
  // Reads `d.parts`, since `parts` has been moved from by now.
  if (controller) d.weight = worker_cache_weight_bytes(d.parts, cutters);

  if (run.trace()) {
    write_trace_line(fmt::format("DIFFERENCE parts={} cutters={} workers={}", d.parts.size(),
                                 cutters.size(), workers));
    if (controller) {
      const auto [faces, vertices] = input_figures(d.parts, cutters);
      write_trace_line(fmt::format(
          "DIFFERENCE adaptive worker_cache_weight_bytes={} input_faces={} input_vertices={} "
          "admission_budget_bytes={}",
          d.weight, faces, vertices, controller->admission_budget_bytes()));
    }
  }

  const auto results = run_scoped_workers<DifferenceOutcomes>(
      run, static_cast<std::size_t>(workers), [&d](std::size_t) { return difference_worker(d); },
      kWorkerAbnormal);

  bool worker_failed = false;
  DifferenceOutcomes combined;
  for (const auto& result : results) {
    if (!result) {
      worker_failed = true;
      continue;
    }
    for (const auto& outcome : *result) combined.push_back(outcome);
  }
  // A recorded error comes first, as it names the cause; a worker that failed without one only
  // gives the general text.
  if (auto failure = run.first_failure()) return fail(*failure);
  if (worker_failed) return fail(kWorkerAbnormal);
  if (controller && run.cancel().is_cancelled()) return fail("减体计算已取消");
  std::sort(combined.begin(), combined.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // Every part must come back exactly once, whatever ended the workers.
  bool complete = combined.size() == d.parts.size();
  // After sorting, the indices must run 0, 1, 2 and so on. Three outcomes 0, 1, 1 have the right
  // count but fail at position 2, which shows both the duplicate and the gap.
  for (std::size_t i = 0; complete && i < combined.size(); ++i) complete = combined[i].first == i;
  if (!complete) return fail(controller ? "自适应减体任务未完整返回" : kWorkerAbnormal);
  for (auto& [index, result] : combined) {
    if (!result) return std::unexpected(std::move(result.error()));
    // Bases that were cut away hold no part, so the output can be shorter than the input and its
    // positions need not match.
    if (*result) out.push_back(std::move(**result));
  }
  return out;
}

}  // namespace ov::production
