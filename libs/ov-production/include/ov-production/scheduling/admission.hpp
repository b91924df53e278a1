// Admission of the production evaluation's worker jobs against memory: one controller per
// adaptive evaluation weighs every worker's or job's estimated memory against the machine and,
// when live, against the memory budget and CPU worker grants that every process of the session
// shares through the resource coordinator. Also the pieces every parallel scheduler of the
// evaluation shares: the run's stop, cancel and first-failure state, scoped worker threads, and
// the trace lines' number forms.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ov-session/session_error.hpp"
#include "ov-production/scheduling/scheduler_report.hpp"
#include "ov-core/cancel.hpp"
#include "ov-core/thread_start.hpp"
#include "ov-resources/coordinator.hpp"
#include "ov-resources/memory_reservation.hpp"

namespace ov::production {

inline constexpr std::uint64_t kMiB = 1'048'576;
// The weight of a job with a Boolean: 256 MiB (the winding-index peak included).
inline constexpr std::uint64_t kBooleanJobBaseBytes = 268'435'456;
// The weight of a job that only builds leaves: 4 MiB.
inline constexpr std::uint64_t kLeafJobBaseBytes = 4'194'304;
// The machine limit when the coordinator has no memory figures: 512 MiB.
inline constexpr std::uint64_t kUnknownMachineLimitBytes = 536'870'912;
// How long an admission waits for a wake-up before it looks again.
inline constexpr std::chrono::milliseconds kAdmissionRecheck{100};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

// The memory a Boolean job (or a difference worker's cache) may need: 256 MiB + 1280 B per input
// face + 64 B per input vertex; a leaf job: 4 MiB + 64 B per face + 24 B per vertex. Saturating.
std::uint64_t job_weight_bytes(std::uint64_t faces, std::uint64_t vertices, bool boolean);

class AdmissionController;

// One admission: the weight it holds against the controller and, with a live controller, the
// memory reservation and worker grant taken from the coordinator. Given back when dropped.
class AdmissionTicket {
 public:
  AdmissionTicket(AdmissionTicket&& other) noexcept;
  AdmissionTicket& operator=(AdmissionTicket&& other) noexcept;
  AdmissionTicket(const AdmissionTicket&) = delete;
  AdmissionTicket& operator=(const AdmissionTicket&) = delete;
  ~AdmissionTicket() { release(); }

  std::uint64_t weight() const { return weight_; }
  // Worker threads granted by the coordinator; 0 without a grant (controller not live).
  std::uint64_t granted_threads() const { return grant_ ? grant_->workers : 0; }

  // Gives the reservation and the grant back to the coordinator, then the weight back to the
  // controller and wakes every waiting admission. Idempotent.
  void release();

 private:
  friend class AdmissionController;
  AdmissionTicket(std::shared_ptr<AdmissionController> controller, std::uint64_t weight,
                  std::optional<resources::MemoryReservation> reservation,
                  std::optional<resources::WorkerGrant> grant);

  std::shared_ptr<AdmissionController> controller_;
  std::uint64_t weight_ = 0;
  std::optional<resources::MemoryReservation> reservation_;
  std::optional<resources::WorkerGrant> grant_;
};

class AdmissionController : public std::enable_shared_from_this<AdmissionController> {
 public:
  using Lock = std::unique_lock<std::mutex>;

  // A controller with the fixed `figures` (their counters are ignored). `coordinator` null: not
  // live, admission by the controller's own admission budget alone. `start` starts the worker
  // threads of every run under this controller.
  AdmissionController(SchedulerReport figures, resources::Coordinator* coordinator,
                      core::ThreadStarter start = core::start_system_thread);

  // The controller of an adaptive evaluation asking for `workers` workers, from this machine's
  // memory status and processor count, live on `coordinator`.
  static std::shared_ptr<AdmissionController> create(std::uint64_t workers,
                                                     resources::Coordinator& coordinator);

  bool live() const { return coordinator_ != nullptr; }
  std::uint64_t logical_worker_limit() const { return figures_.logical_worker_limit; }
  std::uint64_t admission_budget_bytes() const { return figures_.admission_budget_bytes; }
  const core::ThreadStarter& thread_start() const { return start_; }

  // The fixed figures with the counters as they are now.
  SchedulerReport report() const;
  // The oversize refusal recorded by an admission, if any.
  std::optional<std::string> failure() const;
  bool stopped() const;
  // Sets stopped and wakes every waiting admission.
  void stop();
  // Increments the wake counter and wakes every waiter.
  void notify_all();

  Lock lock() const { return Lock(mutex_); }
  // Releases `lock`, sleeps until the wake counter moves or 100 ms pass, and locks again.
  void wait(Lock& lock) const;

