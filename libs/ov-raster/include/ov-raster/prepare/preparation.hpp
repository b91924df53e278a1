// The preparation driver: whether a view is prepared whole or band by band, the whole-image
// preparation, and the parallel preparation of a list of objects on the raster pool that both
// paths share. Results never depend on the thread count: records of one object stay together
// and objects follow in ascending index order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ov-core/cancel.hpp"
#include "ov-raster/prepare/prepared_object.hpp"
#include "ov-raster/snapshot/snapshot.hpp"
#include "ov-raster/snapshot/snapshot_view.hpp"

namespace ov::raster {

// Everything the renderer needs of a view (or of one band of it).
struct PreparedScene {
  std::vector<PreparedObject> objects;      // grouped by source object, ascending
  std::vector<PreparedMaterial> materials;  // one per material record
};

// Rows per preparation band: OV_KELVO_PREP_BAND_ROWS (an optional '+' and digits) clamped to
// 4..256, else 64; at most the image height, counted as at least 1.
std::uint32_t band_rows(std::uint32_t height);

// OV_KELVO_BANDED_PREPARE "0" or "1" decides; otherwise banded exactly when the cost estimate
// exceeds OV_KELVO_PREP_BUDGET_MB (64..2048, default 512) MiB.
bool use_banded_prepare(const SnapshotView& view);

// 60 bytes per triangle the preparation could produce, saturating. A surface padded to fewer
// than 3 rows or columns, or a Block that does not decode, makes it the largest u64.
std::uint64_t estimate_prepare_cost(const SnapshotView& view);

// One PreparedMaterial per material record, in order.
std::vector<PreparedMaterial> prepared_materials(const SnapshotView& view);

// The most objects prepared at once that the free memory budget can hold, each counted as large
// as the largest one, and never more than the coordinator's worker limit.
std::uint64_t preparation_memory_cap(const SnapshotView& view);

// Which objects to prepare and how.
struct ParallelPreparation {
  std::span<const PreparedMaterial> materials;
  std::int32_t first = 0;
  std::int32_t last = 0;
  std::span<const std::uint8_t> keep;                     // one per object
  std::span<const ObjectWindow> windows;                  // empty: no window for any object
  std::optional<std::span<const std::uint64_t>> indices;  // nothing: every object
  std::uint64_t thread_cap = UINT64_MAX;
  const core::CancelFlag* cancel = nullptr;
};

// The prepared objects of the listed (or all) kept objects. Nothing on cancellation or when an
// object's preparation fails; an exception of a job is rethrown here once all jobs have ended.
std::optional<std::vector<PreparedObject>> prepare_rows_parallel(const SnapshotView& view,
                                                                 const ParallelPreparation& work);

// The thread count prepare_rows_parallel would use for `work_count` items and a thread cap.
std::uint64_t preparation_threads(const SnapshotView& view, std::uint64_t work_count,
                                  std::uint64_t thread_cap);

// Every object prepared for rows first..last, root-culled and row-limited by the render tree.
// Nothing on cancellation or failure.
std::optional<PreparedScene> prepare_rows(const SnapshotView& view, std::int32_t first,
                                          std::int32_t last,
                                          const core::CancelFlag* cancel = nullptr);

}  // namespace ov::raster
