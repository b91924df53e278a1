/*
 * Carries the table window's choices of material, mode, language and range into the selected
 * file's stone sheet, and keeps the tables already on show in step. The window leaves its choices
 * as optional requests on the editor, and apply_stone_table_requests takes them once and changes
 * the sheet state. For a mode or language change it builds the stone table before and after, then
 * replaces the cells of whatever still shows the old one. hand_over_stone_sheet goes the other
 * way, copying the sheet's state into the editor.
 */
#include "kz-exporter/ui/stones/stone_table_requests.hpp"

#include <algorithm>
#include <utility>

#include "ov-schedule/document_table.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/annotations/table_editor.hpp"

namespace ov::exporter {
namespace {

// Replaces headers and rows only, so the annotation keeps its title and other settings.
void take_stone_cells(views::AnnotationTable& table, const schedule::StoneTable& stone) {
  table.headers.assign(stone.headers.begin(), stone.headers.end());
  table.rows.clear();
  table.rows.reserve(stone.rows.size());
  for (const auto& row : stone.rows) table.rows.emplace_back(row.begin(), row.end());
}

// Empty exactly when there is no schedule result. The callers below rely on that: once one call
// has given a table, a second call after a state change can be dereferenced, because
// schedule_result is not altered in between.
std::optional<schedule::StoneTable> current_stone_table(const ExporterApp& app, const FileEntry& entry) {
  if (!app.schedule_result) return std::nullopt;
  std::optional<double> volume;
  if (app.mass_estimate) volume = app.mass_estimate->volume_mm3;
  return schedule::build_stone_schedule(entry.stone_sheet, *app.schedule_result, volume);
}

std::optional<std::uint64_t> last_row_of(const schedule::StoneTable& table) {
  if (table.rows.empty()) return std::nullopt;
  return table.rows.size() - 1;
}

}  // namespace

bool shows_stone_table(const views::AnnotationTable& table, const schedule::StoneTable& stone) {
  // The sizes must be compared first, since the three-iterator std::equal reads as many cells from
  // the second range as the first one holds and would run past a shorter one.
  if (table.headers.size() != stone.headers.size() || table.rows.size() != stone.rows.size()) {
    return false;
  }
  if (!std::equal(table.headers.begin(), table.headers.end(), stone.headers.begin())) return false;
  for (std::size_t i = 0; i < stone.rows.size(); ++i) {
    const auto& row = table.rows[i];
    if (row.size() != stone.rows[i].size() ||
        !std::equal(row.begin(), row.end(), stone.rows[i].begin())) {
      return false;
    }
  }
  return true;
}

// Tables are recognised by their cells alone. One that differs from old_table in a single cell
// counts as the user's own and is left as it is.
void synchronise_stone_tables(const schedule::StoneTable& old_table, const schedule::StoneTable& new_table,
                              std::vector<views::TextAnnotation>& annotations,
                              DocumentTableEditor& editor, std::uint64_t key) {
  for (views::TextAnnotation& annotation : annotations) {
    if (annotation.table && shows_stone_table(*annotation.table, old_table)) {
      take_stone_cells(*annotation.table, new_table);
    }
  }
  // Another document's sheet is never touched, even when its cells happen to agree.
  if (editor.table_document != key || !editor.working_table) return;
  if (!shows_stone_table(*editor.working_table, old_table)) return;
  take_stone_cells(*editor.working_table, new_table);
  // The saved copy follows only when the working table was replaced too, and only if it also
  // showed the old cells.
  if (editor.saved_table && shows_stone_table(*editor.saved_table, old_table)) {
    take_stone_cells(*editor.saved_table, new_table);
  }
}

// Returns 0 when nothing is selected or the index is stale, for example index 2 with two files
// left.
std::uint64_t current_document_key(const ExporterApp& app) {
  if (!app.selected_file || *app.selected_file >= app.files.size()) return 0;
  return document_sheet_id(app.files[*app.selected_file].path);
}

std::vector<views::TextAnnotation>* current_annotations(ExporterApp& app) {
  if (!app.selected_file || *app.selected_file >= app.files.size()) return nullptr;
  FileEntry& entry = app.files[*app.selected_file];
  return app.alternate_hidden ? &entry.alternate_annotations : &entry.original_annotations;
}

void hand_over_stone_sheet(ExporterApp& app) {
  if (!app.selected_file || *app.selected_file >= app.files.size()) return;
  const FileEntry& entry = app.files[*app.selected_file];
  DocumentTableEditor& editor = app.table_editor;
  editor.alloy_choice = entry.stone_sheet.metal;
  editor.assembly_mode = {static_cast<std::uint8_t>(entry.stone_sheet.mode),
                          entry.stone_sheet.mode_word};
  editor.range_state = entry.stone_scope ? 1 : 0;
  editor.copies_removed = app.schedule_result ? app.schedule_result->assembly_copies_removed : 0;
}

void apply_stone_table_requests(ExporterApp& app) {
  DocumentTableEditor& editor = app.table_editor;
  // All four requests are emptied before the check for a selected document, so a request made with
  // none open is dropped instead of firing later on another document.
  const auto material = std::exchange(editor.material_request, std::nullopt);
  const auto mode = std::exchange(editor.mode_request, std::nullopt);
  const auto language = std::exchange(editor.language_request, std::nullopt);
  const auto range = std::exchange(editor.range_request, std::nullopt);
  std::vector<views::TextAnnotation>* annotations = current_annotations(app);
  if (annotations == nullptr) return;
  FileEntry& entry = app.files[*app.selected_file];
  schedule::StoneSheetState& state = entry.stone_sheet;
  const std::uint64_t key = document_sheet_id(entry.path);

  if (material) {
    // The old table has to be built before the state changes, because its weight text is what the
    // editor's cell is compared with.
    const std::optional<schedule::StoneTable> old_table = current_stone_table(app, entry);
    schedule::drop_metal_weight_edit(state, *material);
    if (old_table) {
      const schedule::StoneTable new_table = *current_stone_table(app, entry);
      // The weight is read from the fourth cell of the last row, and back() needs at least one row
      // in both tables.
      if (!old_table->rows.empty() && !new_table.rows.empty()) {
        editor.update_metal_weight_cell(old_table->rows.back()[3], new_table.rows.back()[3]);
      }
    }
  }

  // Tags above 2 are ignored, so the cast below only sees 0, 1 or 2. Without a schedule result the
  // mode stays unchanged.
  if (mode && mode->tag <= 2 && app.schedule_result) {
    const schedule::StoneTable old_table = *current_stone_table(app, entry);
    // An edit still pending is stored under its row and column before the mode changes, replacing
    // an earlier edit of that cell. The reset comes last because edit refers into pending_edit.
    if (state.pending_edit) {
      const schedule::SavedCellEdit& edit = *state.pending_edit;
      state.saved_edits.insert_or_assign({edit.row_key, edit.column}, edit.text);
      state.pending_edit.reset();
    }
    state.mode = static_cast<schedule::StoneSheetMode>(mode->tag);
    state.mode_word = mode->word;
    const schedule::StoneTable new_table = *current_stone_table(app, entry);
    // This must be tested before synchronising, after which the working table holds the new cells
    // and no longer matches the old ones.
    const bool editor_showed_old = editor.table_document == key && editor.working_table &&
                                   shows_stone_table(*editor.working_table, old_table);
    synchronise_stone_tables(old_table, new_table, *annotations, editor, key);
    if (editor_showed_old) {
      // The new mode may give another number of rows, so the metal row is found again: five rows
      // give index 4, an empty table gives none.
      editor.metal_row = last_row_of(new_table);
      editor.metal_weight_edited = false;
    }
  }

  if (language) {
    const std::optional<schedule::StoneTable> old_table = current_stone_table(app, entry);
    state.english = *language;
    // Unlike a mode change, a language change discards the pending edit. The language is stored
    // even when there is no table to synchronise.
    state.pending_edit.reset();
    if (old_table) {
      synchronise_stone_tables(*old_table, *current_stone_table(app, entry), *annotations, editor,
                               key);
    }
  }

  if (range) app.pending_scope_action = *range;
}

}  // namespace ov::exporter
