/*
 * Prepares a scene's objects one band of rows at a time, keeping in a BandedPreparation what stays
 * the same between bands. compute_window_candidates fills that state once; prepare_band then picks
 * the objects whose window overlaps the band, prepares them in parallel and lowers the pieces'
 * last rows by limits from the render tree. band_prepare_bytes uses the same windows to estimate a
 * band's memory. Both change the state they are given, so calls on one state must not overlap.
 */
#include "ov-raster/prepare/banded_prepare.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "ov-geometry/surface_sampling.hpp"
#include "ov-raster/prepare/facet_prepare.hpp"
#include "ov-raster/prepare/object_prepare.hpp"
#include "ov-raster/prepare/block_prepare.hpp"
#include "ov-raster/prepare/root_cull.hpp"
#include "ov-raster/prepare/row_bounds.hpp"
#include "ov-raster/prepare/row_limits.hpp"
#include "ov-raster/prepare/surface_object.hpp"
#include "prepare/saturating.hpp"

namespace ov::raster {
namespace {

// Bounds the projected points of a facet mesh in shading mode 1. Other modes, unreadable or empty
// meshes and non-finite projections give the default window, which sets no limit.
ObjectWindow facet_window(const SnapshotView& view, const ObjectRecord& record) {
  const ObjectWindow unbounded{};
  if (view.shading_mode() != 1) return unbounded;
  const auto points = facet_payload_points(view, record);
  if (!points || points->empty()) return unbounded;
  const Mat4 m = object_screen_matrix(view, record);
  ObjectWindow w;
  w.mode = ObjectWindow::Mode::ScreenBox;
  w.min_x = w.min_y = INFINITY;
  w.max_x = w.max_y = -INFINITY;
  for (const Point3f& p : *points) {
    const double x = double(p.x) * m[0] + double(p.y) * m[4] + double(p.z) * m[8] + m[12];
    const double y = double(p.x) * m[1] + double(p.y) * m[5] + double(p.z) * m[9] + m[13];
    const double wv = double(p.x) * m[3] + double(p.y) * m[7] + double(p.z) * m[11] + m[15];
    const double factor = wv == 0 ? 1.0 : 1.0 / wv;
    const auto sx = static_cast<float>(x * factor);
    const auto sy = static_cast<float>(y * factor);
    if (!std::isfinite(sx) || !std::isfinite(sy)) return unbounded;
    w.min_x = std::min(w.min_x, sx);
    w.max_x = std::max(w.max_x, sx);
    w.min_y = std::min(w.min_y, sy);
    w.max_y = std::max(w.max_y, sy);
  }
  w.width = static_cast<float>(view.width());
  return w;
}

// Takes the row range of the padded control grid; a payload whose head cannot be read or whose
// grid cannot be padded gets the default window.
ObjectWindow surface_window(const SnapshotView& view, const ObjectRecord& record) {
  const auto head = read_surface_head(object_payload(view, record));
  if (!head) return {};
  const auto padded =
      geometry::surface_sampling::try_padded_grid(surface_padding_plan(*head), head->controls);
  if (!padded) return {};
  const auto range =
      surface_row_range(std::uint64_t(head->row_steps), std::uint64_t(head->column_steps), *padded,
                        object_screen_matrix(view, record));
  ObjectWindow w;
  w.mode = ObjectWindow::Mode::RowRange;
  w.first_row = range.first;
  w.last_row = range.last;
  return w;
}

// Finds how far down each object reaches and lowers the pieces' last rows by the limits the tree
// derives from that. An object's full extent is worked out when its first piece turns up and kept
// in state.extents for later bands.
void apply_band_limits(BandedPreparation& state) {
  const SnapshotView& view = *state.view;
  std::vector<PreparedObject>& pieces = state.scene.objects;
  std::vector<std::int32_t> extent(view.object_count, INT32_MIN);
  for (const PreparedObject& o : pieces) {
    if (o.source_index >= 0 && std::uint64_t(o.source_index) < extent.size()) {
      auto& x = extent[std::uint64_t(o.source_index)];
      x = std::max(x, o.last_row);
    }
  }
  for (std::uint64_t i = 0; i < extent.size(); ++i) {
    if (extent[i] == INT32_MIN) {
      extent[i] = INT32_MAX;
      continue;
    }
    auto& [cached, row] = state.extents[i];
    if (cached == ExtentState::Pending) {
      const ObjectRecord record = read_object_record(view.object_record(i));
      std::optional<std::int32_t> known;
      if (record.kind == kSurfaceKind) known = closed_surface_last_row(view, record);
      if (record.kind == kBlockKind) known = block_last_row(view, record);
      // FromPieces records that no full extent could be found, so the decoding is not tried again
      // and the maximum gathered from the band's pieces stands.
      cached = known ? ExtentState::Known : ExtentState::FromPieces;
      if (known) row = *known;
    }
    if (cached == ExtentState::Known) extent[i] = row;
  }
  lower_last_rows(pieces, tree_object_limits(view, *state.subtree_ends, extent));
}

}  // namespace

ObjectWindow object_window(const SnapshotView& view, std::uint64_t index) {
  const ObjectRecord record = read_object_record(view.object_record(index));
  // The offset is compared first because the unsigned subtraction after it would wrap for a
  // payload starting before the view's.
  if (record.payload_offset < view.payload_offset ||
      record.payload_offset - view.payload_offset + std::uint64_t{record.payload_length} >
          view.payloads.size() ||
      record.payload_offset % 4 != 0) {
    return {};
  }
  if (record.kind == kFacetKind) return facet_window(view, record);
  if (record.kind == kSurfaceKind) return surface_window(view, record);
  return {};
}

BandedPreparation compute_window_candidates(const SnapshotView& view) {
  BandedPreparation state;
  // Just the address is kept, so the view must outlive the state.
  state.view = &view;
  state.keep = root_cull_mask(view);
  state.windows.reserve(view.object_count);
  for (std::uint64_t i = 0; i < view.object_count; ++i) {
    state.windows.push_back(object_window(view, i));
  }
  // Setting the variable to anything, even an empty value, turns the selection off.
  state.candidates_on = std::getenv("OV_KELVO_DISABLE_WINDOW_CANDIDATES") == nullptr;
  state.subtree_ends = render_subtree_ends(view);
  state.extents.assign(view.object_count, {ExtentState::Pending, 0});
  state.worker_cap = std::max<std::uint64_t>(preparation_memory_cap(view), 1);
  state.scene.materials = prepared_materials(view);
  return state;
}

// Rows first and last are both inclusive. The result points into state.scene, so the next call on
// this state replaces it; a cancelled or failed preparation returns null.
const PreparedScene* prepare_band(BandedPreparation& state, std::int32_t first, std::int32_t last,
                                  const core::CancelFlag* cancel) {
  if (core::is_cancelled(cancel)) return nullptr;
  const SnapshotView& view = *state.view;
  state.scene.objects.clear();
  ParallelPreparation work;
  work.materials = state.scene.materials;
  work.first = first;
  work.last = last;
  work.keep = state.keep;
  work.windows = state.windows;
  work.thread_cap = state.worker_cap;
  work.cancel = cancel;
  if (state.candidates_on) {
    state.candidates.clear();
    for (std::uint64_t i = 0; i < view.object_count; ++i) {
      if (state.keep[i] != 0 && window_overlaps(state.windows[i], first, last)) {
        state.candidates.push_back(i);
      }
    }
    work.indices = state.candidates;
  }
  auto pieces = prepare_rows_parallel(view, work);
  if (!pieces) return nullptr;
  state.scene.objects = std::move(*pieces);
  // apply_band_limits dereferences subtree_ends, so it must be tested here.
  if (view.node_count > 0 && state.subtree_ends) apply_band_limits(state);
  return &state.scene;
}

// Unlike prepare_band, this takes an exclusive end: first 0 and end 64 mean rows 0 to 63. The
// per-object estimates are made on the first call and reused.
std::uint64_t band_prepare_bytes(BandedPreparation& state, std::int32_t first, std::int32_t end) {
  const SnapshotView& view = *state.view;
  if (!state.estimates) {
    std::vector<std::uint64_t> estimates;
    estimates.reserve(view.object_count);
    for (std::uint64_t i = 0; i < view.object_count; ++i) {
      estimates.push_back(
          estimate_object_prepare_bytes(view, read_object_record(view.object_record(i))));
    }
    state.estimates = std::move(estimates);
  }
  const std::int32_t last = saturating_add(end, -1);
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < view.object_count; ++i) {
    // A keep value of exactly 1 counts here, while the candidate loop in prepare_band takes any
    // nonzero value.
    if (state.keep[i] != 1 || !window_overlaps(state.windows[i], first, last)) continue;
    total = sat::add(total, (*state.estimates)[i]);
  }
  return total;
}

}  // namespace ov::raster
