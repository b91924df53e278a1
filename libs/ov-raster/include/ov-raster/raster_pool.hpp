#pragma once
// The rasteriser's process-wide worker pool and the scopes that hand it batches of jobs.
//
// The pool is created once (ensure_raster_pool) and never shut down: its threads, named
// "ov-raster-pool" with 2 MiB stacks, run until the process ends. A RasterScope holds the
// workers the resource coordinator admitted for one batch, never runs more of its jobs at
// once than that, lets the joining thread help with queued jobs (unless a CPU image budget is
// configured), captures job failures for the joining thread and gives the grant back when it
// is dropped.

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ov-resources/coordinator.hpp"

namespace ov::raster {

// A callable run exactly once; destroying it unrun releases what it captured.
using PoolJob = std::move_only_function<void()>;

// Shared by a scope, its queued entries and the threads running its jobs.
struct ScopeState {
  std::mutex failures_lock;
  std::vector<std::exception_ptr> failures;
  std::mutex pending_lock;
  std::uint64_t pending = 0;  // spawned and not yet finished
  std::uint64_t limit = 1;    // jobs of this scope that may run at once
  std::atomic<std::uint64_t> running{0};
  std::atomic<std::uint32_t> done{0};  // bumped when pending falls to 0
};

struct PoolEntry {
  PoolJob job;
  std::shared_ptr<ScopeState> state;
};

struct PoolQueue {
  std::mutex lock;
  std::deque<PoolEntry> entries;       // guarded by lock
  std::atomic<std::uint32_t> wake{0};  // idle threads wait for it to change
};

// Removes and returns the first entry, from the front, whose scope runs fewer jobs than its
// limit, raising that scope's running count (compare-and-swap, never past the limit); the
// other entries keep their order. Nothing, leaving the queue as it was, when none qualifies.
// The caller holds the queue lock.
std::optional<PoolEntry> take_admissible_job(std::deque<PoolEntry>& entries);

class RasterPool {
 public:
  // The thread count the pool was sized for and the threads actually started.
  std::uint64_t target_threads() const { return target_threads_; }
  std::uint64_t resident_workers() const { return resident_workers_; }
  const std::shared_ptr<PoolQueue>& queue() const { return queue_; }

  // Runs `job` of `state` on the calling thread: counts it active, captures a failure into
  // the state, and completes its accounting (running, pending, done) whether it failed or not.
  static void run_job(PoolJob job, ScopeState& state);

 private:
  friend RasterPool& ensure_raster_pool();
  RasterPool() = default;
  std::shared_ptr<PoolQueue> queue_;
  std::uint64_t target_threads_ = 0;
  std::uint64_t resident_workers_ = 0;
};

// Creates the pool on first call (sized by the CPU image budget when configured, otherwise by
// the largest of OV_KELVO_PREP_THREADS, OV_KELVO_RASTER_THREADS and
// OV_KELVO_EXPORT_RASTER_THREADS, at most the processor count) and returns it.
RasterPool& ensure_raster_pool();
// The pool when it exists.
const RasterPool* raster_pool();

// The most jobs that ran at once in this process, over all scopes.
std::uint64_t peak_active_jobs();

class RasterScope {
 public:
  // A scope for up to `wanted` workers (at least 1, at most the pool's target threads),
  // admitted by the process coordinator or by `coordinator`. A refused admission gives one
  // worker; with one worker, or a pool without threads, every job runs inline at spawn.
  explicit RasterScope(std::uint64_t wanted);
  RasterScope(std::uint64_t wanted, resources::Coordinator& coordinator);

  // Queues `job` (or runs it now when the scope is inline).
  void spawn(PoolJob job);
  // Waits until every spawned job has finished, first helping with queued jobs of any scope
  // when the scope helps.
  void join();
  // The failures captured by the jobs, in the order they happened; the list is left empty.
  // Callers rethrow the first after join.
  std::vector<std::exception_ptr> take_failures();

  std::uint64_t limit() const { return state_->limit; }
  bool runs_inline() const { return queue_ == nullptr; }
  bool helps() const { return helps_; }
  const resources::WorkerGrant& grant() const { return grant_; }

  // Joins, then gives an admitted grant back.
  ~RasterScope();
  RasterScope(const RasterScope&) = delete;
  RasterScope& operator=(const RasterScope&) = delete;

 private:
  resources::Coordinator& coordinator_;
  resources::WorkerGrant grant_;
  std::shared_ptr<ScopeState> state_;
  std::shared_ptr<PoolQueue> queue_;
  bool helps_ = false;
};

}  // namespace ov::raster
