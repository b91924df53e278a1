/*
 * Groups recorded changes into steps held in a ring of kSlots slots.
 */
#include "ov-doc/history.hpp"

namespace ov::doc {

void History::record_change(std::uint64_t scope, std::uint64_t object_index, std::int32_t kind,
                            ObjectSnapshot before) {
  if (begin_step) {
    current = (current + 1) % kSlots;
    for (std::uint64_t slot = current; !steps[slot].empty(); slot = (slot + 1) % kSlots) {
      steps[slot].clear();
    }
    // Leaves a gap after current even in a full ring, at the cost of the oldest step.
    steps[(current + 1) % kSlots].clear();
    begin_step = false;
  }
  steps[current].push_back(Change{scope, object_index, {}, std::move(before), std::nullopt, kind});
}

}  // namespace ov::doc
