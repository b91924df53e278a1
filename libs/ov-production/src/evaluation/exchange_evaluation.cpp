/*
 * Produces the exchange parts of a job, either by meshing its saved native polygons or by
 * evaluating its render tree, and then simplifies them when asked. On the native path the tree
 * only decides which objects count as positive; each of those becomes one part, with its polygons
 * cut into fans and welded into a mesh. The first error ends the work and no partial result is
 * returned.
 */
#include "ov-production/evaluation/exchange_evaluation.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "ov-production/errors.hpp"
#include "ov-production/evaluation/evaluated_exchange.hpp"
#include "ov-production/evaluation/evaluation_progress.hpp"
#include "ov-production/job/source_path.hpp"
#include "ov-core/stop.hpp"
#include "ov-scene/render_tree.hpp"
#include "ov-solid/native_mesh.hpp"
#include "job/placed_source.hpp"

namespace ov::production {
namespace {

// The fan triangles of one object's saved polygons, checked against its corner and point lists.
std::expected<std::vector<solid::Triangle>, session::SessionError> native_fan(
    const scene::SceneObject& object, bool mirrored) {
  const auto& sizes = object.facet->polygon_sizes;
  const auto& corners = object.facet->polygon_indices;
  const std::size_t points = object.scene_points().size();
  // Reserved to the fan's size: the weld writes the mesh's triangles over these, so any spare
  // room would stay with the mesh.
  std::size_t fan = 0;
  // Sizes are not validated yet, so this loop skips those under 3 instead of letting the
  // subtraction wrap.
  for (const std::int32_t size : sizes)
    if (size >= 3) fan += static_cast<std::size_t>(size) - 2;
  std::vector<solid::Triangle> triangles;
  // A valid fan has fewer triangles than corners, so the corner count bounds the reservation when
  // a saved size is far too large.
  triangles.reserve(std::min(fan, corners.size()));
  std::size_t cursor = 0;
  for (const std::int32_t size : sizes) {
    // Checked before the cast to an unsigned size, which would turn a negative value into a huge
    // one.
    if (size < 0)
      return std::unexpected(
          production_export_error("out of range integral type conversion attempted"));
    if (size < 3) return std::unexpected(production_export_error("原版 STL 多边形不足三个顶点"));
    const auto n = static_cast<std::size_t>(size);
    // The cursor never passes the end of the corner list, so this subtraction can't wrap, whereas
    // adding the size to the cursor could.
    if (n > corners.size() - cursor)
      return std::unexpected(production_export_error("原版 STL 面索引不完整"));
    const auto* polygon = corners.data() + cursor;
    for (std::size_t k = 0; k < n; ++k)
      if (polygon[k] >= points)
        return std::unexpected(production_export_error("原版 STL 顶点越界"));
    // Corners a, b, c, d give abc and acd. For a mirrored object the last two corners swap, giving
    // acb and adc, because mirroring reverses the winding.
    for (std::size_t k = 1; k + 1 < n; ++k)
      triangles.push_back(mirrored ? solid::Triangle{polygon[0], polygon[k + 1], polygon[k]}
                                   : solid::Triangle{polygon[0], polygon[k], polygon[k + 1]});
    cursor += n;
  }
  // The sizes must use up the corner list exactly; leftover indices mean the two lists disagree.
  if (cursor != corners.size())
    return std::unexpected(production_export_error("原版 STL 多余面索引"));
  return triangles;
}

std::expected<ExchangePart, session::SessionError> native_part(const ProductionJob& job,
                                                      const scene::SceneObject& object) {
  // An object without a facet payload never had its faces sampled.
  if (!object.facet) return std::unexpected(production_export_error("原版 STL 面尚未采样"));
  auto triangles = native_fan(object, placed_mirrored(object));
  if (!triangles) return std::unexpected(std::move(triangles.error()));
  // The weld widens the placed points as it reads them: a widened copy would be as large again
  // as the mesh's own positions and alive beside them.
  auto mesh = solid::build_native_mesh(object.scene_points(), std::move(*triangles),
                                       kNativeObjectTriangleCapacity);
  if (!mesh) return std::unexpected(command_from_error(mesh.error().message));
  // The node index is used below to look up the layer, so it has to lie inside the node table.
  core::require(object.node < job.sources.nodes.size(),
                "a native source object names a node outside the job's node table");
  ExchangePart part;
  part.mesh = std::move(*mesh);
  part.provenance = native_part_provenance(object);
  part.layer = static_cast<std::uint32_t>(job.sources.nodes[object.node].layer);
  return part;
}

}  // namespace

// Parts follow the order of the object list, not of the tree. Objects left unmarked by the tree
// walk are skipped without being checked, and an empty tree yields no parts.
std::expected<std::vector<ExchangePart>, session::SessionError> native_exchange_parts(
    const ProductionJob& job) {
  if (auto valid = scene::validate_render_tree(job.sources); !valid)
    return std::unexpected(production_export_error(valid.error()));
  const auto& objects = job.sources.objects;
  std::vector<std::uint8_t> positive(objects.size(), 0);
  if (!job.sources.render_tree.empty()) {
    std::uint64_t cursor = 0;
    if (auto marked = mark_source_face_positives(job.sources.render_tree, cursor, 1, positive, 0);
        !marked)
      return std::unexpected(std::move(marked.error()));
  }
  std::vector<ExchangePart> parts;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (positive[i] == 0) continue;
    auto part = native_part(job, objects[i]);
    if (!part) return std::unexpected(std::move(part.error()));
    parts.push_back(std::move(*part));
  }
  return parts;
}

// Expects the caller to pass a tolerance that matters only when simplifying; otherwise it is
// neither checked nor used.
std::expected<ExchangeEvaluation, session::SessionError> evaluate_exchange_solids(
    const ProductionJob& job, const session::ProgressHandle& progress, bool simplify, double tolerance) {
  // Cleared here as well because the native path never reaches the tree evaluation, which does its
  // own clearing.
  job.set_scheduler_report(std::nullopt);
  if (auto stage = progress.set_stage(job.native ? kNativePrepareStage : kEvaluationStage); !stage)
    return std::unexpected(stage.error());
  // Checked before evaluation so that an unusable tolerance fails before the costly work starts.
  if (simplify)
    if (auto checked = check_simplification_tolerance(tolerance); !checked)
      return std::unexpected(std::move(checked.error()));

  auto parts = job.native ? native_exchange_parts(job) : evaluate_exchange_tree(job, progress);
  if (!parts) return std::unexpected(std::move(parts.error()));
  ExchangeEvaluation evaluation;
  evaluation.parts = std::move(*parts);
  if (simplify) {
    // Works on the parts already moved into the result, so the compaction report describes the
    // same parts that are returned.
    auto report = simplify_exchange_parts(evaluation.parts, tolerance, progress);
    if (!report) return std::unexpected(std::move(report.error()));
    evaluation.compaction = std::move(*report);
  }
  return evaluation;
}

}  // namespace ov::production
