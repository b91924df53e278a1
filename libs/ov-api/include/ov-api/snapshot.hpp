// DocumentSnapshot: a read-only, self-contained description of a staged document for the user
// interface and reports, one row per object. Nothing in it refers back to the document.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ov-api/staging.hpp"
#include "ov-doc/document.hpp"
#include "ov-doc/history.hpp"

namespace ov::api {

// One staged object as the object list shows it.
struct SnapshotObjectRow {
  std::string label;  // type name, " #", index padded with zeros to 3 digits: "Surface #007"
  std::string name;   // the header name as UTF-8 (invalid bytes become U+FFFD), trimmed
  std::uint64_t index = 0;
  std::uint64_t member_count = 0;  // members of a Group
  std::uint64_t point_count = 0;   // points of a Curve, Surface, Facet or Block
  std::uint32_t type_id = 0;
  std::int32_t layer = 0;  // the header's layer half as signed 16 bits; 0 when unread or deleted
  std::int32_t state = 0;  // the staged state
  bool selected = false;
  bool hidden = false;  // state 4, or a non-negative state with bit 1 set
  bool deleted = false;

  bool operator==(const SnapshotObjectRow&) const = default;
};

// The 44-byte record the application keeps with each open document; carried, not read.
using DisplayRecord = std::array<std::uint8_t, 44>;

struct DocumentSnapshot {
  std::vector<SnapshotObjectRow> rows;
  ov::doc::Layers layers;
  std::uint64_t object_count = 0;
  std::uint64_t live_count = 0;
  std::uint64_t selected_count = 0;
  DisplayRecord display_record{};
  std::uint32_t display_value = 0;  // bytes 40 to 43 of the record, little-endian
  bool can_undo = false;
  bool can_redo = false;

  bool operator==(const DocumentSnapshot&) const = default;
};

// The type name the object list shows for a JCD type id: "Curve", "Surface", "Facet", "Block",
// "Group", "Axis", "Ref", or "Type" for any other id.
const char* object_type_name(std::uint32_t type_id);

// Describes every staged object of `document` (payloads that do not decode to one object give a
// plain row from the stored entry), copies the layers and the display record, and reads whether
// the history can undo or redo. Never fails and changes nothing.
DocumentSnapshot build_document_snapshot(const Document& document, const ov::doc::History& history,
                                         const ov::doc::SelectedObjects& selection,
                                         const ov::doc::Layers& layers,
                                         const DisplayRecord& display_record);

}  // namespace ov::api
