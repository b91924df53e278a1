// One entry of a document's object table, the before-state copy that the undo history keeps of
// an entry, and the rule that turns a JCD state word into the entry's staged state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "orvacad-jcd/model.hpp"

namespace ov::doc {

using Bytes = ov::jcd::Bytes;

// A path of member indices from a root object down through its nested groups.
using MemberPath = std::vector<std::uint64_t>;
// Paths ordered element by element; a path that is a prefix of another comes first.
using MemberPathSet = std::set<MemberPath>;

// The slot kind of an entry that holds a staged object.
inline constexpr std::uint8_t kStagedSlot = 1;

// Largest extension attached to one object: 1 MiB.
inline constexpr std::size_t kMaxExtensionBytes = 1024 * 1024;

// The staged state of a top-level object: the low 16 bits of its JCD state word, zero-extended.
// Bit 15 marks the base member of a subtraction group, so a word such as 0xFFFF'FF9D (a marked
// base) stages as 65437 and stays live; a negative staged state is reserved for entries the
// document API deletes or stages as empty.
std::int32_t staged_state(std::uint32_t state_word);

// One entry of the object table.
struct DocumentObject {
  std::vector<std::uint64_t> derived;  // owned by the document API; empty when staged
  Bytes payload;    // the object as a one-object JCD document: signature, marker, object, '#'
  Bytes extension;  // at most kMaxExtensionBytes; empty when staged
  std::uint32_t removed_curve = 0;        // 1 for a Curve the user marked as removed
  std::uint32_t removed_curve_state = 0;  // a removed curve's state word before it was hidden
  MemberPathSet member_paths;             // derived from the object's nested group members
  std::uint32_t type_id = 0;              // 2, 3, 4, 5, 32, 90 or 99
  std::int32_t state = 0;                 // staged_state(); negative: not live
  std::uint8_t slot_kind = 0;             // kStagedSlot for an entry holding a staged object
  std::uint8_t flag = 0;                  // 0 when staged

  // Live entries are the ones the document API decodes and shows.
  bool is_live() const { return slot_kind == kStagedSlot && state >= 0; }
};

// The before-state of one entry: deep copies of the fields an edit can change. `derived`,
// `type_id` and `slot_kind` are not part of it.
struct ObjectSnapshot {
  Bytes payload;
  Bytes extension;
  std::uint32_t removed_curve = 0;
  std::uint32_t removed_curve_state = 0;
  MemberPathSet member_paths;
  std::int32_t state = 0;
  std::uint8_t flag = 0;

  bool operator==(const ObjectSnapshot&) const = default;
};

}  // namespace ov::doc
