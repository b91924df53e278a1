#include "ov-raster/raster_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "ov-platform/address_wait.hpp"
#include "ov-platform/system_status.hpp"
#include "ov-raster/cpu_image_pool.hpp"
#include "pool_setup.hpp"

namespace ov::raster {
namespace {

constexpr std::size_t k_worker_stack = 2u << 20;
constexpr auto k_idle_wait = std::chrono::milliseconds(100);

std::atomic<RasterPool*> g_pool{nullptr};
std::atomic<std::uint64_t> g_active_jobs{0};
std::atomic<std::uint64_t> g_peak_active_jobs{0};

// Whether some queued job could start now (its scope below its limit).
bool admissible_job_queued(const std::deque<PoolEntry>& entries) {
  const ScopeState* last = nullptr;
  for (const PoolEntry& entry : entries) {
    const ScopeState* state = entry.state.get();
    if (state == last) continue;
    if (state->running.load(std::memory_order_acquire) < state->limit) return true;
    last = state;
  }
  return false;
}

// After a thread has taken a job under the queue's lock: one idle thread is woken when another
// job could start as well (the taker's own finished job, or a spawn, left more than one slot).
// A thread that finds nothing to take wakes no one: then no job can start.
void wake_one_if_more(PoolQueue& queue, std::unique_lock<std::mutex>& lock) {
  const bool more = admissible_job_queued(queue.entries);
  if (more) queue.wake.fetch_add(1, std::memory_order_release);
  lock.unlock();
  if (more) platform::wake_one(queue.wake);
}

// Takes an admissible job under `lock` (held on the queue's lock) and runs it with the lock
// released; false, the lock still held, when none can start. The thread takes the next job itself
// once this one is done, so finishing wakes no one (waking every idle thread after each job had
// them all contend for the lock only to find nothing to start).
bool run_next_job(PoolQueue& queue, std::unique_lock<std::mutex>& lock) {
  std::optional<PoolEntry> entry = take_admissible_job(queue.entries);
  if (!entry) return false;
  wake_one_if_more(queue, lock);
  RasterPool::run_job(std::move(entry->job), *entry->state);
  return true;
}

// The body of every pool thread: runs admissible jobs of any scope, waiting up to 100 ms at a
// time when nothing can run. Never returns.
[[noreturn]] void raster_pool_worker(const std::shared_ptr<PoolQueue>& queue) {
  for (;;) {
    std::unique_lock lock(queue->lock);
    if (!run_next_job(*queue, lock)) {
      const std::uint32_t noted = queue->wake.load(std::memory_order_acquire);
      lock.unlock();
      platform::wait_for_change(queue->wake, noted, k_idle_wait);
    }
  }
}

void* worker_main(void* arg) {
  // The reference is owned by this thread for the life of the process.
  auto* queue = static_cast<std::shared_ptr<PoolQueue>*>(arg);
  raster_pool_worker(*queue);
}

// Starts one detached pool thread; false when it cannot be started.
bool start_worker(const std::shared_ptr<PoolQueue>& queue) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  bool ok = ::pthread_attr_setstacksize(&attr, k_worker_stack) == 0 &&
            ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
  auto* arg = new std::shared_ptr<PoolQueue>(queue);
  pthread_t thread;
  ok = ok && ::pthread_create(&thread, &attr, worker_main, arg) == 0;
  ::pthread_attr_destroy(&attr);
  if (!ok) {
    delete arg;
    return false;
  }
  ::pthread_setname_np(thread, "ov-raster-pool");
  return true;
}

std::uint64_t pool_thread_target() {
  const std::uint64_t processors = std::max<std::uint32_t>(platform::processor_count(), 1);
  std::uint64_t wanted = 0;
  if (const auto budget = cpu_image_budget()) {
    wanted = *budget;
  } else {
    const std::uint64_t raster = read_thread_count_env("OV_KELVO_RASTER_THREADS", processors);
    wanted = std::max({read_thread_count_env("OV_KELVO_PREP_THREADS", processors), raster,
                       read_thread_count_env("OV_KELVO_EXPORT_RASTER_THREADS", raster)});
  }
  return std::min(processors, wanted);
}

}  // namespace

namespace detail {
bool pool_exists() { return g_pool.load(std::memory_order_acquire) != nullptr; }
}  // namespace detail

