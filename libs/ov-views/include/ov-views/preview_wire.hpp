// The line geometry the GPU preview draws over the shaded model: the wire lines of the visible
// objects, with the selected objects in a batch of their own and every reference target kept
// once with the list of its placements, so repeated library objects (gems) are instanced.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-views/wireframe.hpp"
#include "ov-geometry/transform.hpp"
#include "ov-scene/gem_library.hpp"

namespace ov::views {

// Lines drawn once per placement.
struct WireBatch {
  WireLines lines;                        // in the batch's own coordinates
  std::vector<geometry::Mat4> instances;  // placements
  bool selected = false;                  // lines of selected objects
  bool from_reference = false;            // one reference target
};

// The batches of a document: the plain batch (always, identity placement), the selected batch
// (identity placement, only when it holds something), then one batch per (reference target,
// selected) pair in library order, unselected first. `selected` holds top-level object indices
// in any order; with `selected_only` the other objects contribute nothing. Refs met directly
// (at the top level or in Groups) are instanced; Refs inside a target are flattened into its
// lines. Fails with "GPU wire requires finite affine gem placements" when an instanced placement
// has a non-finite element or a non-zero element 11, and with the reference budget message of
// the wire walk; no partial result.
std::expected<std::vector<WireBatch>, std::string> preview_wire_geometry(
    const jcd::JcdDocument& document, std::span<const std::uint8_t> layers,
    const scene::GemLibrary* library, std::span<const std::uint64_t> selected, bool selected_only,
    std::uint64_t reference_budget = kReferenceVisitBudget);

}  // namespace ov::views
