/*
 * Keeps the editing state for table and text annotations and decides which source may overwrite
 * the cells. working_table holds what is being edited, saved_table a copy used to detect changed
 * cells, and editing_index tells an existing annotation from a new table still to be placed. A
 * session starts in open_stone_sheet or open_annotation, and apply_table_window_result then
 * handles confirm, cancel and close. Stone data that arrives late enters through
 * refresh_from_stone_table, which gives way to edits. Document keys tie the state to one document,
 * and begin_frame closes the table tool when the current document differs.
 */
#include "kz-exporter/ui/annotations/table_editor.hpp"

#include <span>

#include "ov-schedule/document_table.hpp"
#include "ov-core/hash.hpp"

namespace ov::exporter {

// Packs the first 8 bytes of the path's SHA-256, highest byte first, so a digest starting 01 02
// gives an id starting 0x0102. It depends on the path text alone: another spelling of the same
// path gives another id, and the file's contents play no part.
std::uint64_t document_sheet_id(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  const auto digest = core::hash::sha256(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  std::uint64_t id = 0;
  for (std::size_t i = 0; i < 8; ++i) id = (id << 8) | digest[i];
  return id;
}

namespace {

std::vector<std::string> header_cells(const std::array<std::string, 4>& headers) {
  return {headers.begin(), headers.end()};
}

std::vector<std::vector<std::string>> row_cells(const std::vector<schedule::StoneTableRow>& rows) {
  std::vector<std::vector<std::string>> cells;
  cells.reserve(rows.size());
  for (const auto& row : rows) cells.emplace_back(row.begin(), row.end());
  return cells;
}

std::optional<std::uint64_t> last_row(const views::AnnotationTable& table) {
  if (table.rows.empty()) return std::nullopt;
  return table.rows.size() - 1;
}

// Title and colour are left out, so changing just those does not block a stone refresh.
bool same_cells(const views::AnnotationTable& a, const views::AnnotationTable& b) {
  return a.headers == b.headers && a.rows == b.rows;
}

}  // namespace

// Needs working_table to be set. Replaces headers and rows but keeps title and colour, then copies
// the result to saved_table so the table counts as unedited. The selection is dropped because it
// may point at rows that no longer exist.
void DocumentTableEditor::take_stone_rows(const schedule::StoneTable& stone) {
  working_table->headers = header_cells(stone.headers);
  working_table->rows = row_cells(stone.rows);
  saved_table = views::clone_annotation_table(*working_table);
  selection.reset();
  metal_row = last_row(*working_table);
  metal_weight_edited = false;
  user_changed = false;
}

// Hides the tools without discarding working_table or the document keys, so a sheet can be
// reopened with its contents.
void DocumentTableEditor::close_tools() {
  text_tool_on = false;
  table_tool_on = false;
  text_modal_open = false;
  table_window_open = false;
  awaiting_placement = false;
}

void DocumentTableEditor::open_stone_sheet(std::uint64_t key, std::string title,
                                           const std::optional<schedule::StoneTable>& stone,
                                           bool english_names) {
  // A table already held for this key is kept along with its edits; a new one is built for another
  // key or when none exists. Without stone data the new table has headers alone and waits for a
  // refresh.
  if (table_document != key || !working_table) {
    views::AnnotationTable fresh;
    fresh.title = std::move(title);
    fresh.text_color = table_color_default;
    fresh.headers = header_cells(stone ? stone->headers : schedule::stone_table_headers(english_names));
    if (stone) fresh.rows = row_cells(stone->rows);
    working_table = std::move(fresh);
    saved_table = views::clone_annotation_table(*working_table);
    refresh_pending = !stone;
    metal_row = last_row(*working_table);
    metal_weight_edited = false;
    user_changed = false;
    editing_index.reset();
  }
  // Must precede the refresh, which ignores a key other than table_document. For a table just
  // built from stone the call does nothing, since refresh_pending is false.
  table_document = key;
  if (stone) refresh_from_stone_table(key, *stone);
  english = english_names;
  language_request.reset();
  close_tools();
  table_tool_on = true;
  table_window_open = true;
  selection.reset();
  text_document = 0;
  drag.reset();
  message.reset();
}

// An explicit load: unlike refresh_from_stone_table it replaces the cells even if they were
// edited. Without stone data it just shows the window with the current table.
void DocumentTableEditor::load_stone_table(const std::optional<schedule::StoneTable>& stone) {
  if (stone && working_table) {
    take_stone_rows(*stone);
    refresh_pending = false;
  }
  table_tool_on = true;
  table_window_open = true;
  awaiting_placement = false;
}

void DocumentTableEditor::refresh_from_stone_table(std::uint64_t key, const schedule::StoneTable& stone) {
  if (!refresh_pending || key != table_document) return;
  // Cleared before the remaining tests, so the refresh gets one chance; if edits or an open
  // annotation block it, later data is ignored as well.
  refresh_pending = false;
  if (editing_index || !working_table || !saved_table) return;
  if (!same_cells(*working_table, *saved_table)) return;
  take_stone_rows(stone);
}

void DocumentTableEditor::open_annotation(std::uint64_t key, std::size_t index,
                                          const std::vector<views::TextAnnotation>& annotations) {
  // A stale index returns before any state changes, leaving the current session intact.
  if (index >= annotations.size()) return;
  text_document = 0;
  close_tools();
  drag.reset();
  active_document = key;
  active_index = index;
  message.reset();
  const views::TextAnnotation& annotation = annotations[index];
  if (annotation.table) {
    table_document = key;
    working_table = views::clone_annotation_table(*annotation.table);
    // Cuts the link to stone data: with no saved copy, no pending refresh and no metal row,
    // automatic updates cannot alter the cells of an existing annotation.
    saved_table.reset();
    refresh_pending = false;
    metal_weight_edited = false;
    user_changed = false;
    metal_row.reset();
    editing_index = index;
    selection.reset();
    table_tool_on = true;
    table_window_open = true;
    return;
  }
  const views::TextStyle style = annotation.style.value_or(views::TextStyle{});
  draft.text = annotation.text;
  draft.font = style.font;
  draft.color = style.color;
  draft.width_percent = style.width_percent;
  draft.height_percent = style.height_percent;
  draft.tracking_em = style.tracking_em;
  // The annotation stores size as a fraction and the draft as a percentage: 0.025 becomes 2.5.
  draft.size_percent = annotation.size * 100.0f;
  text_document = key;
  text_index = index;
  text_tool_on = true;
  text_modal_open = true;
}

// Writes the working table back to the annotation it came from. All checks run before the first
// change, so false leaves both the annotations and the editor as they were.
bool DocumentTableEditor::save_annotation(std::uint64_t key,
                                          std::vector<views::TextAnnotation>& annotations) {
  if (table_document != key || !working_table || !editing_index) return false;
  if (spreadsheet::table_char_count(*working_table) > kMaxTableChars) return false;
  const std::size_t index = *editing_index;
  if (index >= annotations.size() || !annotations[index].table) return false;
  annotations[index].table = views::clone_annotation_table(*working_table);
  editing_index.reset();
  table_window_open = false;
  awaiting_placement = false;
  message.reset();
  active_document = key;
  active_index = index;
  drag.reset();
  return true;
}

// Acts on one result from the table window. Closing it counts as cancel, and cancel wins over
// confirm; an open window with neither changes nothing. Confirm saves an existing annotation, or
// hides the window and waits for a new table to be placed.
void DocumentTableEditor::apply_table_window_result(std::uint64_t current_key,
                                                    std::vector<views::TextAnnotation>& annotations,
                                                    bool open, bool confirm, bool cancel) {
  if (open && !cancel) {
    if (!confirm) return;
    if (working_table && spreadsheet::table_char_count(*working_table) > kMaxTableChars) {
      message = std::string(kTableTooLong);
      return;
    }
    if (editing_index) {
      // The length was tested above, so a failure here means the document, the annotation or its
      // table no longer matches.
      if (!save_annotation(current_key, annotations)) message = std::string(kSourceGone);
      return;
    }
    table_window_open = false;
    awaiting_placement = true;
    message.reset();
    return;
  }
  // Cancelling an edit restores the working table from the annotation. A new table has no such
  // source and keeps its current cells.
  if (table_document == current_key && editing_index && *editing_index < annotations.size() &&
      annotations[*editing_index].table) {
    working_table = views::clone_annotation_table(*annotations[*editing_index].table);
    saved_table.reset();
    refresh_pending = false;
    metal_weight_edited = false;
    metal_row.reset();
  }
  table_window_open = false;
  awaiting_placement = false;
  table_tool_on = false;
  drag.reset();
}

// Clears window_rect on every call, so a rectangle from an earlier frame does not linger. A
// document switch hides the table but retains working_table.
void DocumentTableEditor::begin_frame(std::uint64_t current_key) {
  window_rect.reset();
  if (table_tool_on && table_document != current_key) {
    table_tool_on = false;
    table_window_open = false;
    drag.reset();
  }
}

void DocumentTableEditor::update_metal_weight_cell(const std::string& old_weight,
                                                   const std::string& new_weight) {
  // Replaces the weight text when the cell still shows the old value. With "3.20" changing to
  // "3.35", a cell reading "3.20" is updated, while one reading "3.5" is left alone.
  if (old_weight == new_weight || metal_weight_edited || !metal_row || !working_table) return;
  auto& rows = working_table->rows;
  if (*metal_row >= rows.size()) return;
  auto& row = rows[*metal_row];
  if (row.size() != 4 || row[3] != old_weight) return;
  row[3] = new_weight;
}

// Drops both tables, pending requests and document keys, so the next open_stone_sheet builds a
// fresh table.
void DocumentTableEditor::reset() {
  text_document = 0;
  table_document = 0;
  close_tools();
  active_document = 0;
  editing_index.reset();
  selection.reset();
  refresh_pending = false;
  metal_weight_edited = false;
  user_changed = false;
  metal_row.reset();
  window_rect.reset();
  range_state = 0;
  working_table.reset();
  saved_table.reset();
  message.reset();
  drag.reset();
  material_request.reset();
  mode_request.reset();
  language_request.reset();
  range_request.reset();
}

}  // namespace ov::exporter
