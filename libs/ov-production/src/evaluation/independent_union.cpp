/*
 * Unites each group of exchange parts into one part, giving results in group order. Groups that
 * qualify are imported on the calling thread, united on up to three worker threads under memory
 * leases, and turned back into parts on the calling thread after a join; the others are united in
 * place between batches. Without a cancel token, or when a qualifying group is estimated above the
 * machine limit, all groups are united serially. The first error ends the run, and workers still
 * in flight are joined before it is returned.
 */
#include "ov-production/evaluation/independent_union.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "ov-production/scheduling/admission.hpp"
#include "ov-production/errors.hpp"
#include "ov-core/stop.hpp"
#include "ov-core/thread_number.hpp"

namespace ov::production::independent_union {

// A group goes to a worker only when its size is within both bounds and each part carries face
// sources, because the worker path builds keyed operands and attributed_operand requires them.
bool is_worker_group(std::span<const ExchangePart> group) {
  return group.size() >= kMinWorkerGroup && group.size() <= kMaxWorkerGroup &&
         std::all_of(group.begin(), group.end(), [](const ExchangePart& part) {
           return part.provenance.face_sources != nullptr;
         });
}

GroupFigures group_figures(std::span<const ExchangePart> group) {
  GroupFigures figures;
  for (const ExchangePart& part : group) {
    figures.positions = saturating_add(figures.positions, part.mesh.positions.size());
    figures.triangles = saturating_add(figures.triangles, part.mesh.triangles.size());
  }
  return figures;
}

// Computes triangles times their byte rate, plus a fixed base, plus positions times theirs. The
// saturating arithmetic keeps a huge group at the top of the range, where it fails the machine
// limit; a wrapped sum could look small and be admitted.
std::uint64_t group_estimate_bytes(const GroupFigures& figures) {
  return saturating_add(
      saturating_add(saturating_mul(kBytesPerTriangle, figures.triangles), kGroupBaseBytes),
      saturating_mul(kBytesPerPosition, figures.positions));
}

// Leaves the group untouched, so the caller can still read it afterwards. The provenance is
// composed first and a failure there costs no Boolean; its face sources are then replaced by those
// the union reports for the new triangles.
std::expected<ExchangePart, session::SessionError> union_group(std::span<const ExchangePart> group,
                                                      solid::ReferenceSolidCache& cache,
                                                      const PartBackend& backend) {
  core::require(!group.empty(), "an independent union group is never empty");
  auto provenance = compose_provenance(group);
  if (!provenance) return std::unexpected(std::move(provenance.error()));
  auto united =
      face_provenance::boolean_items(kernel::BooleanOp::Union, group, cache, true, backend);
  if (!united) return std::unexpected(std::move(united.error()));
  provenance->face_sources = std::move(united->face_sources);
  return ExchangePart{std::move(united->mesh), std::move(*provenance), group.front().layer};
}

// Same result path as union_group, but the group is consumed and its meshes can be moved into the
// operands instead of copied.
std::expected<ExchangePart, session::SessionError> union_taking_group(
    std::vector<ExchangePart> group, solid::ReferenceSolidCache& cache,
    const PartBackend& backend) {
  core::require(!group.empty(), "an independent union group is never empty");
  auto provenance = compose_provenance(group);
  if (!provenance) return std::unexpected(std::move(provenance.error()));
  // Read before the move below, which leaves the group without usable parts.
  const std::uint32_t layer = group.front().layer;
  auto united = face_provenance::boolean_taking_items(kernel::BooleanOp::Union, std::move(group),
                                                      cache, true, backend);
  if (!united) return std::unexpected(std::move(united.error()));
  provenance->face_sources = std::move(united->face_sources);
  return ExchangePart{std::move(united->mesh), std::move(*provenance), layer};
}

namespace {

using Parts = std::vector<ExchangePart>;
using Groups = std::vector<Parts>;
// A worker's union: the united solid, nothing when the grouped union declined, or its failure.
using UnionOutcome = std::expected<std::optional<kernel::Solid>, std::string>;

std::unexpected<session::SessionError> fail(std::string_view text) {
  return std::unexpected(production_export_error(text));
}

constexpr std::string_view kWorkerAbnormal = "独立组合工作线程异常；未写入目标文件";

std::string stop_text(const AdmissionController& controller) {
  return controller.failure().value_or("独立组合计算已取消");
}

// Unites one group after another on the calling thread and returns at the first failure, dropping
// the parts already made.
std::expected<Parts, session::SessionError> serial_unions(const Groups& groups,
                                                 solid::ReferenceSolidCache& cache,
                                                 const PartBackend& backend) {
  Parts out;
  out.reserve(groups.size());
  for (const Parts& group : groups) {
    auto united = union_group(group, cache, backend);
    if (!united) return std::unexpected(std::move(united.error()));
    out.push_back(std::move(*united));
  }
  return out;
}

// The body of a union worker thread.
UnionOutcome independent_union_worker(solid::GroupedUnionJob job, std::uint64_t group,
                                      std::uint64_t input_faces, WorkerRun& run) {
  if (run.trace())
    write_trace_line(
        fmt::format("EXCHANGE independent_union start group={} thread={} input_faces={}", group,
                    core::current_thread_id_text(), input_faces));
  const auto started = std::chrono::steady_clock::now();
  auto united = solid::run_grouped_reference_union(std::move(job));
  // Three endings are kept apart: an error, a solid, and an empty optional, which is a success
  // meaning that the grouped union declined and collect_finished must unite the group another way.
  UnionOutcome outcome;
  if (!united) {
    // Recorded in the shared run as well as returned, so the dispatching thread can see the
    // failure before it joins this worker.
    run.record_failure(united.error().message);
    outcome = std::unexpected(united.error().message);
  } else {
    outcome = std::move(*united);
  }
  if (run.trace()) {
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - started;
    write_trace_line(fmt::format(
        "EXCHANGE independent_union end group={} thread={} elapsed_ms={:.3f} success={}", group,
        core::current_thread_id_text(), elapsed.count(), outcome.has_value()));
  }
  return outcome;
}

// One worker in flight: its lease, its thread and where the thread leaves its outcome.
struct InFlight {
  // Members are destroyed in reverse order, so the thread is joined before its outcome slot is
  // freed and before the lease goes. Reordering them would let a running worker write to freed
  // memory.
  std::optional<AdmissionTicket> lease;
  std::size_t group = 0;
  // Held on the heap so that its address stays the same when this struct is moved into the
  // in-flight list; the thread writes through a raw pointer to it.
  std::unique_ptr<std::optional<UnionOutcome>> outcome =
      std::make_unique<std::optional<UnionOutcome>>();
  std::jthread thread;
};

// Runs on one calling thread, which alone touches the in-flight list and the results. Needs a
// cache with a cancel token, since the constructor dereferences it. Workers go out in batches: a
// full batch is joined as a whole before the next group is dispatched, so three slots do not
// refill one by one.
class ParallelUnion {
 public:
  ParallelUnion(Groups& groups, solid::ReferenceSolidCache& cache,
                const std::shared_ptr<AdmissionController>& controller, const PartBackend& backend)
      : groups_(groups),
        cache_(cache),
        controller_(*controller),
        backend_(backend),
        run_(*cache.cancel, controller),
        max_jobs_(controller->logical_worker_limit() >= 8 ? 3 : 2) {}