  // Under the lock. The heaviest single admission this machine allows now: live, 70 % of the
  // total physical memory (512 MiB without memory figures), and never more than the
  // coordinator's whole memory budget, which a heavier weight could never fit; not live, the
  // admission budget.
  std::uint64_t machine_limit(const Lock& lock) const;
  // Under the lock: stops with `message` as the failure (replacing an earlier one) and wakes.
  void refuse(Lock& lock, std::string message);
  // Under the lock: a worker slot is free, the admitted bytes plus `weight` do not overflow, and
  // there is memory room (live: weight <= coordinator budget - all reserved bytes; not live:
  // admitted + weight <= admission budget).
  bool has_room(const Lock& lock, std::uint64_t weight) const;
  // Under the lock, one attempt: has_room, then (live) a grant of up to `threads` workers and a
  // reservation of `weight`; on success the counters are raised. Nothing when refused (what was
  // taken from the coordinator is given back).
  std::optional<AdmissionTicket> try_admit(const Lock& lock, std::uint64_t weight,
                                           std::uint64_t threads);
  // Under the lock: whether stop was called or an admission was refused.
  bool stopped(const Lock& lock) const;
  // Under the lock: workers admitted now.
  std::uint64_t admitted_workers(const Lock& lock) const;
  // Under the lock: one more job runs under a ticket already held (counted as admitted).
  void note_carried_job(const Lock& lock);

 private:
  friend class AdmissionTicket;
  void give_back(std::uint64_t weight);

  const SchedulerReport figures_;
  resources::Coordinator* const coordinator_;
  const core::ThreadStarter start_;
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::uint64_t admitted_workers_ = 0;
  std::uint64_t admitted_bytes_ = 0;
  std::uint64_t peak_admitted_workers_ = 0;
  std::uint64_t peak_estimated_bytes_ = 0;
  std::uint64_t admitted_jobs_ = 0;
  bool stopped_ = false;
  mutable std::atomic<std::uint32_t> wake_counter_{0};
};

// "{what}估算需 {} MiB，超过当前机器允许的 {} MiB" style texts take whole MiB, rounded down.
std::uint64_t whole_mib(std::uint64_t bytes);

// The state every worker of one parallel run shares: the stop flag, the cancellation flag, the
// first failure and the run's controller (if any).
class WorkerRun {
 public:
  WorkerRun(core::CancelFlag cancel, std::shared_ptr<AdmissionController> controller);

  const core::CancelFlag& cancel() const { return cancel_; }
  const std::shared_ptr<AdmissionController>& controller() const { return controller_; }
  bool stopping() const { return stop_.load(std::memory_order_acquire); }
  bool trace() const { return trace_; }

  // Keeps the first failure's text; stops the run, raises the cancellation flag and stops the
  // controller (failure slot, then controller: the one lock order).
  void record_failure(std::string text);
  // A worker ended abnormally: stop the run, raise the flag and, when `stop_controller`, stop the
  // controller so that waiting admissions end too.
  void abandon(bool stop_controller);
  // A worker ended by an exception: `text` is the run's failure unless one came first, recorded
  // as record_failure does, so the peers it stops never make it read as a cancellation. When
  // even the text cannot be kept (no memory left), the run is abandoned.
  void record_abnormal(std::string_view text) noexcept;
  std::optional<std::string> first_failure() const;
  // Starts one worker thread of this run: through the controller's start when there is one,
  // else the system's; a refusal is its text.
  std::expected<std::jthread, std::string> start_thread(std::function<void()> body) const;

 private:
  core::CancelFlag cancel_;
  std::shared_ptr<AdmissionController> controller_;
  std::atomic<bool> stop_{false};
  bool trace_;
  mutable std::mutex failure_mutex_;
  std::optional<std::string> failure_;
};

// Runs `count` scoped worker threads of `run` and joins them in start order before returning.
// Each result is the worker's value, or nothing when the worker ended by an exception or was
// never started. Either way the run fails before its flag is raised, so the workers still
// running stop as on any failure and their stopping never reads as a cancellation: a worker
// that throws records `thrown_text` (record_abnormal); a start the system refuses records the
// refusal's own text, and no further worker is started.
template <class T>
std::vector<std::optional<T>> run_scoped_workers(WorkerRun& run, std::size_t count,
                                                 const std::function<T(std::size_t)>& body,
                                                 std::string_view thrown_text) {
  std::vector<std::optional<T>> results(count);
  std::vector<std::jthread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto started = run.start_thread([&results, &body, &run, thrown_text, i] {
      try {
        results[i].emplace(body(i));
      } catch (...) {
        results[i].reset();
        run.record_abnormal(thrown_text);
      }
    });
    if (!started) {
      run.record_failure(std::move(started.error()));
      break;
    }
    threads.push_back(std::move(*started));
  }
  for (std::jthread& thread : threads) thread.join();
  return results;
}

// Whether OV_STL_TRACE is present (any value).
bool stl_trace_enabled();
// Writes one line (a line feed is added) to standard error in one write; failures are ignored.
void write_trace_line(std::string_view line);
// A duration as the trace lines show it: the largest of s, ms, µs, ns in which it is at least 1,
// with the fraction's trailing zeros dropped ("1.5ms", "20µs", "0ns").
std::string format_elapsed(std::chrono::nanoseconds elapsed);
// "Ok(N)" with the triangle count, or "Err(" + the error's debug form + ")" when `error` is given.
std::string outcome_trace_text(const session::SessionError* error, std::uint64_t triangles);

}  // namespace ov::production
