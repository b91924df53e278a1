#pragma once
// The union of many reference solids in provably separate groups: members of a group are
// pairwise separated (SeparationBounds), so a group is composed without any Boolean, and only
// the groups are united by kernel Booleans, smallest first.

#include <expected>
#include <optional>
#include <vector>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/solid.hpp"
#include "ov-solid/solid_error.hpp"

namespace ov::solid {

inline constexpr std::size_t kMaxGroupedUnionTriangles = 8'000'000;

// The union of 3..1024 solids, no value when it declines (the caller takes its ordinary
// Boolean path), or an error. Declines, before any work: a count outside 3..1024, a
// soup-flagged solid, more than 8,000,000 triangles in all; after planning: more groups than
// half the solids, or a single group with a self-intersecting member. Errors: "reference
// Boolean cancelled" (cancel is checked between every step and loop turn), "reference grouped
// Union input overflow", "reference grouped Union compose exceeds capacity", "reference grouped
// Union separation proof failed", "reference grouped Union: " + kernel status, "reference
// grouped Union result exceeds capacity". With OV_STL_TRACE set the plan is written to standard
// error as "EXCHANGE GroupedUnion plan thread=ThreadId(N) operands=n groups=g". Planning is
// O(n^2); the inputs are only read; runs on any thread.
std::expected<std::optional<ov::kernel::Solid>, SolidError> grouped_reference_union(
    const std::vector<ov::kernel::Solid>& solids, const ov::kernel::CancelFlag* cancel);

}  // namespace ov::solid
