// The clocks a run's progress reads: the monotonic clock for elapsed times and heartbeat waits,
// the wall clock for log time stamps. An interface so tests drive heartbeats on a fake clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace ov::exporter {

class ProgressClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~ProgressClock() = default;
  virtual Instant now() const = 0;
  virtual WallTime wall_now() const = 0;
  // With `lock` held on the mutex that guards `done`: waits on `cv` until `done()` holds or
  // `timeout` has passed on this clock; gives `done()`.
  virtual bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                        std::chrono::nanoseconds timeout,
                        const std::function<bool()>& done) const = 0;
};

// The system's steady and wall clocks and a real condition-variable wait.
const ProgressClock& system_progress_clock();

}  // namespace ov::exporter
