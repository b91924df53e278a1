// The data-parallel pool of a run, sized to the threads the system lets this process start. A
// pool worker that cannot start the next worker has no caller to report to and ends the
// process, so before a run the exporter tries how many threads can start, caps the pool below
// that and starts its workers before the run's own threads take the room: with fewer threads
// the work runs slower, never aborts.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ov-core/thread_start.hpp"

namespace ov::exporter {

// Starts one thread running `body`, or gives the reason it could not start; the system's
// start is core::start_system_thread.
using core::start_system_thread;
using core::ThreadStarter;

// How many of `wanted` threads can run at once now: each is started and kept waiting until the
// last has been tried (or one failed to start), then all are let go and joined.
std::size_t startable_threads(std::size_t wanted, const ThreadStarter& start);

// While alive, caps the pool when fewer than twice its default worker count (the processors
// less one) can start: the pool gets half of the threads that could (the run's own worker
// threads the other half) plus the calling thread. Either way the pool's workers are started
// at once, while there is room for them.
class WorkerPoolCap {
 public:
  explicit WorkerPoolCap(const ThreadStarter& start);
  ~WorkerPoolCap();
  WorkerPoolCap(const WorkerPoolCap&) = delete;
  WorkerPoolCap& operator=(const WorkerPoolCap&) = delete;

  // The threads the pool may use, the calling thread included.
  std::size_t limit() const { return limit_; }

 private:
  struct Control;  // the pool's global limit while held
  std::unique_ptr<Control> control_;
  std::size_t limit_ = 1;
};

}  // namespace ov::exporter
