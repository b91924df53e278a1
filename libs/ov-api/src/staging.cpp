/*
 * Splits the bytes of a JCD file into a Document whose objects are each held as a small one-object
 * JCD payload, and joins such payloads into file bytes again. stage_jcd_document decodes the file
 * once, encodes an entry per slot and gathers the selection from the decoded objects; later reads
 * decode a payload on demand, and document_to_jcd decodes the live ones to write a file. An object
 * is addressed by its position in Document::objects, so slots that are not live are skipped and
 * keep their number. After objects change, refresh_live_index must run to drop selected objects
 * and points that no longer hold; it raises selection_revision when it drops something.
 */
#include "ov-api/staging.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "orvacad-jcd/reader.hpp"
#include "orvacad-jcd/writer.hpp"

namespace ov::api {
namespace {

using ov::jcd::JcdObject;

// The charges that a selection makes against the staged payload limit. A point pays for its path
// too: one at path {2, 0} costs 80 + 16 x 2 = 112, one in a top-level Curve costs 80.
constexpr std::uint64_t kSelectedObjectCost = 16;
constexpr std::uint64_t kSelectedPointBaseCost = 80;
constexpr std::uint64_t kSelectedPointStepCost = 16;

// The point list of a Curve, Surface or Facet; none for other kinds.
const std::vector<ov::jcd::JcdPoint>* control_points(const JcdObject& object) {
  // The result points into `object`, so it is good only while that object lives and its point list
  // is not replaced.
  if (const auto* curve = std::get_if<ov::jcd::Curve>(&object.kind)) return &curve->points;
  if (const auto* surface = std::get_if<ov::jcd::Surface>(&object.kind)) return &surface->points;
  if (const auto* facet = std::get_if<ov::jcd::Facet>(&object.kind)) return &facet->points;
  return nullptr;
}

// The marked control points of one Curve, Surface or Facet reached by `path`.
ApiResult<void> add_marked_points(const JcdObject& object, std::uint64_t index,
                                  const ov::doc::MemberPath& path, std::uint64_t& budget,
                                  std::vector<SelectedPoint>& out) {
  const auto* points = control_points(object);
  if (points == nullptr) return {};
  // The points of one object share a path, so one cost serves them all.
  const std::uint64_t cost = kSelectedPointBaseCost + kSelectedPointStepCost * path.size();
  for (std::size_t p = 0; p < points->size(); ++p) {
    // A nonzero w is the selection mark of a control point.
    if ((*points)[p].w == 0) continue;
    // Charged before the push, so the list stops growing once the limit is passed. On failure
    // `out` keeps the points found so far; stage_jcd_document then gives up the whole document.
    if (auto added = add_staged_payload_bytes(budget, cost); !added) return added;
    out.push_back(SelectedPoint{index, path, p});
  }
  return {};
}

// The selected control points of one top-level object, depth first, members first to last.
ApiResult<void> collect_marked_points(const JcdObject& root, std::uint64_t index,
                                      std::uint64_t& budget, std::vector<SelectedPoint>& out) {
  // A root that is not a Group needs no walk; its points get the empty path, which names the root
  // itself.
  if (!std::holds_alternative<ov::jcd::Group>(root.kind)) {
    return add_marked_points(root, index, {}, budget, out);
  }
  // An explicit stack instead of recursion, so deep nesting of Groups uses heap memory and not the
  // thread's stack.
  std::vector<std::pair<const JcdObject*, ov::doc::MemberPath>> stack;
  stack.emplace_back(&root, ov::doc::MemberPath{});
  while (!stack.empty()) {
    // The item is moved out before pop_back destroys it; the pushes below may also reallocate the
    // stack, so no reference into it may be kept.
    auto [object, path] = std::move(stack.back());
    stack.pop_back();
    if (const auto* group = std::get_if<ov::jcd::Group>(&object->kind)) {
      // Pushed last to first because the stack hands them back in reverse: for three members 2, 1,
      // 0 go in and 0, 1, 2 come out. The test runs before the decrement, so the unsigned index
      // ends at zero and an empty Group pushes nothing.
      for (std::size_t i = group->members.size(); i-- > 0;) {
        ov::doc::MemberPath child = path;
        child.push_back(i);
        stack.emplace_back(&group->members[i], std::move(child));
      }
      continue;
    }
    if (auto added = add_marked_points(*object, index, path, budget, out); !added) return added;
  }
  return {};
}

// A Group without members has no state of its own.
bool is_empty_group(const JcdObject& object) {
  const auto* group = std::get_if<ov::jcd::Group>(&object.kind);
  return group != nullptr && group->members.empty();
}

// Whether a selected point still resolves inside its decoded object.
bool point_resolves(const JcdObject& root, const SelectedPoint& point) {
  const JcdObject* current = &root;
  // Each step must pass through a Group: {1, 0} needs a Group at the root and another as its
  // member 1. An empty path leaves `current` at the root.
  for (const std::uint64_t step : point.group_path) {
    const auto* group = std::get_if<ov::jcd::Group>(&current->kind);
    if (group == nullptr || step >= group->members.size()) return false;
    current = &group->members[step];
  }
  const auto* points = control_points(*current);
  return points != nullptr && point.point_index < points->size();
}

}  // namespace

// One error for both an index past the end and a slot that is not live, so callers need not tell
// them apart.
ApiError absent_object(std::uint64_t index) {
  return invalid_data_owned(fmt::format("object {} is absent or deleted", index));
}

ApiResult<void> add_staged_payload_bytes(std::uint64_t& counter, std::uint64_t n) {
  // Compares with the room left instead of adding first, since the unsigned sum would wrap to a
  // small value and pass the limit test. The counter is unchanged on this path.
  if (n > UINT64_MAX - counter)
    return std::unexpected(invalid_data("staged payload size overflow"));
  counter += n;
  // A total equal to the limit still passes. Past it the counter keeps the added amount, so
  // further additions to the same counter fail as well.
  if (counter > kStagedPayloadLimit) {
    return std::unexpected(invalid_data("command exceeds the 512 MiB staged payload limit"));
  }
  return {};
}

Bytes encode_object_payload(const JcdEntry& entry) {
  Bytes out;
  // The signature, the marker, the object and the terminator: one allocation for all of them.
  out.reserve(ov::jcd::kSignature.size() + 2 + ov::jcd::encoded_jcd_object_size(entry.object));
  out.assign(ov::jcd::kSignature.begin(), ov::jcd::kSignature.end());
  out.push_back(entry.marker);
  ov::jcd::encode_jcd_object(entry.object, out);
  // A payload ends in this terminator whatever the document's own is; document_to_jcd writes the
  // document's terminator once, at the end of the file.
  out.push_back(ov::jcd::kTerminatorHash);
  return out;
}

ApiResult<JcdEntry> decode_object_payload(std::span<const std::uint8_t> payload) {
  auto document = ov::jcd::read_jcd_document(payload);
  if (!document) return std::unexpected(from_jcd_error(document.error()));
  // A bare file has no object list at all, so that is tested before its size is read. Zero objects
  // and two or more are refused alike.
  if (!document->objects || document->objects->size() != 1) {
    return std::unexpected(invalid_data("expected exactly one object"));
  }
  return std::move(document->objects->front());
}

// Encodes, decodes and encodes again, and compares the two byte strings. An entry holding
// something that the format cannot carry back fails here before its payload is stored.
ApiResult<Bytes> encode_object_payload_checked(const JcdEntry& entry) {
  Bytes first = encode_object_payload(entry);
  auto decoded = decode_object_payload(first);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (encode_object_payload(*decoded) != first) {
    return std::unexpected(invalid_data("object payload does not round-trip"));
  }
  return first;
}

ApiResult<std::uint64_t> object_payload_size(const Document& document, std::uint64_t index) {
  if (index >= document.objects.size() || !document.objects[index].is_live()) {
    return std::unexpected(absent_object(index));
  }
  // The size of the whole payload, so it includes the signature, the marker and the terminator
  // besides the object.
  return document.objects[index].payload.size();
}

ApiResult<JcdEntry> decode_live_object(const Document& document, std::uint64_t index) {
  if (index >= document.objects.size() || !document.objects[index].is_live()) {
    return std::unexpected(absent_object(index));
  }
  // Decoded afresh at each call: editing the result changes nothing in the document until it is
  // encoded and stored as a payload.
  return decode_object_payload(document.objects[index].payload);
}

std::vector<std::uint64_t> live_object_indices(const Document& document) {
  std::vector<std::uint64_t> indices;
  for (std::size_t i = 0; i < document.objects.size(); ++i) {
    if (document.objects[i].is_live()) indices.push_back(i);
  }
  return indices;
}

ApiResult<std::vector<LiveObject>> collect_live_objects(const Document& document) {
  std::vector<LiveObject> live;
  for (std::size_t i = 0; i < document.objects.size(); ++i) {
    if (!document.objects[i].is_live()) continue;
    auto entry = decode_object_payload(document.objects[i].payload);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // The slot index travels with the entry because skipped slots make list positions differ: with
    // slot 1 of three not live, the list holds slots 0 and 2.
    live.push_back(LiveObject{i, std::move(*entry)});
  }
  return live;
}

ApiResult<Bytes> document_to_jcd(const Document& document) {
  auto live = collect_live_objects(document);
  if (!live) return std::unexpected(std::move(live.error()));
  ov::jcd::JcdDocument out;
  // `out` still has no object list here, so a bare document without live objects is written as
  // bare again. One that has gained objects goes on and is written with a list.
  if (document.bare && live->empty()) return ov::jcd::write_jcd_document(out);
  // Set even when nothing is live: an empty list and an absent one are different forms of the
  // file.
  out.objects.emplace();
  out.objects->reserve(live->size());
  for (LiveObject& object : *live) out.objects->push_back(std::move(object.entry));
  out.terminator = document.terminator;
  return ov::jcd::write_jcd_document(out);
}

// Tells whether `bytes` is exactly the signature, the live payloads' bodies in slot order and the
// document's terminator. It compares in place, without decoding an object or building the joined
// file.
bool payloads_spell(const Document& document, std::span<const std::uint8_t> bytes) {
  const std::size_t signature = ov::jcd::kSignature.size();
  // The smallest match is the signature and a terminator. This also keeps the comparison below
  // inside `bytes`.
  if (document.bare || bytes.size() < signature + 1) return false;
  if (!std::equal(ov::jcd::kSignature.begin(), ov::jcd::kSignature.end(), bytes.begin()))
    return false;
  std::size_t at = signature;
  for (const DocumentObject& entry : document.objects) {
    if (!entry.is_live()) continue;
    // A payload: the signature, the marker and the encoded object, the '#' terminator.
    const std::span<const std::uint8_t> payload = entry.payload;
    if (payload.size() < signature + 2 || payload.back() != ov::jcd::kTerminatorHash) return false;
    // The part between signature and '#': a payload 10 bytes longer than the signature gives a
    // body of 9, the marker included.
    const auto body = payload.subspan(signature, payload.size() - signature - 1);
    // `at` never passes the end of `bytes`, so the subtraction cannot wrap.
    if (body.size() > bytes.size() - at) return false;
    if (!std::equal(body.begin(), body.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at)))
      return false;
    at += body.size();
  }
  // Exactly one byte must be left. The length is tested first, so bytes[at] is not read when the
  // bodies used up everything.
  return at + 1 == bytes.size() && bytes[at] == document.terminator;
}

