/*
 * Evaluates a job's render tree into exchange parts and keeps a scheduler report when the job is
 * adaptive. The tree is validated first, then the progress tracker, the optional admission
 * controller and the solid cache are set up and handed together to the recursive tree evaluation.
 * That evaluation moves a shared cursor through the nodes, which must end exactly at the tree's
 * end. Afterwards the controller's figures are stored in the job, and a refusal it recorded
 * overrides whatever the evaluation returned.
 */
#include "ov-production/evaluation/evaluated_exchange.hpp"

#include <algorithm>
#include <cmath>
#include <thread>
#include <variant>

#include "ov-production/scheduling/admission.hpp"
#include "ov-production/errors.hpp"
#include "ov-production/evaluation/evaluation_progress.hpp"
#include "ov-production/evaluation/part_difference.hpp"
#include "ov-production/evaluation/production_tree.hpp"
#include "ov-production/scheduling/scheduler_report.hpp"
#include "ov-platform/system_status.hpp"
#include "ov-scene/render_tree.hpp"
#include "ov-solid/reference_face_sources.hpp"

namespace ov::production {
namespace {

constexpr double kGridCellDiagonal = 0.00017320508075688773;
constexpr double kMaxCacheTolerance = 0.0005;
constexpr double kDefaultCacheTolerance = 0.00002;

}  // namespace

// A grid job ignores its precision setting. Otherwise a tenth of the given tolerance is used,
// capped: 0.001 mm gives 0.0001, while 0.01 mm would give 0.001 and is cut to 0.0005.
double evaluation_vertex_tolerance(const ProductionJob& job) {
  if (job.grid) return kGridCellDiagonal;
  if (const auto* t = std::get_if<ProductionPrecision::Tolerance>(&job.precision.value))
    return std::min(0.1 * t->mm, kMaxCacheTolerance);
  return kDefaultCacheTolerance;
}

// The root is a unit whatever its kind; other nodes count only as containers with two or more
// children. Indices come out ascending, which the tracker's binary search needs.
std::vector<std::uint64_t> evaluation_unit_starts(const scene::SceneRootLists& tree) {
  std::vector<std::uint64_t> units{0};
  for (std::size_t i = 1; i < tree.render_tree.size(); ++i) {
    const scene::RenderNode& node = tree.render_tree[i];
    if (node.kind == scene::RenderNode::kContainer && node.child_count >= 2) units.push_back(i);
  }
  return units;
}

std::expected<std::vector<ExchangePart>, session::SessionError> evaluate_exchange_tree(
    const ProductionJob& job, const session::ProgressHandle& progress, resources::Coordinator* coordinator) {
  const std::uint64_t w = job.worker_limit;
  // Cleared before any return, so a failed or empty evaluation can't leave an earlier run's report
  // in the job.
  job.set_scheduler_report(std::nullopt);
  // An adaptive job runs the frontier strategy as plain grouping; the stored report names both the
  // requested and the effective one.
  const CsgStrategy strategy = job.csg_strategy == CsgStrategy::GroupedFrontier && job.adaptive
                                   ? CsgStrategy::Grouped
                                   : job.csg_strategy;
  const scene::SceneRootLists& tree = job.sources;
  if (tree.render_tree.empty()) return std::vector<ExchangePart>{};
  if (auto valid = scene::validate_render_tree(tree); !valid)
    return std::unexpected(production_export_error(valid.error()));

  EvaluationProgress tracker(evaluation_unit_starts(tree), progress);
  tracker.report(0);

  std::shared_ptr<AdmissionController> controller;
  if (job.adaptive)
    controller = AdmissionController::create(
        w, coordinator != nullptr ? *coordinator : resources::process_coordinator());
  const std::uint64_t processors = std::max<std::uint64_t>(platform::processor_count(), 1);
  // Without a controller, zero requested workers become 1 and larger requests stop at the
  // processor count: 16 on 8 processors gives 8.
  const std::uint64_t l = controller ? controller->logical_worker_limit()
                          : w == 0   ? 1
                                     : std::min(w, processors);
  const bool trace = stl_trace_enabled();
  if (controller && trace) {
    const std::string line =
        scheduler_trace_line("settings", scheduler_settings_json(controller->report()));
    // The trace line already ends in a line feed and the writer adds its own, so the last
    // character is dropped.
    write_trace_line(std::string_view(line).substr(0, line.size() - 1));
  }

  solid::ReferenceSolidCache cache;
  cache.cancel = progress.cancel_flag();
  cache.stitch_tolerance = worker_cache_tolerance(evaluation_vertex_tolerance(job));
  cache.worker_limit = worker_cache_threads(l);
  cache.grouped_union = strategy != CsgStrategy::Baseline;

  std::uint64_t cursor = 0;
  auto parts = evaluate_production_tree(tree, cursor, 0, cache, l >= 2 || job.adaptive, strategy,
                                        controller, &tracker, true);
  // Leftover nodes mean the evaluation did not consume the whole tree, so its parts are discarded
  // as incomplete.
  if (parts && cursor != tree.render_tree.size())
    parts = std::unexpected(production_export_error("生产树有未处理节点"));
  if (controller) {
    // The report is kept whatever the outcome; an oversize refusal replaces the outcome.
    auto report = scheduler_report_json(controller->report(), job.csg_strategy, strategy);
    if (trace) {
      const std::string line = scheduler_trace_line("completed", report);
      write_trace_line(std::string_view(line).substr(0, line.size() - 1));
    }
    job.set_scheduler_report(std::move(report));
    if (auto failure = controller->failure())
      parts = std::unexpected(production_export_error(*failure));
  }
  // Progress jumps to the full total only on success; a cancelled run keeps its partial count even
  // when parts came back.
  if (parts && !solid::reference_cache_cancelled(cache)) tracker.mark_all();
  return parts;
}

}  // namespace ov::production
