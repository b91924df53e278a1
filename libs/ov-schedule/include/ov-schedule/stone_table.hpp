// The stone sheet of a document as a table, and the per-document state the window keeps for
// it: the metal of the metal row, the schedule mode and the user's saved cell values.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ov::schedule {

using StoneTableRow = std::array<std::string, 4>;

// The four-column table (shape, size, quantity, weight) the stone sheet shows and the PDF
// material list carries.
struct StoneTable {
  std::array<std::string, 4> headers;
  std::vector<StoneTableRow> rows;

  friend bool operator==(const StoneTable&, const StoneTable&) = default;
};

// Which schedule the table counts: without jewellery copies (the default), all stones, or the
// stones inside the selection scope.
enum class StoneSheetMode : std::uint8_t { Unique = 0, All = 1, Scope = 2 };

// The metal of the metal row: a preset of the metal density table, or a custom density.
struct MetalChoice {
  static constexpr std::size_t kDefaultPreset = 10;
  static constexpr double kDefaultDensity = 10.39;  // g/cm³ of the default preset

  std::optional<std::size_t> preset = kDefaultPreset;  // absent: a custom density
  double density = kDefaultDensity;                    // g/cm³

  friend bool operator==(const MetalChoice&, const MetalChoice&) = default;
};

// One manual cell value. Columns: 0 shape, 1 size, 2 quantity, 3 weight number, 4 unit.
struct SavedCellEdit {
  std::string row_key;
  std::uint64_t column = 0;
  std::string text;  // as typed

  friend bool operator==(const SavedCellEdit&, const SavedCellEdit&) = default;
};

// Saved values by (row key, column): ordered by the key's bytes, then the column.
using SavedCellEdits = std::map<std::pair<std::string, std::uint64_t>, std::string>;

// The stone sheet state of one loaded document; the window is its only writer.
struct StoneSheetState {
  MetalChoice metal;
  StoneSheetMode mode = StoneSheetMode::Unique;
  std::uint64_t mode_word = 0;  // copied with the mode; the editor window gives it its meaning
  std::optional<SavedCellEdit> pending_edit;  // an edit in progress, not yet merged
  SavedCellEdits saved_edits;
  std::uint64_t scope_metal_pieces = 0;  // metal pieces the last scoped estimate found
  bool scope_active = false;             // a selection scope limits the schedule
  bool english = false;
};

// The copy of a StoneSheetState an export job carries for one document.
struct StoneSheetSettings {
  MetalChoice metal;
  StoneSheetMode mode = StoneSheetMode::Unique;
  std::uint64_t mode_word = 0;
  std::vector<SavedCellEdit> edits;  // sorted by row key, then column
  bool english = false;

  friend bool operator==(const StoneSheetSettings&, const StoneSheetSettings&) = default;
};

}  // namespace ov::schedule