  // Walks the groups by index, and advances only once a group is either united or handed to a
  // worker. Each error path goes through abort, so no thread outlives the call.
  std::expected<Parts, session::SessionError> run() {
    std::size_t g = 0;
    while (g < groups_.size()) {
      if (run_.stopping() || run_.cancel().is_cancelled()) return abort(failure_error());
      if (in_flight_.size() >= max_jobs_)
        if (auto done = collect_finished(); !done) return abort(std::move(done.error()));
      const Parts& group = groups_[g];
      if (!is_worker_group(group)) {
        // The running workers hold earlier groups. With groups 0 and 1 in flight and group 2
        // united here, collecting first keeps the results in the order 0, 1, 2.
        if (auto done = collect_finished(); !done) return abort(std::move(done.error()));
        auto united = union_group(group, cache_, backend_);
        if (!united) return abort(std::move(united.error()));
        results_.push_back(std::move(*united));
        ++g;
        continue;
      }
      const GroupFigures figures = group_figures(group);
      const std::uint64_t estimate = group_estimate_bytes(figures);
      auto lease = admit(estimate);
      if (!lease) return abort(std::move(lease.error()));
      if (!*lease) {
        // Refused while workers run: wait for them, then try the same group again.
        if (auto done = collect_finished(); !done) return abort(std::move(done.error()));
        // The index is not advanced. The in-flight list is now empty, so the next admit call waits
        // for room instead of giving up after one try.
        continue;
      }
      auto operands = attributed_operands(group);
      if (!operands) {
        (*lease)->release();
        return abort(std::move(operands.error()));
      }
      auto imported = solid::import_attributed_references(cache_, *operands);
      if (!imported) {
        (*lease)->release();
        return abort(production_export_error(imported.error().message));
      }
      // An empty import means the group cannot take the grouped route. Its lease is returned
      // before the earlier workers are collected and the group is united here.
      if (!*imported) {
        (*lease)->release();
        if (auto done = collect_finished(); !done) return abort(std::move(done.error()));
        auto united = union_group(group, cache_, backend_);
        if (!united) return abort(std::move(united.error()));
        results_.push_back(std::move(*united));
        ++g;
        continue;
      }
      if (run_.trace())
        write_trace_line(fmt::format(
            "EXCHANGE independent_union dispatch group={} input_faces={} lease_workers={} "
            "in_flight={} max_jobs={}",
            g, figures.triangles,
            (*lease)->granted_threads() == 0 ? 1 : (*lease)->granted_threads(),
            in_flight_.size() + 1, max_jobs_));
      InFlight worker;
      worker.lease = std::move(**lease);
      worker.group = g;
      // Taken before the worker is moved into the list; moving the unique_ptr leaves the
      // pointed-to slot where it is.
      auto* slot = worker.outcome.get();
      // The job moves into a shared holder: the starter takes a copyable body.
      auto held = std::make_shared<solid::GroupedUnionJob>(std::move(**imported));
      // The group index and face count are captured by value because the loop goes on changing its
      // own variables while the thread runs.
      auto started = run_.start_thread([this, slot, held, g, faces = figures.triangles] {
        try {
          slot->emplace(independent_union_worker(std::move(*held), g, faces, run_));
        } catch (...) {
          // An empty slot is how collect_finished recognises a worker that ended by exception.
          slot->reset();
          run_.record_abnormal(kWorkerAbnormal);
        }
      });
      if (!started) {
        // The refusal is the failure, recorded before the flag goes up, so the workers it
        // stops never make it read as a cancellation.
        worker.lease.reset();
        run_.record_failure(started.error());
        return abort(production_export_error(started.error()));
      }
      worker.thread = std::move(*started);
      in_flight_.push_back(std::move(worker));
      ++g;
    }
    if (auto done = collect_finished(); !done) return abort(std::move(done.error()));
    if (results_.size() != groups_.size())
      return abort(production_export_error("独立组合任务未完整返回"));
    // The explicit move is needed because a member, unlike a local variable, would be copied on
    // return.
    return std::move(results_);
  }

