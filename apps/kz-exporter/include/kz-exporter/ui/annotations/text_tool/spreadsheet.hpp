// The stone sheet grid of the table editor, apart from its drawing: bringing rows to the header
// count, column widths and sheet height from the window's room, Enter and Shift+Enter between
// cells, the metal weight check, the toolbar's row and column operations and the sheet copied as
// plain text. All of it works on the editor's working table, selection and metal row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov-views/annotation.hpp"

namespace ov::exporter::spreadsheet {

// A cell: row 0 is the header row, row r >= 1 the data row r - 1.
struct CellPos {
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  friend bool operator==(const CellPos&, const CellPos&) = default;
};

inline constexpr float kGutterWidth = 42.0f;
inline constexpr float kRowHeight = 29.0f;
inline constexpr float kTitleRowHeight = 40.0f;
inline constexpr std::size_t kMaxCellChars = 500;
inline constexpr std::size_t kMaxDataRows = 4096;
inline constexpr std::size_t kMaxColumns = 8;
inline constexpr views::Rgb kDefaultTextColour{35, 42, 46};
inline constexpr views::Rgb kDefaultGridColour{210, 215, 219};

// The table's text colour, else the default text or grid colour.
views::Rgb text_colour(const views::AnnotationTable& table);
views::Rgb grid_colour(const views::AnnotationTable& table);

// Every row padded with empty cells or cut to the header count (cut cells are gone).
void fit_rows_to_headers(views::AnnotationTable& table);
// The selection dropped when its column is past the headers or its row past the data rows.
void drop_stale_selection(std::optional<CellPos>& selection, const views::AnnotationTable& table);

// Widths of `columns` columns in a window whose content is `available_width` wide: the room is
// that width less 56, at least 560; four columns share it 0.34, 0.27, 0.17, 0.22, any other
// count equally, each at least 110.
std::vector<float> column_widths(std::size_t columns, float available_width);
// The sheet height: the available height less 72, within 160 to 340.
float sheet_height(float available_height);
// The data rows' scroll height: the sheet height less the title and header rows (98).
float data_rows_height(float sheet);

// "A" for column 0, "B" for 1 and so on.
std::string column_letter(std::uint64_t column);
// The gutter text of a sheet row: 1 the title, 2 the headers, i + 3 data row i.
std::string gutter_label(std::uint64_t sheet_row);

// Where Enter (down) or Shift+Enter (up) moves the focus from `from`: the column stays; the
// header row and the last data row are the ends.
CellPos enter_move(CellPos from, bool shift, std::size_t data_rows);

// True when the weight cell (column 3) of the metal row is among the changed cells.
bool metal_weight_changed(std::optional<std::uint64_t> metal_row, std::span<const CellPos> changed);

// Unicode scalar values of valid UTF-8 text.
std::size_t char_count(std::string_view text);
// The text cut to at most `max_chars` characters (never inside a character).
std::string_view limit_chars(std::string_view text, std::size_t max_chars);
// The size the table editor limits: characters of the title, the headers and every cell.
std::size_t table_char_count(const views::AnnotationTable& table);

// The toolbar's operations, in the order the toolbar offers them. Enabling uses the column count
// at the start of the frame where the grid says so.
bool can_add_row(const views::AnnotationTable& table);
bool can_add_column(std::size_t columns_at_frame_start);
bool can_delete_row(const std::optional<CellPos>& selection);
bool can_delete_column(std::size_t columns_at_frame_start, const std::optional<CellPos>& selection);
// Appends a row of empty cells, one per header.
void add_row(views::AnnotationTable& table);
// Appends an empty header and an empty cell to every row; the metal row is forgotten.
void add_column(views::AnnotationTable& table, std::optional<std::uint64_t>& metal_row);
// Removes the selected data row and clears the selection; the metal row follows it (cleared
// when it was that row, one up when it came after).
void delete_row(views::AnnotationTable& table, std::optional<CellPos>& selection,
                std::optional<std::uint64_t>& metal_row);
// Removes the selected column from the headers and every row; clears the selection and the
// metal row.
void delete_column(views::AnnotationTable& table, std::optional<CellPos>& selection,
                   std::optional<std::uint64_t>& metal_row);

// The sheet as plain text: the title, the headers and each data row on a line, cells joined by
// three tabs, tabs and line breaks inside texts turned to spaces, no final line feed.
std::string clipboard_text(const views::AnnotationTable& table);

}  // namespace ov::exporter::spreadsheet
