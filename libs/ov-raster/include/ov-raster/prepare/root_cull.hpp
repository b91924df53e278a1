// Root cull: whole children of a union root that lie entirely left or right of the image are
// not prepared at all. A Boolean group is kept or dropped as a unit, so no operand of a
// difference or intersection disappears on its own.
#pragma once

#include <cstdint>
#include <vector>

#include "ov-raster/snapshot/snapshot_view.hpp"

namespace ov::raster {

// One byte per object, 1 to prepare, 0 culled. Everything is kept unless the root is a union
// container, the view and projection have no perspective terms and OV_KELVO_DISABLE_ROOT_CULL
// is unset; a malformed tree keeps everything, and a child holding anything but facet meshes and
// surfaces that can be examined is kept.
std::vector<std::uint8_t> root_cull_mask(const SnapshotView& view);

}  // namespace ov::raster
