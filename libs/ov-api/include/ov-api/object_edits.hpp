// Object edits of a staged document: replacing objects through the undo history, and the side
// information a native project attaches to a freshly staged document (extension bytes and
// removed-curve marks).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ov-api/error.hpp"
#include "ov-api/group_state.hpp"
#include "ov-api/staging.hpp"

namespace ov::api {

// One object to put in place of a live one.
struct ObjectReplacement {
  ov::jcd::JcdObject object;  // must keep the entry's type; takes over the entry's marker
  std::uint64_t index = 0;
  // The subtype-4 Groups whose subtractors the new object shows; absent: the entry's set, kept
  // for the Groups that still have the same shape in the new object.
  std::optional<SubtractorPathSet> subtractor_paths;
};

// Replaces the listed objects as one undo step recorded with `change_kind`, after checking all of
// them: indices live and distinct, type kept ("replacement must preserve object type"), subtractor
// paths applicable, payload round-tripping, at most 512 MiB of new payloads. A replacement whose
// payload equals the current one changes nothing and is dropped. Returns the number of objects
// changed; on failure nothing is changed.
ApiResult<std::uint64_t> replace_objects(Document& document,
                                         std::vector<ObjectReplacement> replacements,
                                         std::int32_t change_kind);

// The change kind apply_object_list records.
inline constexpr std::int32_t kObjectListChange = 2;

// replace_objects with each (index, object) pair carrying its entry's paths, change kind 2.
ApiResult<std::uint64_t> apply_object_list(
    Document& document, std::vector<std::pair<std::uint64_t, ov::jcd::JcdObject>> objects);

// Attaches extension bytes to a live object while the history is empty; more than 1,048,576
// bytes or a recorded edit fail with "extension load requires empty history and bounded bytes".
// Nothing is recorded.
ApiResult<void> load_object_extension(Document& document, std::uint64_t index,
                                      std::span<const std::uint8_t> bytes);

// Marks a hidden live Curve as removed with its former state word (shown visibility 0 or 1,
// layer below 20) while the history is empty; any other case fails with "invalid removed curve
// metadata or nonempty history". Nothing is recorded.
ApiResult<void> mark_removed_curve(Document& document, std::uint64_t index,
                                   std::uint32_t former_state);

// The live objects marked as removed curves, ascending.
std::vector<std::uint64_t> removed_curve_indices(const Document& document);

}  // namespace ov::api
