#pragma once
// Cooperative cancellation: the one token type shared by every library.

#include <atomic>
#include <memory>

namespace ov::core {

// A flag shared by reference counting: copies of a CancelFlag observe the same value. The
// owner of the work sets it; long loops read it at fixed points (relaxed loads, never cleared
// by the work) and stop early, returning their own "cancelled" result. Functions take a
// `const CancelFlag*` where null means "cannot be cancelled".
class CancelFlag {
 public:
  CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  // Asks every holder of this flag (and of its copies) to stop.
  void cancel() const noexcept { flag_->store(true, std::memory_order_relaxed); }
  bool is_cancelled() const noexcept { return flag_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// True when a flag is given and set: the check every cancellation point makes.
inline bool is_cancelled(const CancelFlag* cancel) noexcept {
  return cancel != nullptr && cancel->is_cancelled();
}

}  // namespace ov::core
