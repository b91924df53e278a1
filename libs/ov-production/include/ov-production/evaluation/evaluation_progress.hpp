// The progress of an evaluated production export, counted in finished Boolean units because the
// duration of a Boolean cannot be predicted. Shared by reference with the evaluation's workers.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "ov-session/progress.hpp"

namespace ov::production {

inline constexpr std::string_view kEvaluationStage = "正在计算模型交换实体";
inline constexpr std::string_view kEvaluationDetail =
    "按已完成布尔节点计数；包含最后的整模汇总，不代表剩余时间";

class EvaluationProgress {
 public:
  // `unit_starts`: ascending render-tree node indices at which a unit starts; all units open.
  EvaluationProgress(std::vector<std::uint64_t> unit_starts, session::ProgressHandle progress);

  std::uint64_t unit_count() const { return unit_starts_.size(); }

  // Writes, in one step, the evaluation stage, its detail text, done = min(done, units) and
  // total = units. Ignores the run state: cancellation is seen by the evaluation's own checks.
  // Callers that changed the marks call it while they hold the tracker (see mark_range).
  void report(std::uint64_t done) const;

  // Marks done every open unit whose start lies in [first, end) of the render tree and, when
  // that changed the count, reports the new count while still holding the tracker's lock (the
  // tracker's lock is always taken before the progress handle's). Returns the count.
  std::uint64_t mark_range(std::uint64_t first, std::uint64_t end);
  // Marks every unit done and reports the total.
  std::uint64_t mark_all();

  std::uint64_t done_count() const;

 private:
  std::vector<std::uint64_t> unit_starts_;
  session::ProgressHandle progress_;
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> done_flags_;
  std::uint64_t done_count_ = 0;
};

}  // namespace ov::production
