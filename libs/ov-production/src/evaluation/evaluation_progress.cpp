/*
 * Counts finished evaluation units and publishes the count as progress. Each unit has a flag, so
 * overlapping or repeated ranges count it once, and one mutex guards flags and count.
 */
#include "ov-production/evaluation/evaluation_progress.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace ov::production {

// The flags are sized from the member because the parameter is already moved from.
EvaluationProgress::EvaluationProgress(std::vector<std::uint64_t> unit_starts,
                                       session::ProgressHandle progress)
    : unit_starts_(std::move(unit_starts)),
      progress_(std::move(progress)),
      done_flags_(unit_starts_.size(), 0) {}

void EvaluationProgress::report(std::uint64_t done) const {
  const std::uint64_t total = unit_starts_.size();
  progress_.replace({std::string(kEvaluationStage), std::string(kEvaluationDetail),
                     std::min(done, total), total});
}

// Marks units starting in the half-open range: with starts 0, 4, 9, the range 4 to 9 marks only 4.
// Reporting under the lock keeps published counts from going backwards.
std::uint64_t EvaluationProgress::mark_range(std::uint64_t first, std::uint64_t end) {
  std::lock_guard lock(mutex_);
  const std::uint64_t before = done_count_;
  const auto lo = std::lower_bound(unit_starts_.begin(), unit_starts_.end(), first);
  for (auto it = lo; it != unit_starts_.end() && *it < end; ++it) {
    auto& flag = done_flags_[static_cast<std::size_t>(it - unit_starts_.begin())];
    if (flag == 0) {
      flag = 1;
      ++done_count_;
    }
  }
  if (done_count_ != before) report(done_count_);
  return done_count_;
}

std::uint64_t EvaluationProgress::mark_all() {
  std::lock_guard lock(mutex_);
  std::fill(done_flags_.begin(), done_flags_.end(), std::uint8_t{1});
  done_count_ = unit_starts_.size();
  report(done_count_);
  return done_count_;
}

std::uint64_t EvaluationProgress::done_count() const {
  std::lock_guard lock(mutex_);
  return done_count_;
}

}  // namespace ov::production
