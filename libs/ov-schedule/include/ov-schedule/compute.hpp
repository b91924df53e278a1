// The stone schedule of a whole document, or of the stones inside a rectangle of a view: one
// memory budget for the computation, the jewellery copies found, the schedule collected, and
// collected once more without the copies when there are any. Called on the caller's thread by
// the preview worker and by the export's schedule stage.
#pragma once

#include <cstdint>
#include <expected>

#include "ov-session/session.hpp"
#include "ov-schedule/stone_schedule.hpp"
#include "ov-schedule/scope_stones.hpp"

namespace ov::resources {
class Coordinator;
}

namespace ov::schedule::stone_schedule {

// Whether a schedule counts the stones of hidden objects.
enum class HiddenStones : std::uint8_t { Skip, Include };

// The schedule of `entry` (hidden objects too with HiddenStones::Include). The limit is the shared
// budget less everything reserved at the start; copies, the schedule and the deduplicated
// schedule all charge the same budget, whose reservation is given back on every path. The
// memory is charged to `coordinator` (the process's own when null). Errors as collect and
// assembly_copies::identify give them; no partial schedule is returned.
std::expected<StoneSchedule, session::SessionError> compute(const session::DocumentEntry& entry, HiddenStones hidden,
                                                   const session::ProgressHandle& progress,
                                                   resources::Coordinator* coordinator = nullptr);

// The schedule of the shown stones wholly inside `scope`, checked first with
// views::validate_scope (nothing is charged for a scope it refuses).
std::expected<StoneSchedule, session::SessionError> compute_in_scope(
    const session::DocumentEntry& entry, const views::SelectionScope& scope, const session::ProgressHandle& progress,
    resources::Coordinator* coordinator = nullptr);

}  // namespace ov::schedule::stone_schedule
