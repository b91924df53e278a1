#pragma once
// Turns per-item counters of data-parallel loops into about one progress callback per
// percent of a stage. Every entry point takes the reporter as an optional pointer: null makes
// the call a no-op, so stages run the same with and without a reporter.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ov::kernel {

// The stage numbers the robust engine reports, in pipeline order (the coplanar cross-copy has
// no stage of its own; 8 is valid but unused).
using ProgressStage = std::uint32_t;
namespace progress_stage {
inline constexpr ProgressStage kPairNarrowPhase = 0;
inline constexpr ProgressStage kSelfIntersectionCuts = 1;
inline constexpr ProgressStage kCandidatePoints = 2;
inline constexpr ProgressStage kSplitRegistries = 3;
inline constexpr ProgressStage kArrangements = 4;
inline constexpr ProgressStage kCellComplex = 5;
inline constexpr ProgressStage kWindingPropagation = 6;
inline constexpr ProgressStage kFaceSelectionAndAssembly = 7;
inline constexpr ProgressStage kUnused = 8;
}  // namespace progress_stage

// Receives (stage, fraction in [0, 1] or none when the stage has no item count). Never runs on
// two threads at once. If it throws, the reporter is poisoned and the exception leaves the
// running kernel call like an internal error.
using ProgressCallback = std::function<void(ProgressStage stage, std::optional<double> fraction)>;

class ProgressReporter {
 public:
  explicit ProgressReporter(std::shared_ptr<const ProgressCallback> callback)
      : callback_(std::move(callback)) {}
  explicit ProgressReporter(ProgressCallback callback)
      : callback_(std::make_shared<const ProgressCallback>(std::move(callback))) {}

  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // Starts a stage (call between parallel loops, not during one): done := 0,
  // step := max(total / 100, 1). total > 0: the next report is due at done = step and
  // (stage, 0.0) is reported now; total = 0: no report ever comes due and (stage, none) is
  // reported now.
  static void begin_stage(ProgressReporter* reporter, ProgressStage stage, std::uint64_t total);

  // Called by a worker whose increment of done produced n >= next_report: the next report is
  // due at n + step (the u64 maximum when that overflows) and (stage, min(n / total, 1.0)) is
  // reported, or (stage, none) when total is 0. Concurrent callers may each report, so
  // fractions can repeat or step back slightly.
  static void advance(ProgressReporter* reporter, std::uint64_t n);

  // Delivers one callback under the lock unless the reporter is poisoned (a poisoned reporter
  // still takes and releases the lock). A throwing callback poisons the reporter for good and
  // the exception propagates.
  static void report(ProgressReporter* reporter, ProgressStage stage,
                     std::optional<double> fraction);

  // The worker protocol after finishing one item: done += 1 (atomic), and when the new count
  // reaches next_report, advance(reporter, count).
  static void item_done(ProgressReporter* reporter) {
    if (reporter == nullptr) return;
    const std::uint64_t n = reporter->done_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n >= reporter->next_report_.load(std::memory_order_relaxed)) advance(reporter, n);
  }

  // The same for a batch of n items finished at once: done += n (atomic), one advance at most.
  static void items_done(ProgressReporter* reporter, std::uint64_t n) {
    if (reporter == nullptr) return;
    const std::uint64_t done = reporter->done_.fetch_add(n, std::memory_order_relaxed) + n;
    if (done >= reporter->next_report_.load(std::memory_order_relaxed)) advance(reporter, done);
  }

  bool poisoned() const;
  std::uint64_t done() const { return done_.load(std::memory_order_relaxed); }
  std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }
  std::uint64_t step() const { return step_.load(std::memory_order_relaxed); }
  std::uint64_t next_report() const { return next_report_.load(std::memory_order_relaxed); }
  ProgressStage stage() const { return stage_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex lock_;
  bool poisoned_ = false;  // guarded by lock_
  std::shared_ptr<const ProgressCallback> callback_;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> next_report_{UINT64_MAX};
  std::atomic<std::uint64_t> step_{1};
  std::atomic<ProgressStage> stage_{0};
};

}  // namespace ov::kernel
