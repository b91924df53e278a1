// The walk over one decoded document object and everything below it: which stones it holds
// (references to library stones, faceted gem meshes whole, as library copies or split into
// stones, native octagonal gems drawn as surfaces, marked objects of unknown size) and their
// entry into the schedule under construction.
#pragma once

#include <cstdint>
#include <expected>

#include "orvacad-jcd/model.hpp"
#include "ov-schedule/library_weight.hpp"
#include "ov-schedule/rows.hpp"

namespace ov::schedule::stone_schedule {

// The header flags whose bits mark an object as a stone.
inline constexpr std::uint32_t kStoneMarkMask = 0x80200;
inline bool stone_marked(const jcd::JcdObject& object) {
  return (object.header().flags & kStoneMarkMask) != 0;
}

// The collection's state a walk adds to.
struct WalkContext {
  const LibraryStoneData& library;
  scene::MaterialColorNamer& colours;
  StoneMaps& maps;
  std::uint64_t& unsized;
  ScheduleBudget& budget;  // the object's budget; meshes and surfaces nest theirs in it
  const session::ProgressHandle& progress;
};

// Counts the stones of `object` shown with visibility `state` (0 and 1 shown, 2 and 3 hidden and
// counted only with `include_hidden`, anything else never). A marked object, or one reached with
// `inherited_mark`, counts: Curves and Blocks as unsized stones, Surfaces as native gems, Facets
// as gem meshes, Groups through their members (a subtype-4 group whose subtractors are hidden
// through its base alone, unless `include_hidden`). References count marked or not. Errors:
// "石单统计失败：操作已取消", "石单统计失败：石单计算的可用内存不足" for a mesh that does not fit,
// and the recognisers' own; the first error ends the walk.
std::expected<void, session::SessionError> count_object(const jcd::JcdObject& object, bool include_hidden,
                                               bool inherited_mark, std::int32_t state,
                                               WalkContext& context);

}  // namespace ov::schedule::stone_schedule