 private:
  // A recorded worker failure takes precedence, then the controller's own failure, and last the
  // cancellation text.
  session::SessionError failure_error() const {
    if (auto text = run_.first_failure()) return production_export_error(*text);
    return production_export_error(stop_text(controller_));
  }

  // A lease, nothing when refused while workers run, or the error that ends the run.
  std::expected<std::optional<AdmissionTicket>, session::SessionError> admit(std::uint64_t estimate) {
    auto lock = controller_.lock();
    // With workers in flight a refusal must come back at once: their leases are given up by this
    // same thread in collect_finished, so waiting here could wait for memory that only this thread
    // can free.
    const bool one_try = !in_flight_.empty();
    for (;;) {
      // Checked again on every pass, since a stop or a cancellation can arrive while the thread
      // waits.
      if (controller_.stopped(lock) || run_.stopping() || run_.cancel().is_cancelled()) {
        lock.unlock();
        if (one_try) return std::unexpected(production_export_error(stop_text(controller_)));
        return std::unexpected(failure_error());
      }
      const std::uint64_t limit = controller_.machine_limit(lock);
      // An estimate over the limit is refused rather than queued. The limit is read afresh on each
      // pass, so a group that passed the check in the free run function can still be refused here.
      if (estimate > limit) {
        std::string message = one_try
                                  ? fmt::format("独立组合任务估算需 {} MiB，超过允许的 {} MiB",
                                                whole_mib(estimate), whole_mib(limit))
                                  : fmt::format("减体缓存估算需 {} MiB，超过当前机器允许的 {} MiB",
                                                whole_mib(estimate), whole_mib(limit));
        controller_.refuse(lock, message);
        lock.unlock();
        if (one_try) return std::unexpected(production_export_error(message));
        return std::unexpected(failure_error());
      }
      if (auto ticket = controller_.try_admit(lock, estimate, 1))
        return std::optional<AdmissionTicket>(std::move(*ticket));
      if (one_try) return std::optional<AdmissionTicket>();
      controller_.wait(lock);
    }
  }

