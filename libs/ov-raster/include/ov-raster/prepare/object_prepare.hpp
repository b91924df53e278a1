// The unit of work of the row preparation: one snapshot object prepared for rows first..last,
// and the memory estimate by which the preparation limits its workers and the metal mass
// refuses oversized objects.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ov-core/cancel.hpp"
#include "ov-raster/prepare/prepared_object.hpp"
#include "ov-raster/snapshot/snapshot.hpp"
#include "ov-raster/snapshot/snapshot_view.hpp"

namespace ov::raster {

// Whether an object's window can touch rows first..last: always without a window; a row range
// within two rows of them (margins saturating); a screen box within one pixel of the rows and of
// columns 0..width (compared in f32; a NaN coordinate never excludes).
bool window_overlaps(const ObjectWindow& window, std::int32_t first, std::int32_t last);

// The prepared objects of object `index` (below the object count) for rows first..last, every
// one stamped with `index` as its source. Empty ("nothing to prepare") when its payload is
// empty, its kind is not 3, 4 or 5, its material index is not below the material count, its
// window misses the rows, or its preparation sees nothing. An error ends the preparation: an
// allocation failure of the plans, or cancellation. Facet meshes do not poll `cancel`;
// surfaces do while they sample. A facet mesh is prepared on up to `workers` raster-pool
// workers (the same result on any count).
std::expected<std::vector<PreparedObject>, std::string> prepare_object(
    const SnapshotView& view, std::span<const PreparedMaterial> materials, std::uint64_t index,
    std::int32_t first, std::int32_t last, const ObjectWindow& window,
    const core::CancelFlag* cancel = nullptr, std::uint64_t workers = 1);

// Estimated preparation bytes of one object (saturating): facet meshes 224 per polygon and 240
// per point; surfaces and Blocks from the sizes in their payloads; 0 for an empty or unreadable
// payload or another kind.
std::uint64_t estimate_object_prepare_bytes(const SnapshotView& view, const ObjectRecord& record);

}  // namespace ov::raster
