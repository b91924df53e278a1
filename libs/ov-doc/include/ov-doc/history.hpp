// The undo history: for every edit, the before-state of each changed object, grouped into steps
// held in a ring of 128 slots of which at most 127 hold steps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ov-doc/document_object.hpp"

namespace ov::doc {

// One recorded before-state.
struct Change {
  std::uint64_t scope = 0;                 // 0: the document's object table
  std::uint64_t object_index = 0;          // index of the changed object in the object table
  std::vector<std::uint64_t> after_items;  // empty when recorded
  std::optional<ObjectSnapshot> before;    // always present when recorded
  std::optional<ObjectSnapshot> after;     // absent when recorded
  std::int32_t kind = 0;                   // the caller's change code

  bool operator==(const Change&) const = default;
};

// The change code of a visibility edit.
inline constexpr std::int32_t kVisibilityChange = 2;

struct History {
  static constexpr std::size_t kSlots = 128;

  std::array<std::vector<Change>, kSlots> steps;  // an empty slot holds no step
  std::uint64_t current = 0;                      // slot of the most recent step
  bool begin_step = true;                         // the next change opens a new step
  bool hold = false;                              // edits join the current step

  // How an edit that changes at least one object starts: it requests a new step unless held.
  void start_edit() {
    if (!hold) begin_step = true;
  }

  // Records one before-state. When a new step is requested, `current` moves to the next slot,
  // the steps ahead of it (those that could be redone) are dropped up to the first empty slot,
  // and the slot after it is emptied too, which drops the oldest step when the ring is full.
  // Emptied slots keep their storage. Never fails; a step may hold any number of changes.
  void record_change(std::uint64_t scope, std::uint64_t object_index, std::int32_t kind,
                     ObjectSnapshot before);

  // A step can be undone: the slot at `current` holds one.
  bool can_undo() const { return !steps[current].empty(); }
  // A step can be redone: the slot after `current` holds one.
  bool can_redo() const { return !steps[(current + 1) % kSlots].empty(); }
  // Nothing recorded that could be undone or redone (extension loading and removed-curve marking
  // are allowed only then).
  bool is_empty() const { return !can_undo() && !can_redo(); }
};

}  // namespace ov::doc