  // Joins every running worker and turns their unions into parts, in dispatch order.
  std::expected<void, session::SessionError> collect_finished() {
    // The list is emptied before anything can fail, so an abort after an error from here finds no
    // worker to join a second time.
    std::vector<InFlight> finished = std::move(in_flight_);
    in_flight_.clear();
    bool abnormal = false;
    for (InFlight& worker : finished) {
      // All threads are joined before any outcome is judged; returning at the first bad one would
      // leave others running.
      worker.thread.join();
      if (!*worker.outcome) {
        abnormal = true;
        worker.lease.reset();
      }
    }
    // A recorded failure is reported ahead of the general abnormal text, as it says more about the
    // cause.
    if (run_.first_failure()) return std::unexpected(failure_error());
    if (abnormal) return std::unexpected(production_export_error(kWorkerAbnormal));
    for (InFlight& worker : finished) {
      UnionOutcome& outcome = **worker.outcome;
      if (!outcome) return std::unexpected(production_export_error(outcome.error()));
      const Parts& group = groups_[worker.group];
      auto provenance = compose_provenance(group);
      if (!provenance) return std::unexpected(std::move(provenance.error()));
      solid::SolidMesh mesh;
      // The grouped union has already declined this group, so the Boolean is asked not to try it
      // again and folds the operands directly.
      if (!*outcome) {
        auto united = face_provenance::boolean_items(kernel::BooleanOp::Union, group, cache_, false,
                                                     backend_);
        if (!united) return std::unexpected(std::move(united.error()));
        mesh = std::move(united->mesh);
        provenance->face_sources = std::move(united->face_sources);
      } else {
        auto operand = solid::attributed_operand_from_solid(cache_, std::move(**outcome));
        if (!operand) return std::unexpected(production_export_error(operand.error().message));
        mesh = {std::move(operand->positions), std::move(operand->triangles)};
        provenance->face_sources = FaceSources::compact(std::move(operand->face_sources));
      }
      results_.push_back({std::move(mesh), std::move(*provenance), group.front().layer});
      // Held until the result has become a part, so the admitted memory also covers the conversion
      // above.
      worker.lease.reset();
    }
    return {};
  }

  std::unexpected<session::SessionError> abort(session::SessionError error) {
    // Comes before the joins, because each join blocks until its worker ends. The error was built
    // by the caller, so what abandoning records cannot change it.
    run_.abandon(true);
    for (InFlight& worker : in_flight_) {
      worker.thread.join();
      worker.lease.reset();
    }
    in_flight_.clear();
    return std::unexpected(std::move(error));
  }

  // Operands and provenance are read from here until the last collect, so the groups must outlive
  // this object.
  Groups& groups_;
  solid::ReferenceSolidCache& cache_;
  AdmissionController& controller_;
  const PartBackend& backend_;
  // Declared ahead of the in-flight list and so destroyed after it: the worker bodies use it until
  // their threads are joined.
  WorkerRun run_;
  std::size_t max_jobs_;
  std::vector<InFlight> in_flight_;
  Parts results_;
};

}  // namespace

// Picks the serial or the parallel route; both give one part per group in the same order.
std::expected<std::vector<ExchangePart>, session::SessionError> run(
    std::vector<std::vector<ExchangePart>> groups, solid::ReferenceSolidCache& cache,
    const std::shared_ptr<AdmissionController>& controller, const PartBackend& backend) {
  core::require(controller != nullptr, "an independent union runs under a controller");
  if (!cache.cancel) return serial_unions(groups, cache, backend);
  if (cache.cancel->is_cancelled()) return fail(stop_text(*controller));
  {
    auto lock = controller->lock();
    const bool stopped = controller->stopped(lock);
    lock.unlock();
    if (stopped) return fail(stop_text(*controller));
  }
  // One oversized worker group sends all the groups down the serial route, before any thread
  // starts, instead of letting admit refuse it halfway.
  for (const Parts& group : groups) {
    if (!is_worker_group(group)) continue;
    const std::uint64_t estimate = group_estimate_bytes(group_figures(group));
    auto lock = controller->lock();
    if (estimate > controller->machine_limit(lock)) return serial_unions(groups, cache, backend);
  }
  return ParallelUnion(groups, cache, controller, backend).run();
}

}  // namespace ov::production::independent_union
