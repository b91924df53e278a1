/*
 * Changes the stored payloads and side data of live document objects. Object replacement runs in
 * two passes: the first checks and encodes the whole batch, the second records history and writes,
 * so an error leaves the document untouched. Loading an extension and marking a removed curve
 * bypass history, and both therefore demand that it be empty.
 */
#include "ov-api/object_edits.hpp"

namespace ov::api {
namespace {

constexpr std::uint32_t kRemovedStateLimit = 0x140000;  // layer 19, any visibility below

// A replacement checked and encoded, ready to apply.
struct PendingChange {
  // Encoded form of the new object; it is compared with the stored bytes and then moved into the
  // entry.
  Bytes payload;
  std::uint64_t index;
  SubtractorPathSet paths;
};

ApiError removed_curve_refused() {
  return invalid_data("invalid removed curve metadata or nonempty history");
}

}  // namespace

// Returns how many objects really changed, which may be fewer than the replacements passed in. The
// replacements are consumed: their objects and path sets are moved from.
ApiResult<std::uint64_t> replace_objects(Document& document,
                                         std::vector<ObjectReplacement> replacements,
                                         std::int32_t change_kind) {
  std::vector<std::uint64_t> indices;
  indices.reserve(replacements.size());
  for (const ObjectReplacement& r : replacements) indices.push_back(r.index);
  if (auto checked = check_object_indices(document, indices); !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  std::vector<PendingChange> changes;
  // Running total across the batch, so the size limit applies to all staged payloads together and
  // not to one at a time.
  std::uint64_t staged_bytes = 0;
  for (ObjectReplacement& r : replacements) {
    if (r.index >= document.objects.size() || !document.objects[r.index].is_live()) {
      return std::unexpected(absent_object(r.index));
    }
    const DocumentObject& entry = document.objects[r.index];
    if (r.object.type_id() != entry.type_id) {
      return std::unexpected(invalid_data("replacement must preserve object type"));
    }
    auto current = decode_object_payload(entry.payload);
    if (!current) return std::unexpected(std::move(current.error()));
    // Paths given by the caller win; otherwise they are carried over from the entry by comparing
    // the old and new objects. This must come before encoding, which moves r.object away.
    SubtractorPathSet paths =
        r.subtractor_paths ? std::move(*r.subtractor_paths)
                           : carry_subtractor_paths(entry.member_paths, current->object, r.object);
    if (auto applied = apply_subtractor_paths(r.object, paths); !applied) {
      return std::unexpected(std::move(applied.error()));
    }
    // The marker comes from the current payload, so a replacement cannot alter it.
    auto payload = encode_object_payload_checked({std::move(r.object), current->marker});
    if (!payload) return std::unexpected(std::move(payload.error()));
    // A byte-identical result is no change: it adds no history and is not counted.
    if (*payload == entry.payload) continue;
    if (auto added = add_staged_payload_bytes(staged_bytes, payload->size()); !added) {
      return std::unexpected(std::move(added.error()));
    }
    changes.push_back({std::move(*payload), r.index, std::move(paths)});
  }

  // A batch without changes opens no edit, so history gains no empty step.
  if (!changes.empty()) document.history.start_edit();
  for (PendingChange& change : changes) {
    // The snapshot has to be taken before the entry is overwritten, or undo would hold the new
    // payload.
    document.history.record_change(0, change.index, change_kind,
                                   document.snapshot_object(change.index));
    DocumentObject& entry = document.objects[change.index];
    entry.payload = std::move(change.payload);
    entry.member_paths = std::move(change.paths);
  }
  return changes.size();
}

ApiResult<std::uint64_t> apply_object_list(
    Document& document, std::vector<std::pair<std::uint64_t, ov::jcd::JcdObject>> objects) {
  std::vector<ObjectReplacement> replacements;
  replacements.reserve(objects.size());
  for (auto& [index, object] : objects) {
    // Without explicit paths, replace_objects carries over those already stored.
    replacements.push_back({std::move(object), index, std::nullopt});
  }
  return replace_objects(document, std::move(replacements), kObjectListChange);
}

ApiResult<void> load_object_extension(Document& document, std::uint64_t index,
                                      std::span<const std::uint8_t> bytes) {
  if (index >= document.objects.size() || !document.objects[index].is_live()) {
    return std::unexpected(absent_object(index));
  }
  if (bytes.size() > ov::doc::kMaxExtensionBytes || !document.history.is_empty()) {
    return std::unexpected(invalid_data("extension load requires empty history and bounded bytes"));
  }
  document.objects[index].extension.assign(bytes.begin(), bytes.end());
  return {};
}

// Stores the state the curve had before removal. A valid former_state is below the limit and has 0
// or 1 in its low 16 bits: 0x130001 passes, while 0x130002 and 0x140000 are refused.
ApiResult<void> mark_removed_curve(Document& document, std::uint64_t index,
                                   std::uint32_t former_state) {
  if (!document.history.is_empty()) return std::unexpected(removed_curve_refused());
  if (index >= document.objects.size() || !document.objects[index].is_live()) {
    return std::unexpected(absent_object(index));
  }
  const std::uint32_t former_visibility = former_state & 0xFFFFu;
  if (document.objects[index].type_id != ov::jcd::Curve::kTypeId ||
      former_state >= kRemovedStateLimit || former_visibility > 1) {
    return std::unexpected(removed_curve_refused());
  }
  auto curve = decode_live_object(document, index);
  if (!curve) return std::unexpected(std::move(curve.error()));
  // The decoded header must already have bit 2 set; otherwise the curve is refused and the entry
  // stays as it was.
  if ((curve->object.header().state & 2u) == 0) return std::unexpected(removed_curve_refused());
  DocumentObject& entry = document.objects[index];
  entry.removed_curve = 1;
  entry.removed_curve_state = former_state;
  return {};
}

std::vector<std::uint64_t> removed_curve_indices(const Document& document) {
  std::vector<std::uint64_t> indices;
  for (std::size_t i = 0; i < document.objects.size(); ++i) {
    const DocumentObject& entry = document.objects[i];
    // The mark can outlast the object, so entries that are no longer live are skipped. Indices
    // come out in ascending order.
    if (entry.is_live() && (entry.removed_curve & 1u) != 0) indices.push_back(i);
  }
  return indices;
}

}  // namespace ov::api
