/*
 * Drives the text and table tools around the table editor. Opening an annotation loads it into the
 * table window or the text draft, and the window's result then either writes the table back to its
 * annotation, leaves a new table waiting to be placed, or drops the edits. Annotations are held by
 * index, so the index and the document key are checked again before anything is written.
 */
#include "kz-exporter/ui/table_tools.hpp"

namespace ov::exporter::document_table {
namespace {

void close_tools(TableTools& tools) {
  tools.text_tool_on = false;
  tools.table_tool_on = false;
  tools.text_modal_open = false;
  tools.table_window_open = false;
  tools.awaiting_placement = false;
}

std::optional<std::uint64_t> last_row_of(const std::optional<app::AnnotationTable>& table) {
  if (!table || table->rows.empty()) return std::nullopt;
  return table->rows.size() - 1;
}

}  // namespace

void open_annotation(DocumentTableEditor& editor, TableTools& tools, std::uint64_t key,
                     std::size_t index, const std::vector<app::TextAnnotation>& annotations) {
  // Checked before any state changes, so a stale index leaves the open tool and its draft
  // untouched.
  if (index >= annotations.size()) return;
  tools.text_document = 0;
  // Closing everything first means at most one of the two tools is on afterwards, whichever branch
  // follows.
  close_tools(tools);
  tools.active_document = key;
  tools.active_index = index;
  editor.message.reset();
  const app::TextAnnotation& annotation = annotations[index];
  if (annotation.table) {
    editor.sheet_id = key;
    // The editor works on a clone, so the annotation stays unchanged until save_annotation copies
    // the table back.
    editor.table = app::clone_annotation_table(*annotation.table);
    editor.saved_table.reset();
    editor.awaiting_sheet_table = false;
    editor.user_changed = false;
    editor.annotation_index = index;
    tools.metal_weight_edited = false;
    tools.metal_row.reset();
    tools.selection.reset();
    tools.table_tool_on = true;
    tools.table_window_open = true;
    return;
  }
  const app::TextStyle style = annotation.style.value_or(app::TextStyle{});
  tools.draft.text = annotation.text;
  tools.draft.font = style.font;
  tools.draft.color = style.color;
  tools.draft.width_percent = style.width_percent;
  tools.draft.height_percent = style.height_percent;
  tools.draft.tracking_em = style.tracking_em;
  // The annotation stores its size as a fraction and the draft as a percentage: 0.05 becomes 5.
  tools.draft.size_percent = annotation.size * 100.0f;
  tools.text_document = key;
  tools.text_index = index;
  tools.text_tool_on = true;
  tools.text_modal_open = true;
}

// Returns false and changes nothing if the editor holds another document's sheet, has no
// annotation to write to, is over the length limit, or the annotation is gone or no longer a
// table. A table of exactly kMaxTableChars is accepted.
bool save_annotation(DocumentTableEditor& editor, TableTools& tools, std::uint64_t key,
                     std::vector<app::TextAnnotation>& annotations) {
  if (editor.sheet_id != key || !editor.table || !editor.annotation_index) return false;
  if (spreadsheet::table_char_count(*editor.table) > kMaxTableChars) return false;
  const std::size_t index = *editor.annotation_index;
  if (index >= annotations.size() || !annotations[index].table) return false;
  annotations[index].table = app::clone_annotation_table(*editor.table);
  // Ends the link to the annotation, so a second call returns false until one is opened again. The
  // index was copied above because it is still needed below.
  editor.annotation_index.reset();
  tools.table_window_open = false;
  tools.awaiting_placement = false;
  editor.message.reset();
  tools.active_document = key;
  tools.active_index = index;
  return true;
}

void apply_table_window_result(DocumentTableEditor& editor, TableTools& tools,
                               std::uint64_t current_key,
                               std::vector<app::TextAnnotation>& annotations, bool open,
                               bool confirm, bool cancel) {
  // An open window without confirm changes nothing. Cancel wins over confirm, and closing the
  // window is treated like cancel.
  if (open && !cancel) {
    if (!confirm) return;
    if (editor.table && spreadsheet::table_char_count(*editor.table) > kMaxTableChars) {
      editor.message = std::string(kTableTooLong);
      return;
    }
    if (editor.annotation_index) {
      // Length was checked above, so a failure here means that the sheet or its annotation no
      // longer matches.
      if (!save_annotation(editor, tools, current_key, annotations)) {
        editor.message = std::string(kSourceGone);
      }
      return;
    }
    // A table that belongs to no annotation is not stored here; the window closes and the table
    // waits to be placed.
    tools.table_window_open = false;
    tools.awaiting_placement = true;
    editor.message.reset();
    return;
  }
  // On cancel the annotation's own table is loaded again, which discards the edits. The key and
  // index are checked because the selection or the list may have changed since it was opened.
  if (editor.sheet_id == current_key && editor.annotation_index &&
      *editor.annotation_index < annotations.size() &&
      annotations[*editor.annotation_index].table) {
    editor.table = app::clone_annotation_table(*annotations[*editor.annotation_index].table);
    editor.saved_table.reset();
    editor.awaiting_sheet_table = false;
    tools.metal_weight_edited = false;
    tools.metal_row.reset();
  }
  tools.table_window_open = false;
  tools.awaiting_placement = false;
  tools.table_tool_on = false;
}

void begin_frame(const DocumentTableEditor& editor, TableTools& tools, std::uint64_t current_key) {
  tools.window_rect.reset();
  // Switching documents closes the table tool, but the editor keeps its table and sheet id.
  if (tools.table_tool_on && editor.sheet_id != current_key) {
    tools.table_tool_on = false;
    tools.table_window_open = false;
  }
}

void reset(DocumentTableEditor& editor, TableTools& tools) {
  editor.reset();
  // The editor's own reset keeps the sheet id, so it is cleared here.
  editor.sheet_id = 0;
  tools.text_document = 0;
  close_tools(tools);
  tools.active_document = 0;
  tools.selection.reset();
  tools.metal_weight_edited = false;
  tools.metal_row.reset();
  tools.window_rect.reset();
  tools.range_state = 0;
  tools.material_request.reset();
  tools.mode_request.reset();
  tools.language_request.reset();
  tools.range_request.reset();
}

// Changes the weight only while the cell still shows the old text. With old "3.20" and new "4.10",
// a cell reading "3.20" becomes "4.10", while one reading "3.5" stays.
void update_metal_weight_cell(DocumentTableEditor& editor, const TableTools& tools,
                              const std::string& old_weight, const std::string& new_weight) {
  if (old_weight == new_weight || tools.metal_weight_edited || !tools.metal_row || !editor.table) {
    return;
  }
  auto& rows = editor.table->rows;
  if (*tools.metal_row >= rows.size()) return;
  auto& row = rows[*tools.metal_row];
  // The row must have exactly four cells before index 3 is read.
  if (row.size() != 4 || row[3] != old_weight) return;
  row[3] = new_weight;
}

// Call this after the rows have been replaced, since the metal row is taken from the table's
// present last row, or none if it is empty.
void rows_taken_from_stone_table(const DocumentTableEditor& editor, TableTools& tools) {
  tools.metal_row = last_row_of(editor.table);
  tools.selection.reset();
  tools.metal_weight_edited = false;
}

}  // namespace ov::exporter::document_table
