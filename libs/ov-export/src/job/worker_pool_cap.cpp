#include "ov-export/job/worker_pool_cap.hpp"

#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <vector>

namespace ov::exporter {

std::size_t startable_threads(std::size_t wanted, const ThreadStarter& start) {
  std::latch release(1);
  std::vector<std::jthread> parked;
  // Declared after `parked`, so the waiting threads are let go before they are joined, also
  // when a start throws.
  struct Release {
    std::latch& latch;
    ~Release() { latch.count_down(); }
  } const on_exit{release};
  parked.reserve(wanted);
  while (parked.size() < wanted) {
    auto thread = start([&release] { release.wait(); });
    if (!thread) break;
    parked.push_back(std::move(*thread));
  }
  return parked.size();
}

namespace {

// How long the pool's workers are given to come up before the run starts its own threads.
constexpr std::chrono::milliseconds kWarmUpTime{500};

// Has the pool start its workers now, while the threads just tried are free: a worker the pool
// starts later, once the run's own threads have taken the room, could fail to start, and that
// failure ends the process. The pool starts a worker only while it has work waiting, so each
// task is held until `threads` tasks have begun (or the time is up): then every one of them
// needed a thread of its own. The held tasks sleep rather than spin, leaving the processors to
// the workers still starting; the last one to begin wakes the others.
void warm_pool(std::size_t threads) {
  if (threads < 2) return;
  std::mutex mutex;
  std::condition_variable all_begun;
  std::size_t begun = 0;
  const auto deadline = std::chrono::steady_clock::now() + kWarmUpTime;
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, threads, 1),
      [&](const tbb::blocked_range<std::size_t>&) {
        std::unique_lock lock(mutex);
        if (++begun == threads) {
          all_begun.notify_all();
          return;
        }
        all_begun.wait_until(lock, deadline, [&] { return begun == threads; });
      },
      tbb::simple_partitioner());
}

}  // namespace

struct WorkerPoolCap::Control {
  explicit Control(std::size_t threads)
      : limit(tbb::global_control::max_allowed_parallelism, threads) {}
  tbb::global_control limit;
};

WorkerPoolCap::WorkerPoolCap(const ThreadStarter& start) {
  const int concurrency = tbb::info::default_concurrency();
  const std::size_t workers = concurrency > 1 ? static_cast<std::size_t>(concurrency) - 1 : 0;
  // The run's own worker threads (as many as the pool's at most) need room beside the pool's.
  const std::size_t wanted = 2 * workers;
  const std::size_t startable = startable_threads(wanted, start);
  if (startable >= wanted) {
    limit_ = workers + 1;
  } else {
    limit_ = startable / 2 + 1;
    control_ = std::make_unique<Control>(limit_);
  }
  // Also when nothing is capped: the room there is now (threads, address space for their
  // stacks) may be gone once the documents are loaded.
  warm_pool(limit_);
}

WorkerPoolCap::~WorkerPoolCap() = default;

}  // namespace ov::exporter
