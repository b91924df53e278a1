// Block objects (kind 5): already padded B-spline sides and two flat caps, prepared for a band of
// rows and limited, all of them, to the rows the Block as a whole can reach.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ov-raster/prepare/prepared_object.hpp"
#include "ov-raster/snapshot/block_payload.hpp"
#include "ov-raster/snapshot/snapshot_view.hpp"

namespace ov::raster {

// The owned geometry of a Block object's payload: nothing when it lies outside the payload
// area, is shorter than 4 bytes, carries another tag or does not decode.
std::optional<PreparedBlock> decode_block_object(const SnapshotView& view,
                                                 const ObjectRecord& record);

// The row bound of a decoded Block seen through `to_screen`: the largest of points_last_row over
// each side's control points and the snapped ceiling of every cap vertex's row; the smallest i32
// when there is nothing.
std::int32_t decoded_block_last_row(const Mat4& to_screen, const PreparedBlock& block);

// The Block's last row (its bound minus one, saturating), or nothing when the payload does not
// decode.
std::optional<std::int32_t> block_last_row(const SnapshotView& view, const ObjectRecord& record);

// The side surfaces (payload order) that reach rows first..last, then the first and the second
// cap; empty when nothing can be seen. Never fails on the payload; an error comes only from the
// triangle plans.
std::expected<std::vector<PreparedObject>, std::string> prepare_block(const SnapshotView& view,
                                                                      const ObjectRecord& record,
                                                                      const Colour& diffuse,
                                                                      std::int32_t first,
                                                                      std::int32_t last);

}  // namespace ov::raster
