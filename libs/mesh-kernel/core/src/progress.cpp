/*
 * Passes the progress of a stage to an optional callback as a fraction, or as no fraction when the
 * total is 0. begin_stage sets the counters and the reporting step, advance takes the count
 * reached so far and sets the next threshold, and both end in report, which calls back under
 * lock_. A null reporter turns each of these into a no-op.
 */
#include "mesh-kernel/progress.hpp"

#include <algorithm>

namespace ov::kernel {

void ProgressReporter::begin_stage(ProgressReporter* reporter, ProgressStage stage,
                                   std::uint64_t total) {
  if (reporter == nullptr) return;
  reporter->stage_.store(stage, std::memory_order_relaxed);
  reporter->total_.store(total, std::memory_order_relaxed);
  reporter->done_.store(0, std::memory_order_relaxed);
  // One percent of the total, but at least 1: a total of 250 gives 2, a total of 40 gives 1.
  const std::uint64_t step = std::max<std::uint64_t>(total / 100, 1);
  reporter->step_.store(step, std::memory_order_relaxed);
  if (total > 0) {
    reporter->next_report_.store(step, std::memory_order_relaxed);
    report(reporter, stage, 0.0);
  } else {
    reporter->next_report_.store(UINT64_MAX, std::memory_order_relaxed);
    report(reporter, stage, std::nullopt);
  }
}

void ProgressReporter::advance(ProgressReporter* reporter, std::uint64_t n) {
  if (reporter == nullptr) return;
  const std::uint64_t step = reporter->step_.load(std::memory_order_relaxed);
  // Saturates instead of wrapping round, since a small threshold would make reports come far too
  // often.
  const std::uint64_t next = n > UINT64_MAX - step ? UINT64_MAX : n + step;
  reporter->next_report_.store(next, std::memory_order_relaxed);
  const std::uint64_t total = reporter->total_.load(std::memory_order_relaxed);
  const ProgressStage stage = reporter->stage_.load(std::memory_order_relaxed);
  if (total > 0) {
    report(reporter, stage, std::min(static_cast<double>(n) / static_cast<double>(total), 1.0));
  } else {
    report(reporter, stage, std::nullopt);
  }
}

void ProgressReporter::report(ProgressReporter* reporter, ProgressStage stage,
                              std::optional<double> fraction) {
  if (reporter == nullptr) return;
  std::lock_guard guard(reporter->lock_);
  if (reporter->poisoned_ || !reporter->callback_ || !*reporter->callback_) return;
  try {
    (*reporter->callback_)(stage, fraction);
  } catch (...) {
    // After the callback has thrown once, later reports return silently; the exception itself
    // still reaches the caller.
    reporter->poisoned_ = true;
    throw;
  }
}

bool ProgressReporter::poisoned() const {
  std::lock_guard guard(lock_);
  return poisoned_;
}

}  // namespace ov::kernel
