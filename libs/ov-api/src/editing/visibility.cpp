/*
 * Toggles the hidden bit of the given objects and then drops hidden objects from the selection. A
 * first pass decodes, changes and re-encodes every payload without touching the document, so an
 * error there leaves it unchanged. A second pass writes all changes as one history edit.
 */
#include "ov-api/editing/visibility.hpp"

#include <vector>

namespace ov::api {
namespace {

// Toggling this bit pairs the states 0 with 2 and 1 with 3.
constexpr std::uint32_t kHiddenBit = 2;

struct VisibilityChange {
  Bytes payload;
  std::uint64_t index;
  std::int32_t visibility;
};

}  // namespace

ApiResult<std::uint64_t> set_objects_visibility(Document& document,
                                                std::span<const std::uint64_t> indices) {
  if (auto checked = check_object_indices(document, indices); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  std::vector<VisibilityChange> changes;
  for (const std::uint64_t index : indices) {
    const DocumentObject& entry = document.objects[index];
    if (entry.removed_curve != 0) continue;
    auto decoded = decode_object_payload(entry.payload);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    std::uint32_t& state = decoded->object.header().state;
    // Visibility is held in the low 16 bits. The upper half is put back unchanged, and objects
    // with a value above 3 are skipped.
    const std::uint32_t visibility = state & 0xFFFFu;
    if (visibility > 3) continue;
    const std::uint32_t toggled = visibility ^ kHiddenBit;
    state = (state & 0xFFFF'0000u) | toggled;
    auto payload = encode_object_payload_checked(*decoded);
    if (!payload) return std::unexpected(std::move(payload.error()));
    if (*payload == entry.payload) continue;
    changes.push_back({std::move(*payload), index, static_cast<std::int32_t>(toggled)});
  }
  // Returns before start_edit, so a call that changes nothing opens no edit.
  if (changes.empty()) return 0;

  document.history.start_edit();
  for (VisibilityChange& change : changes) {
    // The snapshot must be taken before the entry is overwritten, since it records the old object.
    document.history.record_change(0, change.index, ov::doc::kVisibilityChange,
                                   document.snapshot_object(change.index));
    DocumentObject& entry = document.objects[change.index];
    entry.payload = std::move(change.payload);
    entry.state = change.visibility;
  }

  // Hidden objects leave the object selection.
  ov::doc::SelectedObjects kept;
  for (const std::uint64_t index : document.selected_objects) {
    const DocumentObject* entry =
        index < document.objects.size() ? &document.objects[index] : nullptr;
    // Negative states are tested first because their bits do not follow the 0 to 3 scheme: -98 has
    // the hidden bit set and would otherwise be dropped.
    if (entry != nullptr && entry->slot_kind == ov::doc::kStagedSlot &&
        (entry->state < 0 || (entry->state & static_cast<std::int32_t>(kHiddenBit)) == 0)) {
      kept.insert(kept.end(), index);
    }
  }
  // The revision moves only when the selection really changed.
  if (kept != document.selected_objects) {
    document.selected_objects = std::move(kept);
    ++document.selection_revision;
  }
  return changes.size();
}

}  // namespace ov::api