// Stops at the first bad index in the order given. Liveness is tested before repetition, so an
// absent index listed twice is reported as absent.
ApiResult<void> check_object_indices(const Document& document,
                                     std::span<const std::uint64_t> indices) {
  ov::doc::SelectedObjects seen;
  for (const std::uint64_t index : indices) {
    if (index >= document.objects.size() || !document.objects[index].is_live()) {
      return std::unexpected(absent_object(index));
    }
    if (!seen.insert(index).second) {
      return std::unexpected(invalid_data_owned(fmt::format("duplicate object index {}", index)));
    }
  }
  return {};
}

void prune_selection(Document& document, const ov::doc::SelectedObjects& allowed) {
  // Entries are only erased here, so equal sizes prove that nothing changed. The revision rises
  // once even when both sets shrink.
  const std::size_t objects_before = document.selected_objects.size();
  const std::size_t points_before = document.selected_points.size();
  std::erase_if(document.selected_objects,
                [&](std::uint64_t index) { return !allowed.contains(index); });
  std::erase_if(document.selected_points,
                [&](const SelectedPoint& p) { return !allowed.contains(p.object_index); });
  if (document.selected_objects.size() != objects_before ||
      document.selected_points.size() != points_before) {
    ++document.selection_revision;
  }
}

void refresh_live_index(Document& document) {
  ov::doc::SelectedObjects allowed;
  for (std::size_t i = 0; i < document.objects.size(); ++i) {
    const DocumentObject& entry = document.objects[i];
    // Slots of another kind, negative states and state 4 lose their selection, though the slots
    // themselves stay in place.
    if (entry.slot_kind == ov::doc::kStagedSlot && entry.state >= 0 && entry.state != 4)
      allowed.insert(allowed.end(), i);
  }
  prune_selection(document, allowed);

  // Points are ordered by object first: each object is decoded once.
  const std::size_t points_before = document.selected_points.size();
  // A value that matches no real slot, so the first point always triggers a decode. After pruning,
  // the remaining points name slots that exist.
  std::uint64_t decoded_index = UINT64_MAX;
  std::optional<JcdEntry> decoded;
  for (auto it = document.selected_points.begin(); it != document.selected_points.end();) {
    if (it->object_index != decoded_index) {
      decoded_index = it->object_index;
      auto entry = decode_live_object(document, decoded_index);
      // A payload that fails to decode leaves this empty, and all points of that object are then
      // erased instead of the call failing.
      decoded = entry ? std::optional<JcdEntry>(std::move(*entry)) : std::nullopt;
    }
    if (decoded && point_resolves(decoded->object, *it)) {
      ++it;
    } else {
      it = document.selected_points.erase(it);
    }
  }
  // Separate from the rise in prune_selection, so one call can add two. Compare revisions for
  // equality; do not count changes with them.
  if (document.selected_points.size() != points_before) ++document.selection_revision;
}

