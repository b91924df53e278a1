// Builds the stone table of a document from its stone schedule, its stone sheet state (the
// user's saved cell values replace computed cells and enter the totals) and the metal volume.
// Pure functions, free of any GUI call: the window, its table editor and the export's schedule
// stage all build the same table from the same inputs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov-schedule/stone_table.hpp"
#include "ov-schedule/stone_schedule.hpp"

namespace ov::schedule {

// Row keys of the rows that are no stone entry.
inline constexpr std::string_view kUnknownRowKey = "unknown";
inline constexpr std::string_view kTotalRowKey = "identified-total";
inline constexpr std::string_view kUniqueTotalRowKey = "identified-total-unique";
inline constexpr std::string_view kMetalRowKey = "metal";

// A cell read as a number: usable when it parsed, is finite and is not negative.
struct CellNumber {
  bool usable = false;
  double value = 0;
  friend bool operator==(const CellNumber&, const CellNumber&) = default;
};

// The table: one row per entry of the chosen schedule (the deduplicated one unless the mode is
// All or there is none), the unconfirmed row when stones are marked without a size, the
// identified total row and the metal row. `metal_volume_mm3` absent: the metal weight is "—".
StoneTable build_stone_schedule(const StoneSheetState& state, const schedule::StoneSchedule& schedule,
                                std::optional<double> metal_volume_mm3);

// The settings an export carries: metal, mode and language, with the pending edit merged into
// the saved values (replacing one with the same key), flattened in key order.
StoneSheetSettings stone_sheet_settings_of_view(const StoneSheetState& state);
// The state rebuilt from settings: edits sorted stably by key, a later duplicate winning; no
// pending edit, no scope.
StoneSheetState build_saved_edit_index(const StoneSheetSettings& settings);

// The number of a saved value ("≈1,234.5 ct", "12PCS", "0.25 g"): leading "≈" and one unit
// suffix (PCS, ct or g) removed, commas dropped; `fallback` when there is no saved value.
CellNumber parse_edited_cell(const SavedCellEdits& edits, std::string_view row_key,
                             std::uint64_t column, CellNumber fallback);
// The same reading of one text.
CellNumber parse_cell_number(std::string_view text);

// The carats of a stone row: the saved quantity x carats each when a quantity was saved, else
// carat_total, else count x carat_each; none when unknown.
std::optional<double> edited_row_weight(const SavedCellEdits& edits, std::string_view row_key,
                                        const schedule::StoneScheduleEntry& entry);

// Finishes a row from its five working cells (shape, size, quantity, weight, unit) and the saved
// values, and appends its four visible cells: "12 PCS", "0.25 ct".
void apply_saved_edits_to_row(const SavedCellEdits& edits, std::vector<StoneTableRow>& rows,
                              std::string_view row_key, std::array<std::string, 5> cells);

// True when the metal row's weight has a saved value.
bool has_metal_weight_edit(const SavedCellEdits& edits);
// Stores the metal and drops the metal weight's saved value, so the new metal shows its weight.
void drop_metal_weight_edit(StoneSheetState& state, MetalChoice metal);

// A deep copy of a schedule with its nested deduplicated schedule.
schedule::StoneSchedule clone_stone_schedule(const schedule::StoneSchedule& schedule);

// The row key of a stone entry: cut name, ':' and the diameter rounded to 0.1 mm ("圆形钻:2.5").
std::string stone_row_key(const schedule::StoneScheduleEntry& entry);
// The shape shown for a cut name: without a "（a×b mm）" size suffix, and in English the colour
// and cut translated ("深红色 圆形钻（5.0×3.0 mm）" -> "Dark Red Round").
std::string displayed_cut_name(std::string_view cut_name, bool english);
// The four headers in the table's language.
std::array<std::string, 4> stone_table_headers(bool english);
// The text with every ',' removed.
std::string strip_commas(std::string_view text);

}  // namespace ov::schedule