std::optional<PoolEntry> take_admissible_job(std::deque<PoolEntry>& entries) {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    ScopeState& state = *it->state;
    std::uint64_t running = state.running.load(std::memory_order_acquire);
    while (running < state.limit) {
      if (state.running.compare_exchange_weak(running, running + 1, std::memory_order_acq_rel)) {
        PoolEntry entry = std::move(*it);
        entries.erase(it);
        return entry;
      }
    }
  }
  return std::nullopt;
}

void RasterPool::run_job(PoolJob job, ScopeState& state) {
  const std::uint64_t active = g_active_jobs.fetch_add(1, std::memory_order_relaxed) + 1;
  std::uint64_t peak = g_peak_active_jobs.load(std::memory_order_relaxed);
  while (active > peak &&
         !g_peak_active_jobs.compare_exchange_weak(peak, active, std::memory_order_relaxed)) {
  }
  std::exception_ptr failure;
  {
    PoolJob local = std::move(job);  // destroyed before the job counts as finished
    try {
      local();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  g_active_jobs.fetch_sub(1, std::memory_order_relaxed);
  if (failure) {
    std::lock_guard lock(state.failures_lock);
    state.failures.push_back(std::move(failure));
  }
  state.running.fetch_sub(1, std::memory_order_acq_rel);
  std::lock_guard lock(state.pending_lock);
  const std::uint64_t before = state.pending;
  if (state.pending > 0) --state.pending;
  if (before <= 1) {
    state.done.fetch_add(1, std::memory_order_release);
    state.done.notify_all();
  }
}

RasterPool& ensure_raster_pool() {
  if (RasterPool* pool = g_pool.load(std::memory_order_acquire)) return *pool;
  std::lock_guard lock(detail::pool_setup_lock());
  if (RasterPool* pool = g_pool.load(std::memory_order_acquire)) return *pool;
  // Never destroyed: its threads use the queue until the process ends.
  auto* pool = new RasterPool();
  pool->queue_ = std::make_shared<PoolQueue>();
  pool->target_threads_ = pool_thread_target();
  while (pool->resident_workers_ < pool->target_threads_ && start_worker(pool->queue_))
    ++pool->resident_workers_;
  g_pool.store(pool, std::memory_order_release);
  return *pool;
}

const RasterPool* raster_pool() { return g_pool.load(std::memory_order_acquire); }

std::uint64_t peak_active_jobs() { return g_peak_active_jobs.load(std::memory_order_relaxed); }

RasterScope::RasterScope(std::uint64_t wanted)
    : RasterScope(wanted, resources::process_coordinator()) {}

RasterScope::RasterScope(std::uint64_t wanted, resources::Coordinator& coordinator)
    : coordinator_(coordinator), state_(std::make_shared<ScopeState>()) {
  const RasterPool& pool = ensure_raster_pool();
  wanted = std::clamp<std::uint64_t>(wanted, 1, std::max<std::uint64_t>(pool.target_threads(), 1));
  grant_ = coordinator_.admit_workers(wanted, false);
  const std::uint64_t workers = grant_.admitted ? grant_.workers : 1;
  if (workers >= 2 && pool.resident_workers() >= 1) {
    queue_ = pool.queue();
    helps_ = !cpu_image_budget().has_value();
  }
  state_->limit = workers;
}

void RasterScope::spawn(PoolJob job) {
  {
    std::lock_guard lock(state_->pending_lock);
    ++state_->pending;
  }
  if (queue_ == nullptr) {
    state_->running.fetch_add(1, std::memory_order_acq_rel);
    RasterPool::run_job(std::move(job), *state_);
    return;
  }
  {
    std::lock_guard lock(queue_->lock);
    queue_->entries.push_back(PoolEntry{std::move(job), state_});
    queue_->wake.fetch_add(1, std::memory_order_release);
  }
  platform::wake_one(queue_->wake);
}

void RasterScope::join() {
  if (queue_ == nullptr) return;
  while (helps_) {
    std::unique_lock lock(queue_->lock);
    if (!run_next_job(*queue_, lock)) break;
  }
  std::unique_lock lock(state_->pending_lock);
  while (state_->pending != 0) {
    const std::uint32_t noted = state_->done.load(std::memory_order_acquire);
    lock.unlock();
    state_->done.wait(noted, std::memory_order_acquire);
    lock.lock();
  }
}

std::vector<std::exception_ptr> RasterScope::take_failures() {
  std::lock_guard lock(state_->failures_lock);
  return std::exchange(state_->failures, {});
}

RasterScope::~RasterScope() {
  join();
  queue_.reset();
  state_.reset();
  if (grant_.admitted) coordinator_.release_workers(grant_);
}

}  // namespace ov::raster
