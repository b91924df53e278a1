#pragma once
// Cooperative cancellation shared between a caller and the kernel.

#include <atomic>
#include <memory>

namespace ov::kernel {

// A boolean shared by reference counting: copies of a CancelFlag observe the same value.
// The caller sets it; kernel operations (given a `const CancelFlag*`, null meaning none) only
// read it with relaxed atomic loads at fixed points, never clear it, and on seeing it set
// return Solid::cancelled().
class CancelFlag {
 public:
  CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  // Asks every operation holding this flag to stop.
  void cancel() const { flag_->store(true, std::memory_order_relaxed); }
  bool is_cancelled() const { return flag_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// True when a flag is given and set; the form every kernel check point uses.
inline bool is_cancelled(const CancelFlag* cancel) {
  return cancel != nullptr && cancel->is_cancelled();
}

}  // namespace ov::kernel
