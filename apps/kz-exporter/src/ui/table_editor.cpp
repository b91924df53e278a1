/*
 * Holds the table being edited together with a saved copy that tells whether it has changed. A
 * sheet may be opened before its stone table is ready; it then shows headers only and waits, and
 * refresh_from_stone_table fills it later unless the user has edited it. Sheets are told apart by
 * an id hashed from the document's path.
 */
#include "kz-exporter/ui/table_editor.hpp"

#include <span>

#include "kz-exporter/ui/document_table.hpp"
#include "ov-core/hash.hpp"

namespace ov::exporter {

std::uint64_t document_sheet_id(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  const auto digest = core::hash::sha256(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  std::uint64_t id = 0;
  // Packs the first eight digest bytes with the first one highest: bytes 01 02 give 0x0102 after
  // two steps. The id depends on the path's exact spelling, so two spellings of one file give
  // different ids.
  for (std::size_t i = 0; i < 8; ++i) id = (id << 8) | digest[i];
  return id;
}

namespace {

std::vector<std::string> header_cells(const std::array<std::string, 4>& headers) {
  return {headers.begin(), headers.end()};
}

std::vector<std::vector<std::string>> row_cells(const std::vector<StoneTableRow>& rows) {
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (const auto& row : rows) cells.emplace_back(row.begin(), row.end());
  return cells;
}

std::optional<std::size_t> last_row(const app::AnnotationTable& table) {
  if (table.rows.empty()) return std::nullopt;
  return table.rows.size() - 1;
}

bool same_cells(const app::AnnotationTable& a, const app::AnnotationTable& b) {
  return a.headers == b.headers && a.rows == b.rows;
}

}  // namespace

// The table must already exist. Its title and colour stay, and the saved copy is renewed so that
// the new rows count as unedited.
void DocumentTableEditor::take_stone_rows(const StoneTable& stone) {
  table->headers = header_cells(stone.headers);
  table->rows = row_cells(stone.rows);
  saved_table = app::clone_annotation_table(*table);
  current_column = 0;
  current_row = last_row(*table);
}

void DocumentTableEditor::open_stone_sheet(std::uint64_t id, std::string title,
                                           const std::optional<StoneTable>& stone,
                                           bool english_names) {
  // Opening the sheet that is already loaded skips this block and so keeps the user's edits.
  if (sheet_id != id || !table) {
    app::AnnotationTable fresh;
    fresh.title = std::move(title);
    fresh.text_color = text_color;
    fresh.headers = header_cells(stone ? stone->headers : stone_table_headers(english_names));
    if (stone) fresh.rows = row_cells(stone->rows);
    table = std::move(fresh);
    saved_table = app::clone_annotation_table(*table);
    awaiting_sheet_table = !stone;
    current_row = last_row(*table);
    user_changed = false;
    annotation_index.reset();
  }
  // The id has to be set before the refresh, which ignores rows meant for another sheet. After a
  // fresh table filled from stone the refresh does nothing, as the sheet is no longer waiting.
  sheet_id = id;
  if (stone) refresh_from_stone_table(id, *stone);
  english = english_names;
  current_column = 0;
  editing_cell = false;
  dragging_row = false;
  message.reset();
}

// Overwrites the table even if the user has edited it. Layout and scrolling are requested whether
// or not there was a table to load.
void DocumentTableEditor::load_stone_table(const std::optional<StoneTable>& stone) {
  if (stone && table) {
    take_stone_rows(*stone);
    awaiting_sheet_table = false;
    user_changed = false;
  }
  relayout = true;
  scroll_to_row = true;
}

void DocumentTableEditor::refresh_from_stone_table(std::uint64_t id, const StoneTable& stone) {
  if (!awaiting_sheet_table || id != sheet_id) return;
  // The wait ends before the edit check, so an edited sheet keeps its cells and later results do
  // not replace them either.
  awaiting_sheet_table = false;
  if (user_changed || !table || !saved_table || !same_cells(*table, *saved_table)) return;
  take_stone_rows(stone);
}

void DocumentTableEditor::open_annotation(std::uint64_t id, std::size_t index,
                                          const std::vector<app::TextAnnotation>& annotations) {
  // An index past the end leaves the editor as it was.
  if (index >= annotations.size()) return;
  const app::TextAnnotation& annotation = annotations[index];
  if (annotation.table) {
    table = app::clone_annotation_table(*annotation.table);
  } else {
    // A plain text annotation becomes a table without rows whose title is the text, so there is no
    // current row.
    table = app::AnnotationTable{};
    table->title = annotation.text;
  }
  saved_table = app::clone_annotation_table(*table);
  sheet_id = id;
  annotation_index = index;
  awaiting_sheet_table = false;
  user_changed = false;
  current_column = 0;
  current_row = last_row(*table);
  message.reset();
}

// Leaves sheet_id alone. Opening the same sheet again still builds a fresh table, because table is
// now empty.
void DocumentTableEditor::reset() {
  table.reset();
  saved_table.reset();
  message.reset();
  annotation_index.reset();
  awaiting_sheet_table = false;
  user_changed = false;
  editing_cell = false;
  dragging_row = false;
  current_row.reset();
  current_column = 0;
}

}  // namespace ov::exporter
