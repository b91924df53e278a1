// Banded preparation: what does not depend on the band is worked out once per view (a window per
// object, the root-cull flags, the render tree's subtree ends, the worker cap, the materials);
// each band then prepares only the objects whose windows reach it and tightens their last rows
// by the render tree.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ov-core/cancel.hpp"
#include "ov-raster/prepare/prepared_object.hpp"
#include "ov-raster/prepare/preparation.hpp"
#include "ov-raster/snapshot/snapshot_view.hpp"

namespace ov::raster {

enum class ExtentState : std::uint32_t { Pending = 0, FromPieces = 1, Known = 2 };

// The state of one view's banded preparation. It borrows the view, which must outlive it.
struct BandedPreparation {
  std::vector<std::uint8_t> keep;     // root-cull flags, one per object
  std::vector<ObjectWindow> windows;  // one per object
  std::vector<std::uint64_t> candidates;
  std::vector<std::pair<ExtentState, std::int32_t>> extents;  // one per object
  std::optional<std::vector<std::uint64_t>> subtree_ends;     // per node; nothing when malformed
  PreparedScene scene;                                        // the current band's
  std::optional<std::vector<std::uint64_t>> estimates;        // filled on first need
  const SnapshotView* view = nullptr;
  std::uint64_t worker_cap = 1;
  bool candidates_on = true;  // OV_KELVO_DISABLE_WINDOW_CANDIDATES absent at construction
};

// The window of one object: a ScreenBox for a facet mesh in material shading, a RowRange for a
// surface, Unbounded for everything else and whatever cannot be examined.
ObjectWindow object_window(const SnapshotView& view, std::uint64_t index);

BandedPreparation compute_window_candidates(const SnapshotView& view);

// The prepared scene of rows first..last, valid until the next call on the same state; nothing
// when cancelled (at entry the previous band is left as it was) or when preparation failed.
const PreparedScene* prepare_band(BandedPreparation& state, std::int32_t first, std::int32_t last,
                                  const core::CancelFlag* cancel = nullptr);

// Estimated bytes of preparing rows first..end - 1: the estimates of the kept objects whose
// windows reach them, saturating.
std::uint64_t band_prepare_bytes(BandedPreparation& state, std::int32_t first, std::int32_t end);

}  // namespace ov::raster
