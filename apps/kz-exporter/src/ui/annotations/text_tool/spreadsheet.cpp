/*
 * Holds the rules of the table sheet: colours, layout, moves between cells, character limits,
 * changes of rows and columns, and the clipboard text. In a selection, row 0 is the headers and
 * data row i is row i + 1, whereas metal_row indexes the data rows directly. Deletions clear the
 * selection, which would otherwise point at a different cell, and clear or shift metal_row. The
 * can_ functions give the limits that callers check before changing the table.
 */
#include "kz-exporter/ui/annotations/text_tool/spreadsheet.hpp"

#include <algorithm>

#include "ov-core/utf8.hpp"

namespace ov::exporter::spreadsheet {
namespace {

// UTF-8 continuation bytes have the top bits 10; bytes without them start a character, which is
// what the counting below relies on.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A tab or line break inside a cell would read as a cell or row border in the pasted text, so each
// becomes a space.
std::string flattened(std::string_view text) {
  std::string out(text);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return out;
}

void append_joined(std::string& out, std::span<const std::string> cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += "\t\t\t";
    out += flattened(cells[i]);
  }
}

}  // namespace

views::Rgb text_colour(const views::AnnotationTable& table) {
  return table.text_color.value_or(kDefaultTextColour);
}

views::Rgb grid_colour(const views::AnnotationTable& table) {
  return table.text_color.value_or(kDefaultGridColour);
}

// Pads short rows with empty cells and cuts cells beyond the last header.
void fit_rows_to_headers(views::AnnotationTable& table) {
  for (auto& row : table.rows) row.resize(table.headers.size());
}

// The row test is > and not >=, because the header row comes on top: with 5 data rows, rows 0 to 5
// are valid.
void drop_stale_selection(std::optional<CellPos>& selection, const views::AnnotationTable& table) {
  if (selection &&
      (selection->column >= table.headers.size() || selection->row > table.rows.size())) {
    selection.reset();
  }
}

std::vector<float> column_widths(std::size_t columns, float available_width) {
  const float room = std::max(available_width - 56.0f, 560.0f);
  // The four shares add up to 1. An available width of 1056 leaves a room of 1000 and gives 340,
  // 270, 170 and 220.
  if (columns == 4) return {0.34f * room, 0.27f * room, 0.17f * room, 0.22f * room};
  const float each = room / static_cast<float>(std::max<std::size_t>(columns, 1));
  // Equal shares have a floor of 110, so many columns can be wider than the room: 10 columns in
  // 560 get 110 each, not 56.
  return std::vector<float>(columns, std::max(each, 110.0f));
}

float sheet_height(float available_height) {
  return std::clamp(available_height - 72.0f, 160.0f, 340.0f);
}

float data_rows_height(float sheet) { return sheet - 2 * kRowHeight - kTitleRowHeight; }

// Column 0 is "A" and 25 is "Z"; 26 is already "[", since there are no double letters.
std::string column_letter(std::uint64_t column) {
  // Past "Z" the letters run on through the code points; none is ever a surrogate or past the
  // last code point.
  std::uint64_t cp = 65 + std::min<std::uint64_t>(column, 0xD7FF - 65);
  std::string out;
  core::utf8::append(out, static_cast<std::uint32_t>(cp));
  return out;
}

std::string gutter_label(std::uint64_t sheet_row) { return std::to_string(sheet_row); }

// Stops at both ends. data_rows is also the last sheet row, so with 5 data rows a move down from
// row 5 stays there.
CellPos enter_move(CellPos from, bool shift, std::size_t data_rows) {
  if (shift) return {from.row == 0 ? 0 : from.row - 1, from.column};
  return {std::min<std::uint64_t>(from.row + 1, data_rows), from.column};
}

// Adds 1 to pass from data row to sheet row: metal_row 2 matches the cell in row 3, column 3.
// Without a metal row the answer is false.
bool metal_weight_changed(std::optional<std::uint64_t> metal_row,
                          std::span<const CellPos> changed) {
  return metal_row &&
         std::find(changed.begin(), changed.end(), CellPos{*metal_row + 1, 3}) != changed.end();
}

std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

// Cuts just before the first character over the limit, so valid UTF-8 is never split. "aéb" with a
// limit of 2 stops at byte 3 and keeps "aé". The result is a view into the caller's text.
std::string_view limit_chars(std::string_view text, std::size_t max_chars) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (is_continuation(text[at])) continue;
    if (seen == max_chars) return text.substr(0, at);
    ++seen;
  }
  return text;
}

std::size_t table_char_count(const views::AnnotationTable& table) {
  std::size_t total = char_count(table.title);
  for (const auto& h : table.headers) total += char_count(h);
  for (const auto& row : table.rows) {
    for (const auto& cell : row) total += char_count(cell);
  }
  return total;
}

bool can_add_row(const views::AnnotationTable& table) { return table.rows.size() < kMaxDataRows; }

// Takes the count from the start of the frame, so a change made during the frame does not alter
// the answer.
bool can_add_column(std::size_t columns_at_frame_start) {
  return columns_at_frame_start < kMaxColumns;
}

bool can_delete_row(const std::optional<CellPos>& selection) {
  return selection && selection->row != 0;
}

// Needs two columns, so that one remains after the deletion.
bool can_delete_column(std::size_t columns_at_frame_start,
                       const std::optional<CellPos>& selection) {
  return columns_at_frame_start >= 2 && selection.has_value();
}

void add_row(views::AnnotationTable& table) { table.rows.emplace_back(table.headers.size()); }

// Keeps each row as long as the headers grow, and clears metal_row, after which
// metal_weight_changed answers false.
void add_column(views::AnnotationTable& table, std::optional<std::uint64_t>& metal_row) {
  table.headers.emplace_back();
  for (auto& row : table.rows) row.emplace_back();
  metal_row.reset();
}

void delete_row(views::AnnotationTable& table, std::optional<CellPos>& selection,
                std::optional<std::uint64_t>& metal_row) {
  if (!can_delete_row(selection)) return;
  // Must be read before the selection is cleared on the next line.
  const std::uint64_t index = selection->row - 1;
  selection.reset();
  if (index < table.rows.size()) {
    table.rows.erase(table.rows.begin() + static_cast<std::ptrdiff_t>(index));
  }
  // Keeps metal_row on the same data: deleting index 2 turns 4 into 3, and deleting index 4 itself
  // clears it.
  if (metal_row) {
    if (*metal_row == index) {
      metal_row.reset();
    } else if (*metal_row > index) {
      --*metal_row;
    }
  }
}

void delete_column(views::AnnotationTable& table, std::optional<CellPos>& selection,
                   std::optional<std::uint64_t>& metal_row) {
  if (!selection) return;
  const std::uint64_t column = selection->column;
  metal_row.reset();
  selection.reset();
  // The bounds test lets rows shorter than the headers pass unchanged.
  const auto erase_at = [column](std::vector<std::string>& cells) {
    if (column < cells.size()) cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(column));
  };
  erase_at(table.headers);
  for (auto& row : table.rows) erase_at(row);
}

// Writes the title, the headers and each data row on lines of their own, with three tabs between
// cells and no line break at the end.
std::string clipboard_text(const views::AnnotationTable& table) {
  std::string out = flattened(table.title);
  out += '\n';
  append_joined(out, table.headers);
  for (const auto& row : table.rows) {
    out += '\n';
    append_joined(out, row);
  }
  return out;
}

}  // namespace ov::exporter::spreadsheet
