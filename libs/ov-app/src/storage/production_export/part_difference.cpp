/*
 * Subtracts cutters from parts, one part at a time, using bounding boxes to leave out cutters that
 * cannot reach a part. A part that is cut away entirely disappears from the result, and the
 * survivors keep their order.
 */
#include "ov-app/storage/production_export/part_difference.hpp"

#include <algorithm>

namespace ov::app {

std::expected<std::optional<ExchangePart>, SessionError> subtract_overlapping_cutters(
    const ExchangePart& base, std::span<const ExchangePart> cutters,
    std::span<const PartBox> cutter_boxes, solid::ReferenceSolidCache& cache,
    const PartBackend& backend) {
  std::vector<ExchangePart> operands;
  PartProvenance provenance = base.provenance;
  if (!cutters.empty()) {
    const PartBox box = part_box(base.mesh.positions);
    // Cutters and boxes are paired by index; a cutter without a box is ignored.
    const std::size_t n = std::min(cutters.size(), cutter_boxes.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (!boxes_touch(box, cutter_boxes[i])) continue;
      // The base goes in first, and only once a cutter touches it. An empty list therefore means
      // no cut, and the base mesh is copied without a Boolean.
      if (operands.empty()) operands.push_back(base);
      provenance = merge_cutter_provenance(provenance, cutters[i].provenance);
      operands.push_back(cutters[i]);
    }
  }
  ExchangePart out{{}, std::move(provenance), base.layer};
  if (operands.empty()) {
    out.mesh = base.mesh;
  } else {
    auto result = face_provenance::boolean_items(kernel::BooleanOp::Difference, operands, cache,
                                                 true, backend);
    if (!result) return std::unexpected(std::move(result.error()));
    out.mesh = std::move(result->mesh);
    // Replaces the merged face sources with those of the cut mesh.
    out.provenance.face_sources = std::move(result->face_sources);
  }
  if (out.mesh.triangles.empty()) return std::nullopt;
  return out;
}

std::expected<std::vector<ExchangePart>, SessionError> evaluate_difference(
    std::vector<ExchangePart> parts, std::span<const ExchangePart> cutters,
    solid::ReferenceSolidCache& cache, bool /*parallel*/,
    const std::shared_ptr<AdmissionController>& /*controller*/, const PartBackend& backend) {
  std::vector<ExchangePart> out;
  if (parts.empty()) return out;
  // Computed once and shared by all parts, in cutter order as the pairing by index needs.
  const std::vector<PartBox> boxes = item_bounds(cutters);
  for (const ExchangePart& part : parts) {
    auto result = subtract_overlapping_cutters(part, cutters, boxes, cache, backend);
    if (!result) return std::unexpected(std::move(result.error()));
    if (*result) out.push_back(std::move(**result));
  }
  return out;
}

}  // namespace ov::app