ApiResult<Document> stage_jcd_document(std::span<const std::uint8_t> bytes) {
  auto source = ov::jcd::read_jcd_document(bytes);
  if (!source) return std::unexpected(from_jcd_error(source.error()));

  Document document;
  document.bare = !source->objects.has_value();
  document.terminator = document.bare ? ov::jcd::kTerminatorHash : source->terminator;
  if (document.bare) return document;

  std::vector<JcdEntry>& entries = *source->objects;
  document.objects.reserve(entries.size());
  // Counts the cost of the selection only; the sizes of the payloads are not added to it.
  std::uint64_t budget = 0;
  std::vector<std::uint64_t> selected_objects;
  std::vector<SelectedPoint> selected_points;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const JcdObject& object = entries[i].object;
    DocumentObject entry;
    entry.type_id = object.type_id();
    // A Group without members gets a fixed state in place of the one in its header.
    entry.state = is_empty_group(object) ? kEmptyGroupStagedState
                                         : ov::doc::staged_state(object.header().state);
    entry.member_paths = collect_subtractor_paths(object, true);
    entry.payload = encode_object_payload(entries[i]);
    entry.slot_kind = ov::doc::kStagedSlot;

    // The selection as the file marks it. The payload was just written from this object, so
    // the object in hand is what decoding the payload gives.
    if (entry.state >= 0 && entry.state <= 3) {
      // Odd states mean selected: of 0 to 3, states 1 and 3 put the object in the selection.
      // Marked control points are gathered for all four.
      if ((entry.state & 1) != 0) {
        auto added = add_staged_payload_bytes(budget, kSelectedObjectCost);
        if (!added) return std::unexpected(std::move(added.error()));
        selected_objects.push_back(i);
      }
      const std::uint32_t type = entry.type_id;
      if (type == ov::jcd::Curve::kTypeId || type == ov::jcd::Surface::kTypeId ||
          type == ov::jcd::Facet::kTypeId || type == ov::jcd::Group::kTypeId) {
        auto marked = collect_marked_points(object, i, budget, selected_points);
        if (!marked) return std::unexpected(std::move(marked.error()));
      }
    }
    document.objects.push_back(std::move(entry));
  }
  std::sort(selected_points.begin(), selected_points.end());
  document.selected_objects.insert(selected_objects.begin(), selected_objects.end());
  // The move iterators let the points hand over their paths instead of copying them.
  document.selected_points.insert(std::make_move_iterator(selected_points.begin()),
                                  std::make_move_iterator(selected_points.end()));
  return document;
}

}  // namespace ov::api
