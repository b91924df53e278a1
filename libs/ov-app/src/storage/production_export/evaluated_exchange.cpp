/*
 * Evaluates a job's render tree into exchange parts. It validates the tree, sets up progress
 * units, derives a thread count and a stitch tolerance for the shared solid cache, then walks the
 * tree once with a cursor that must end at the last node.
 */
#include "ov-app/storage/production_export/evaluated_exchange.hpp"

#include <algorithm>
#include <cmath>
#include <thread>
#include <variant>

#include "ov-app/storage/production_export/errors.hpp"
#include "ov-app/storage/production_export/evaluation_progress.hpp"
#include "ov-app/storage/production_export/production_tree.hpp"
#include "ov-scene/render_tree.hpp"
#include "ov-solid/reference_face_sources.hpp"

namespace ov::app {
namespace {

// Equals the square root of 3 times 0.0001, the diagonal of a cube with that side.
constexpr double kGridCellDiagonal = 0.00017320508075688773;
constexpr double kMaxCacheTolerance = 0.0005;
constexpr double kDefaultCacheTolerance = 0.00002;
constexpr std::uint64_t kMaxCacheThreads = 12;

}  // namespace

// A grid takes precedence over the precision setting. Otherwise a tolerance of 0.002 mm gives
// 0.0002, while 0.01 mm would give 0.001 and is capped at 0.0005.
double evaluation_vertex_tolerance(const ProductionJob& job) {
  if (job.grid) return kGridCellDiagonal;
  if (const auto* t = std::get_if<ProductionPrecision::Tolerance>(&job.precision.value))
    return std::min(0.1 * t->mm, kMaxCacheTolerance);
  return kDefaultCacheTolerance;
}

// Index 0 is always a unit, even for an empty tree. After it, only containers with two or more
// children start one: a three-child container at 1 and a one-child container at 5 give {0, 1}.
std::vector<std::uint64_t> evaluation_unit_starts(const scene::SceneRootLists& tree) {
  std::vector<std::uint64_t> units{0};
  for (std::size_t i = 1; i < tree.render_tree.size(); ++i) {
    const scene::RenderNode& node = tree.render_tree[i];
    if (node.kind == scene::RenderNode::kContainer && node.child_count >= 2) units.push_back(i);
  }
  return units;
}

std::expected<std::vector<ExchangePart>, SessionError> evaluate_exchange_tree(
    const ProductionJob& job, const ProgressHandle& progress) {
  const std::uint64_t w = job.worker_limit;
  job.set_scheduler_report(std::nullopt);
  const CsgStrategy strategy = job.csg_strategy == CsgStrategy::GroupedFrontier && job.adaptive
                                   ? CsgStrategy::Grouped
                                   : job.csg_strategy;
  const scene::SceneRootLists& tree = job.sources;
  if (tree.render_tree.empty()) return std::vector<ExchangePart>{};
  if (auto valid = scene::validate_render_tree(tree); !valid)
    return std::unexpected(production_export_error(valid.error()));

  EvaluationProgress tracker(evaluation_unit_starts(tree), progress);
  tracker.report(0);

  const std::uint64_t processors = std::max<std::uint64_t>(std::thread::hardware_concurrency(), 1);
  // Zero workers means one. With 32 processors and a limit of 20, l is 20, but the cache below
  // gets 12.
  const std::uint64_t l = w == 0 ? 1 : std::min(w, processors);

  solid::ReferenceSolidCache cache;
  cache.cancel = progress.cancel_flag();
  const double tolerance = evaluation_vertex_tolerance(job);
  // A NaN or negative tolerance fails this test and becomes 0.0.
  cache.stitch_tolerance =
      std::isfinite(tolerance) && tolerance >= 0.0 && tolerance <= kMaxCacheTolerance ? tolerance
                                                                                      : 0.0;
  cache.worker_limit = std::clamp<std::uint64_t>(l, 1, kMaxCacheThreads);
  cache.grouped_union = strategy != CsgStrategy::Baseline;

  std::uint64_t cursor = 0;
  auto parts = evaluate_production_tree(tree, cursor, 0, cache, l >= 2 || job.adaptive, strategy,
                                        nullptr, &tracker);
  if (!parts) return parts;
  if (cursor != tree.render_tree.size())
    return std::unexpected(production_export_error("生产树有未处理节点"));
  // A cancelled run is not reported as complete, even when it returned parts.
  if (!solid::reference_cache_cancelled(cache)) tracker.mark_all();
  return parts;
}

}  // namespace ov::app
