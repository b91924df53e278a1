/*
 * Runs a complete stone count under one memory budget. Both public functions lead to run, which
 * looks for assembly copies, counts all stones and, if copies were found, counts again without
 * them. The second schedule is stored inside the first, so a caller gets both figures from one
 * result.
 */
#include "ov-schedule/compute.hpp"

#include <set>
#include <utility>

#include "ov-schedule/assembly_copies.hpp"
#include "ov-schedule/collection.hpp"
#include "ov-resources/coordinator.hpp"

namespace ov::schedule::stone_schedule {
namespace {

std::expected<StoneSchedule, session::SessionError> run(const session::DocumentEntry& entry, bool include_hidden,
                                               const session::ProgressHandle& progress,
                                               resources::Coordinator* coordinator,
                                               const std::optional<views::SelectionScope>& scope) {
  const resources::ResourceStatus status =
      coordinator != nullptr ? coordinator->resource_status() : resources::resource_status();
  ScheduleBudget budget;
  budget.coordinator = coordinator;
  // If more is already reserved than the budget allows, the limit is 0 instead of a negative or
  // wrapped difference: a budget of 8 with 10 reserved gives 0, and one of 10 with 8 reserved
  // gives 2.
  budget.limit =
      status.memory_budget > status.reserved ? status.memory_budget - status.reserved : 0;
  // Opened on the budget itself, so the coordinator and the limit are filled in first.
  budget.reservation = budget.open_reservation();
  // The reservation goes back when `budget` is dropped, on every path out of here.

  auto copies = assembly_copies::identify(entry, include_hidden, progress, budget, scope);
  if (!copies) return std::unexpected(std::move(copies.error()));
  // The empty set means that no copies are left out of the outer schedule.
  auto schedule = collect(entry, include_hidden, progress, budget, {}, scope);
  if (!schedule) return schedule;
  // Without copies a second pass would give the same figures, so it is skipped and deduplicated
  // stays empty. The number stored below counts removed groups, not stones.
  if (!copies->empty()) {
    auto dedup = collect(entry, include_hidden, progress, budget, *copies, scope);
    if (!dedup) return dedup;
    schedule->deduplicated.push_back(std::move(*dedup));
    schedule->assembly_copies_removed = copies->size();
  }
  return schedule;
}

}  // namespace

std::expected<StoneSchedule, session::SessionError> compute(const session::DocumentEntry& entry, HiddenStones hidden,
                                                   const session::ProgressHandle& progress,
                                                   resources::Coordinator* coordinator) {
  return run(entry, hidden == HiddenStones::Include, progress, coordinator, std::nullopt);
}

std::expected<StoneSchedule, session::SessionError> compute_in_scope(const session::DocumentEntry& entry,
                                                            const views::SelectionScope& scope,
                                                            const session::ProgressHandle& progress,
                                                            resources::Coordinator* coordinator) {
  // The scope is checked before any budget is reserved. Hidden stones are always left out of a
  // scoped count, as the false below shows.
  if (auto valid = views::validate_scope(scope); !valid)
    return std::unexpected(std::move(valid.error()));
  return run(entry, false, progress, coordinator, scope);
}

}  // namespace ov::schedule::stone_schedule
