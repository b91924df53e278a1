/*
 * Turns a stored Block object into modelling input and builds its geometry, either the placed body
 * or the placed caps. Both builders go through validate_block_object, which splits the flat
 * control list into contours and reinterprets the stored words, so the modelling calls get
 * contours whose lengths agree with the controls. Modelling errors are passed on as invalid data
 * with their own text.
 */
#include "ov-api/editing/block_object.hpp"

#include <bit>

namespace ov::api {
namespace {

ApiError block_error(const modeling::BlockError& error) {
  return invalid_data_owned(error.to_text());
}

}  // namespace

ApiResult<BlockInput> validate_block_object(const jcd::JcdObject& object) {
  const auto* block = std::get_if<jcd::Block>(&object.kind);
  if (block == nullptr) return std::unexpected(invalid_data("expected a Type5 Block"));
  if (block->segment_count != block->segments.size()) {
    return std::unexpected(invalid_data("Block segment count does not match its header"));
  }
  // Refused before any contour is copied, so an oversized list costs no further memory.
  if (block->block_points.size() > kBlockInputPointBudget) {
    return std::unexpected(invalid_data("Block input exceeds the generated control budget"));
  }
  std::uint64_t total = 0;
  for (const jcd::BlockSegment& segment : block->segments) {
    if (segment.point_count < 2 || segment.point_count > 1'000'000) {
      return std::unexpected(invalid_data("invalid Block contour point count"));
    }
    const auto count = static_cast<std::uint64_t>(segment.point_count);
    if (total + count < total) return std::unexpected(invalid_data("Block count overflow"));
    total += count;
  }
  // The copy loop below indexes block_points without a bounds check and relies on this equality.
  // Segments of 4 and 3 points need exactly 7 controls.
  if (total != block->block_points.size()) {
    return std::unexpected(invalid_data("Block segment lengths do not match its controls"));
  }
  BlockInput input;
  // Runs on across contours and is not reset: with lengths 4 and 3 the first contour takes
  // controls 0 to 3, the second 4 to 6.
  std::size_t at = 0;
  for (const jcd::BlockSegment& segment : block->segments) {
    modeling::BlockContour contour;
    contour.subdivision = segment.segment_word;
    contour.controls.reserve(static_cast<std::size_t>(segment.point_count));
    for (std::int32_t k = 0; k < segment.point_count; ++k, ++at) {
      const jcd::Point3f& p = block->block_points[at];
      contour.controls.push_back({p.x, p.y, p.z});
    }
    input.contours.push_back(std::move(contour));
  }
  // The first five words are passed on as stored, while words 5 and 6 hold the bit patterns of
  // floats: 0x3F800000 becomes 1.0. A numeric cast would give a wholly different value.
  const auto& w = block->block_params;
  input.parameters = {
      {w[0], w[1], w[2]}, w[3], w[4], std::bit_cast<float>(w[5]), std::bit_cast<float>(w[6])};
  for (std::size_t i = 0; i < 16; ++i) {
    input.placement[i] = std::bit_cast<float>(block->aux_matrix[i]);
  }
  return input;
}

ApiResult<modeling::BlockGeometry> build_object_block(const jcd::JcdObject& object) {
  auto input = validate_block_object(object);
  if (!input) return std::unexpected(input.error());
  // Found before building because build_placed_block takes it as an argument. A placement error is
  // therefore reported ahead of a geometry error, the reverse of build_object_block_with_caps.
  const auto handedness = modeling::block_placement_handedness(input->placement);
  if (!handedness) return std::unexpected(block_error(handedness.error()));
  auto geometry = modeling::build_placed_block(input->parameters, input->contours, input->placement,
                                               *handedness);
  if (!geometry) return std::unexpected(block_error(geometry.error()));
  return std::move(*geometry);
}

ApiResult<modeling::BlockCaps> build_object_block_with_caps(const jcd::JcdObject& object) {
  auto input = validate_block_object(object);
  if (!input) return std::unexpected(input.error());
  // Built without the placement: the boundaries are sampled and capped in the Block's own space,
  // and place_block_caps applies the matrix once at the end. Only the handedness is needed
  // earlier, for sampling.
  auto geometry = modeling::build_block(input->parameters, input->contours);
  if (!geometry) return std::unexpected(block_error(geometry.error()));
  const auto handedness = modeling::block_placement_handedness(input->placement);
  if (!handedness) return std::unexpected(block_error(handedness.error()));
  auto samples = modeling::sample_block_cap_curves(geometry->boundaries, *handedness);
  if (!samples) return std::unexpected(block_error(samples.error()));
  auto caps = modeling::build_block_caps_from_samples(std::move(*samples));
  if (!caps) return std::unexpected(block_error(caps.error()));
  auto placed = modeling::place_block_caps(std::move(*caps), input->placement);
  if (!placed) return std::unexpected(block_error(placed.error()));
  return std::move(*placed);
}

}  // namespace ov::api
