// The document side of Blocks: a Block object's stored lists checked against each other and the
// input budget, turned into the construction's input, and built with or without its placement.
#pragma once

#include "orvacad-jcd/model.hpp"
#include "ov-api/error.hpp"
#include "ov-modeling/block.hpp"
#include "ov-modeling/block_caps.hpp"

namespace ov::api {

struct BlockInput {
  std::vector<ov::modeling::BlockContour> contours;
  ov::modeling::BlockParameters parameters;
  ov::geometry::Mat4 placement;
};

inline constexpr std::uint64_t kBlockInputPointBudget = 2'000'000;

ApiResult<BlockInput> validate_block_object(const ov::jcd::JcdObject& object);
// The Block generated and placed by its own placement, its handedness in every surface record.
ApiResult<ov::modeling::BlockGeometry> build_object_block(const ov::jcd::JcdObject& object);
// The Block's near and far caps, placed.
ApiResult<ov::modeling::BlockCaps> build_object_block_with_caps(const ov::jcd::JcdObject& object);

}  // namespace ov::api
