/*
 * Decides whether one snapshot object matters to a band of rows, hands it to the preparer for its
 * kind, and separately estimates the bytes that work may take. prepare_object makes its cheap
 * rejections, window_overlaps among them, before any preparer runs, then stamps the results with
 * the object's index. The estimate looks at neither band nor window, and it saturates so that a
 * huge product does not wrap to a small figure.
 */
#include "ov-raster/prepare/object_prepare.hpp"

#include <algorithm>
#include <limits>
#include <variant>

#include "ov-core/stop.hpp"
#include "ov-raster/prepare/facet_prepare.hpp"
#include "ov-raster/prepare/block_prepare.hpp"
#include "ov-raster/prepare/surface_object.hpp"
#include "ov-raster/snapshot/block_payload.hpp"
#include "prepare/saturating.hpp"
#include "snapshot/le_bytes.hpp"

namespace ov::raster {
namespace {

using sat::add;
using sat::kMax;
using sat::mul;

std::uint64_t surface_estimate(std::span<const std::uint8_t> payload) {
  if (payload.size() < kSurfaceHeadBytes) return 0;
  const std::uint8_t* h = payload.data();
  const std::int32_t rows = le::i32(h);
  const std::int32_t columns = le::i32(h + 4);
  const std::int32_t row_steps = le::i32(h + 8);
  const std::int32_t column_steps = le::i32(h + 12);
  // The size subtraction is unsigned and relies on the head check above. A 4 by 5 grid needs 12 *
  // 20 = 240 bytes after the head.
  if (rows < 2 || rows > 1024 || columns < 2 || columns > 1024 || row_steps < 1 ||
      column_steps < 1 ||
      payload.size() - kSurfaceHeadBytes < 12 * std::uint64_t(rows) * std::uint64_t(columns)) {
    return 0;
  }
  const std::uint64_t pr =
      padded_count(std::uint64_t(rows), le::u32(h + 16), le::u32(h + 24), le::u32(h + 32));
  const std::uint64_t pc =
      padded_count(std::uint64_t(columns), le::u32(h + 20), le::u32(h + 28), le::u32(h + 36));
  // A padded count of n gives n - 3 spans, or none below four. With pr 4, pc 5 and steps 2 and 3,
  // that is (2 * 1 + 1) * (3 * 2 + 1) = 21 samples.
  const std::uint64_t sr = pr > 3 ? pr - 3 : 0;
  const std::uint64_t sc = pc > 3 ? pc - 3 : 0;
  const std::uint64_t samples =
      mul(add(mul(std::uint64_t(row_steps), sr), 1), add(mul(std::uint64_t(column_steps), sc), 1));
  return add(add(add(mul(104, samples), mul(192, mul(sr, sc))), mul(12, mul(pr, pc))),
             mul(120, samples));
}

// Rows and columns must be at least 3, or the unsigned subtraction wraps. A step count of 0 counts
// as 1: 5 by 4 with steps 0 and 3 gives 2 * 3 = 6.
std::uint64_t patch_samples(std::uint64_t rows, std::uint64_t columns, std::uint64_t rs,
                            std::uint64_t cs) {
  return mul(mul(rows - 3, std::max<std::uint64_t>(rs, 1)),
             mul(columns - 3, std::max<std::uint64_t>(cs, 1)));
}

std::uint64_t block_estimate(std::span<const std::uint8_t> payload) {
  const auto view = check_block_payload(payload);
  if (!view) return 0;
  std::uint64_t caps = 0;
  std::uint64_t patches = 0;
  if (const auto* v1 = std::get_if<Bkr1View>(&*view)) {
    caps = (v1->near_caps.size() + v1->far_caps.size()) / 36;
    for (const Bkr1SurfaceView& s : v1->surfaces) {
      patches = add(patches, patch_samples(s.pu, s.pv, s.su, s.sv));
    }
  } else {
    // The second layout's caps exist only once its outlines are triangulated.
    const auto block = prepare_block_payload(*view);
    if (!block) return 0;
    caps = block->near_caps.size() + block->far_caps.size();
    for (const BlockSurface& s : block->surfaces) {
      patches = add(patches, patch_samples(s.pu, s.pv, s.su, s.sv));
    }
  }
  // Patch samples count twice in the second term: 10 caps and 6 samples give 104 * 16 + 60 * 22 =
  // 2984.
  return add(mul(104, add(caps, patches)), mul(60, add(caps, mul(2, patches))));
}

}  // namespace

bool window_overlaps(const ObjectWindow& window, std::int32_t first, std::int32_t last) {
  switch (window.mode) {
    case ObjectWindow::Mode::Unbounded:
      return true;
    case ObjectWindow::Mode::RowRange:
      // Two rows of slack on each side: for the band 10 to 20, a window starting at row 22 still
      // overlaps and one starting at 23 does not.
      return window.last_row >= saturating_add(first, -2) &&
             window.first_row <= saturating_add(last, 2);
    case ObjectWindow::Mode::ScreenBox:
      // Phrased as a negated rejection, so a NaN bound fails its comparison and does not reject
      // the object.
      return !(window.max_y < static_cast<float>(first) - 1.0f || window.max_x < -1.0f ||
               window.min_y > static_cast<float>(last) + 1.0f ||
               window.min_x > window.width + 1.0f);
  }
  return true;
}

std::expected<std::vector<PreparedObject>, std::string> prepare_object(
    const SnapshotView& view, std::span<const PreparedMaterial> materials, std::uint64_t index,
    std::int32_t first, std::int32_t last, const ObjectWindow& window,
    const core::CancelFlag* cancel, std::uint64_t workers) {
  core::require(index < view.object_count, "object index outside the snapshot");
  std::vector<PreparedObject> out;
  const ObjectRecord record = read_object_record(view.object_record(index));
  // A skipped object is an empty result, not an error. The material test has to come before the
  // lookup below.
  if (record.payload_length == 0 || record.kind < kSurfaceKind || record.kind > kBlockKind ||
      record.material_index >= materials.size() || !window_overlaps(window, first, last)) {
    return out;
  }
  if (record.kind == kFacetKind) {
    auto facet = prepare_facet_object(view, record, first, last, workers);
    if (!facet) return std::unexpected(facet.error());
    if (*facet) out.push_back(std::move(**facet));
  } else {
    const Colour diffuse = materials[record.material_index].diffuse();
    auto made = record.kind == kSurfaceKind
                    ? prepare_surface_object(view, record, diffuse, first, last, cancel)
                    : prepare_block(view, record, diffuse, first, last);
    if (!made) return std::unexpected(made.error());
    out = std::move(*made);
  }
  // The preparers are not passed the index, so it is set here on whatever they return.
  for (PreparedObject& o : out) o.source_index = static_cast<std::int32_t>(index);
  return out;
}

std::uint64_t estimate_object_prepare_bytes(const SnapshotView& view, const ObjectRecord& record) {
  if (record.payload_length == 0) return 0;
  const auto payload = object_payload(view, record);
  switch (record.kind) {
    case kFacetKind:
      return add(mul(224, record.polygon_count), mul(240, record.point_count));
    case kSurfaceKind:
      return surface_estimate(payload);
    case kBlockKind:
      return block_estimate(payload);
    default:
      return 0;
  }
}

}  // namespace ov::raster
