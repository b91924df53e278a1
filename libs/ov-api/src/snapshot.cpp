/*
 * Flattens a document into plain rows and summary values that can be shown without access to the
 * document. Each object slot gives one row, deleted ones included, so row i always describes
 * object i. Staged slots have their payload decoded for name, layer and counts; if that fails, the
 * row falls back on the entry's own fields. Undo and redo availability is read from the history
 * ring.
 */
#include "ov-api/snapshot.hpp"

#include <fmt/format.h>

#include "lossy_text.hpp"
#include "orvacad-jcd/reader.hpp"

namespace ov::api {
namespace {

std::uint64_t point_count(const ov::jcd::JcdObject& object) {
  return std::visit(
      [](const auto& kind) -> std::uint64_t {
        using T = std::decay_t<decltype(kind)>;
        // Blocks are tested first because their count comes from block_points. Kinds without a
        // points member, such as groups, count as 0.
        if constexpr (std::is_same_v<T, ov::jcd::Block>) {
          return kind.block_points.size();
        } else if constexpr (requires { kind.points; }) {
          return kind.points.size();
        } else {
          return 0;
        }
      },
      object.kind);
}

// States 2, 3, 4 and 6 are hidden; 0, 1 and 5 are not. The sign test is needed because negative
// values such as -2 also have bit 2 set.
bool hidden_state(std::int32_t state) { return state == 4 || (state >= 0 && (state & 2) != 0); }

}  // namespace

const char* object_type_name(std::uint32_t type_id) {
  switch (type_id) {
    case ov::jcd::Curve::kTypeId:
      return "Curve";
    case ov::jcd::Surface::kTypeId:
      return "Surface";
    case ov::jcd::Facet::kTypeId:
      return "Facet";
    case ov::jcd::Block::kTypeId:
      return "Block";
    case ov::jcd::Group::kTypeId:
      return "Group";
    case ov::jcd::Axis::kTypeId:
      return "Axis";
    case ov::jcd::Ref::kTypeId:
      return "Ref";
    default:
      return "Type";
  }
}

DocumentSnapshot build_document_snapshot(const Document& document, const ov::doc::History& history,
                                         const ov::doc::SelectedObjects& selection,
                                         const ov::doc::Layers& layers,
                                         const DisplayRecord& display_record) {
  DocumentSnapshot snapshot;
  snapshot.rows.reserve(document.objects.size());
  for (std::size_t i = 0; i < document.objects.size(); ++i) {
    const DocumentObject& entry = document.objects[i];
    SnapshotObjectRow row;
    row.index = i;
    row.state = entry.state;
    row.type_id = entry.type_id;
    // Such a row keeps its index, state, type and label but is never shown as selected, even if
    // the selection still contains it.
    if (entry.slot_kind != ov::doc::kStagedSlot) {
      row.deleted = true;
    } else {
      row.selected = selection.contains(i);
      auto read = ov::jcd::read_jcd_document(entry.payload);
      // The payload must hold exactly one object. Otherwise the name stays empty, and visibility
      // and deletion come from the entry's state alone.
      if (!read || !read->objects || read->objects->size() != 1) {
        row.hidden = hidden_state(entry.state);
        row.deleted = entry.state < 0;
      } else {
        const ov::jcd::JcdObject& object = read->objects->front().object;
        row.type_id = object.type_id();
        row.name = lossy_trimmed_utf8(object.header().name);
        if (const auto* group = std::get_if<ov::jcd::Group>(&object.kind)) {
          row.member_count = group->members.size();
        }
        row.point_count = point_count(object);
        if (entry.state >= 0) {
          // The layer is the upper half of the header state: 0x00130002 gives layer 19.
          row.layer = static_cast<std::int16_t>(object.header().state >> 16);
          row.hidden = hidden_state(entry.state);
        } else {
          row.deleted = true;
        }
      }
      // Depends on the state alone, so an object with an unreadable payload still counts as live.
      if (entry.state >= 0) ++snapshot.live_count;
    }
    // The index is padded to at least three digits: 7 gives "Curve #007" and 1234 gives "Curve
    // #1234".
    row.label = fmt::format("{} #{:03}", object_type_name(row.type_id), i);
    if (row.selected) ++snapshot.selected_count;
    snapshot.rows.push_back(std::move(row));
  }
  snapshot.object_count = snapshot.rows.size();
  snapshot.layers = layers;
  snapshot.display_record = display_record;
  // Bytes 40 to 43 form a little-endian number: 1, 2, 0, 0 gives 513.
  snapshot.display_value = static_cast<std::uint32_t>(display_record[40]) |
                           static_cast<std::uint32_t>(display_record[41]) << 8 |
                           static_cast<std::uint32_t>(display_record[42]) << 16 |
                           static_cast<std::uint32_t>(display_record[43]) << 24;
  // The current step holds what can be undone and the one after it what can be redone. The modulo
  // wraps the ring, so from the last slot redo looks at slot 0.
  snapshot.can_undo = !history.steps[history.current % ov::doc::History::kSlots].empty();
  snapshot.can_redo = !history.steps[(history.current + 1) % ov::doc::History::kSlots].empty();
  return snapshot;
}

}  // namespace ov::api
