// Parallel evaluation of a union's subtrees: the ranges of the union's children (or a finer
// frontier of nested unions) are evaluated side by side, a dominant range after its siblings on
// the calling thread, as adaptive jobs admitted against memory under a controller, or on a fixed
// pool of workers otherwise. Results come back in range order whatever ran where.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "ov-session/session_error.hpp"
#include "ov-production/job/production_job.hpp"
#include "ov-production/scheduling/admission.hpp"
#include "ov-production/evaluation/evaluation_progress.hpp"
#include "ov-production/job/face_provenance.hpp"
#include "ov-production/evaluation/production_tree.hpp"
#include "ov-core/cancel.hpp"
#include "ov-scene/scene_root_lists.hpp"
#include "ov-solid/reference_face_sources.hpp"

namespace ov::production {

using RangeParts = std::vector<std::vector<ExchangePart>>;

// Appends the job ranges of `range` to `out`: a union is split into its children's ranges,
// recursively (depth + 1), except that under grouped-frontier a union with two or more
// children of which exactly one is a cutting child (an intersection or difference) holding more
// than three quarters of the nodes below the union stays whole; any other node is appended as it
// is. Errors, after "生产导出：": "模型交换计算已取消", "生产树嵌套超过容量" (depth above 128),
// "生产子树越界", "生产子树边界不一致" (the children do not end at the range's end).
std::expected<void, session::SessionError> expand_union_frontier(const scene::SceneRootLists& tree,
                                                        SubtreeRange range,
                                                        std::vector<SubtreeRange>& out,
                                                        std::uint32_t depth, CsgStrategy strategy,
                                                        const solid::ReferenceSolidCache& cache);
// The job ranges of a list of root ranges: expand_union_frontier of every range in order, into
// one new list; the first error ends it.
std::expected<std::vector<SubtreeRange>, session::SessionError> plan_job_ranges(
    const scene::SceneRootLists& tree, std::span<const SubtreeRange> ranges, std::uint32_t depth,
    CsgStrategy strategy, const solid::ReferenceSolidCache& cache);

// The settings every range of one call is evaluated with.
struct RangeSettings {
  std::uint32_t depth = 0;         // the depth of every range's root
  std::uint64_t worker_count = 1;  // the caller cache's thread count
  double tolerance = 0.0;
  std::optional<core::CancelFlag> cancel;
  CsgStrategy strategy = CsgStrategy::Baseline;
  std::shared_ptr<AdmissionController> controller;
  EvaluationProgress* progress = nullptr;
  std::shared_ptr<solid::ProvenFaceSets> proven;  // the caller cache's, shared with each range's
  // Where the dominant range's cache is let go (freed, then the allocator trimmed) on a thread
  // of its own, joined by the caller while it goes on with the ranges' parts; null: on this
  // thread before returning.
  std::jthread* release = nullptr;
};

// One item list per range, in range order. With two or more ranges and two or more workers a
// range holding more than three quarters of all nodes whose root is a branch is evaluated last,
// on this thread, with the parallel flag set; otherwise, with a controller, the ranges run as
// adaptive jobs; otherwise on a pool of min(workers, the coordinator's worker limit, ranges,
// processors) threads. Errors, after "生产导出：": "生产子树长度不一致", the first failure's
// display text (a worker the system would not start: the refusal's own text),
// "模型交换工作线程异常；未写入目标文件" (a worker ended abnormally, or a range came back from no
// worker), and those of run_adaptive_jobs.
std::expected<RangeParts, session::SessionError> evaluate_subtree_ranges(
    const scene::SceneRootLists& tree, std::span<const SubtreeRange> ranges,
    const RangeSettings& settings);

// One range as an adaptive job: its position in the range list, the fan triangles (max(size - 2,
// 0) per polygon, a negative size saturating) and points of its leaves' objects, whether it
// holds a branch of two or more children, and its weight (job_weight_bytes).
struct AdaptiveJob {
  std::uint64_t index = 0;
  std::uint64_t faces = 0;
  std::uint64_t points = 0;
  std::uint64_t weight = 0;
  bool boolean = false;
  friend bool operator==(const AdaptiveJob&, const AdaptiveJob&) = default;
};
AdaptiveJob plan_adaptive_job(const scene::SceneRootLists& tree, SubtreeRange range,
                              std::uint64_t index);
// The jobs of all ranges, heaviest first, equal weights in range order.
std::vector<AdaptiveJob> plan_adaptive_jobs(const scene::SceneRootLists& tree,
                                            std::span<const SubtreeRange> ranges);

// The first queued job that the controller can admit now (a free worker slot, no overflow, memory
// room), in queue order, so that light jobs pass a heavy one that does not fit yet. Under the
// controller's lock.
std::optional<std::size_t> first_admissible_job(const AdmissionController& controller,
                                                const AdmissionController::Lock& lock,
                                                std::span<const AdaptiveJob> queue);

// The ranges as adaptive jobs on min(jobs, the controller's worker limit) workers, each job
// admitted for its weight and evaluated with a cache of its own. Errors, after "生产导出：": the
// first failure's display text (the refusal's own text when the system would not start a
// worker), "模型交换工作线程异常；未写入目标文件", "模型交换计算已取消",
// "自适应生产任务未完整返回" (a job refused as oversized leaves
// "单个导出任务估算需 {} MiB，超过当前机器允许的 {} MiB" in the controller).
std::expected<RangeParts, session::SessionError> run_adaptive_jobs(const scene::SceneRootLists& tree,
                                                          std::span<const SubtreeRange> ranges,
                                                          const RangeSettings& settings);

}  // namespace ov::production
