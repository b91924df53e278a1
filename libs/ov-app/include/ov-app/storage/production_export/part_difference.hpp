// The difference step of the production tree: every base part loses the cutters whose boxes
// meet its own box; cutters that cannot touch a part stay out of its Boolean altogether.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ov-app/session_error.hpp"
#include "ov-app/storage/production_export/face_provenance.hpp"
#include "ov-app/storage/production_export/part_boolean.hpp"
#include "ov-app/storage/production_export/part_box.hpp"
#include "ov-app/storage/production_export/part_composition.hpp"
#include "ov-solid/reference_face_sources.hpp"

namespace ov::app {

// `base` minus every cutter i (i below both list lengths, in order) whose box meets the base's
// box, through face_provenance::boolean_items (difference, grouped union allowed); each such
// cutter's provenance merged into the base's (merge_cutter_provenance) and the result's face
// keys replacing the provenance's. No meeting cutter: the base unchanged. No value when the
// result has no triangles. The Boolean's error passes unchanged.
std::expected<std::optional<ExchangePart>, SessionError> subtract_overlapping_cutters(
    const ExchangePart& base, std::span<const ExchangePart> cutters,
    std::span<const PartBox> cutter_boxes, solid::ReferenceSolidCache& cache,
    const PartBackend& backend = solid_part_backend());

// The results of subtracting `cutters` from every part, in part order, vanished parts left out;
// the cutters' boxes are computed once. Parts are subtracted one after another on this thread
// (the worker team under a controller is not run here); the first error is returned unchanged.
std::expected<std::vector<ExchangePart>, SessionError> evaluate_difference(
    std::vector<ExchangePart> parts, std::span<const ExchangePart> cutters,
    solid::ReferenceSolidCache& cache, bool parallel,
    const std::shared_ptr<AdmissionController>& controller,
    const PartBackend& backend = solid_part_backend());

}  // namespace ov::app
