/*
 * Implements ProgressClock with the real clocks, steady_clock for intervals and system_clock for
 * wall time, and shares one stateless instance with all callers.
 */
#include "ov-export/job/progress_clock.hpp"

namespace ov::exporter {
namespace {

class SystemProgressClock final : public ProgressClock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                std::chrono::nanoseconds timeout,
                const std::function<bool()>& done) const override {
    // The predicate form rechecks done after each wakeup, so a spurious one does not end the wait;
    // the result is done's final value.
    return cv.wait_for(lock, timeout, done);
  }
};

}  // namespace

const ProgressClock& system_progress_clock() {
  static const SystemProgressClock clock;
  return clock;
}

}  // namespace ov::exporter
