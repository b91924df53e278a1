/*
 * Connects the stone sheet with the statistics it shows, and lets the user limit them to a
 * rectangle of the model. begin_scope_selection arms the tool or asks for the whole model again;
 * apply_scope_selection later turns the drawn rectangle into a preview request, provided the file
 * still has the hash recorded at arming. Both first decide whether the request may go ahead and
 * report refusals through the table editor's message. The name helpers find manual edits saved
 * under older shape names that no longer match a row.
 */
#include "kz-exporter/ui/stones/stone_scope.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ov-schedule/document_table.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "ov-core/hash.hpp"
#include "ov-core/utf8.hpp"

namespace ov::exporter {

namespace {

// `from` must not be empty, or the search would find the same place for ever. Matching continues
// in the original text after each hit, so inserted text is not replaced again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos;
       at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::string_view before_first(std::string_view text, std::string_view mark) {
  // Without the mark, find returns npos and substr keeps the whole text.
  return text.substr(0, text.find(mark));
}

}  // namespace

// Falls back to the default title when the path has no file name or its stem is not valid UTF-8.
std::string stone_sheet_title(const std::filesystem::path& path) {
  if (!path.has_filename()) return std::string(kDefaultSheetTitle);
  std::string stem = path.stem().string();
  if (!core::utf8::is_valid(stem)) return std::string(kDefaultSheetTitle);
  return stem;
}

// Drops everything from the first full-width bracket on and maps the shape to its older name:
// "椭圆形钻（A）" becomes "圆形钻". Other shapes give nothing.
std::optional<std::string> legacy_shape_name(std::string_view cut_name) {
  const std::string_view base = before_first(cut_name, "（");
  if (base.find("长八角形钻") != std::string_view::npos)
    return replace_all(base, "长八角形钻", "长方形钻");
  if (base.find("八角形钻") != std::string_view::npos)
    return replace_all(base, "八角形钻", "方形钻");
  if (base.find("椭圆形钻") != std::string_view::npos)
    return replace_all(base, "椭圆形钻", "圆形钻");
  return std::nullopt;
}

std::vector<std::string> legacy_shape_names(const schedule::StoneSchedule& schedule) {
  std::vector<std::string> names;
  for (const auto& entry : schedule.entries) {
    if (auto legacy = legacy_shape_name(entry.cut_name)) names.push_back(std::move(*legacy));
  }
  return names;
}

// Collects the names of saved edits whose row key is gone but whose shape is a known older name.
// There is one result per edited cell, so a row with two edits appears twice.
std::vector<std::string> unmatched_legacy_edit_names(const schedule::SavedCellEdits& edits,
                                                     const std::set<std::string>& current_keys,
                                                     const std::set<std::string>& legacy_names) {
  std::vector<std::string> names;
  for (const auto& [key, text] : edits) {
    const std::string& row_key = key.first;
    if (current_keys.contains(row_key)) continue;
    // The last colon ends the name, so "圆形钻:3" gives "圆形钻"; a key without a colon is taken whole.
    const std::size_t colon = row_key.rfind(':');
    const std::string_view name = colon == std::string::npos
                                      ? std::string_view(row_key)
                                      : std::string_view(row_key).substr(0, colon);
    // The bracketed part is ignored for the comparison but kept in the reported name.
    if (legacy_names.contains(std::string(before_first(name, "（")))) names.emplace_back(name);
  }
  return names;
}

std::optional<std::string> unmatched_legacy_notice(const schedule::StoneSheetState& state,
                                                   const schedule::StoneSchedule& schedule) {
  // Checks against the rows of the chosen mode: the full schedule, or the first deduplicated one
  // if there is any.
  const bool all = state.mode == schedule::StoneSheetMode::All || schedule.deduplicated.empty();
  const schedule::StoneSchedule chosen =
      schedule::clone_stone_schedule(all ? schedule : schedule.deduplicated.front());
  std::set<std::string> current_keys;
  for (const auto& entry : chosen.entries) current_keys.insert(schedule::stone_row_key(entry));
  std::set<std::string> legacy;
  for (auto& name : legacy_shape_names(chosen)) legacy.insert(std::move(name));
  // The set folds together the repeats from several cells of one row and puts the names in sorted
  // order.
  std::set<std::string> unmatched;
  for (auto& name : unmatched_legacy_edit_names(state.saved_edits, current_keys, legacy))
    unmatched.insert(std::move(name));
  if (unmatched.empty()) return std::nullopt;
  std::string names;
  std::size_t shown = 0;
  for (const auto& name : unmatched) {
    // Lists three names at most; with four the notice reads "a / b / c …".
    if (shown == 3) break;
    if (shown > 0) names += " / ";
    names += name;
    ++shown;
  }
  if (unmatched.size() > 3) names += " …";
  return fmt::format("旧形状手工值未匹配：{}。原值已保留，请核对。", names);
}

}  // namespace ov::exporter

// --- the application's stone sheet and scope operations -----------------------------------

namespace ov::exporter {

namespace {

bool same_cells(const views::AnnotationTable& table, const schedule::StoneTable& stone) {
  // The sizes are checked first because std::equal reads as many items from the second range as
  // the first one holds.
  if (table.headers.size() != 4 || table.rows.size() != stone.rows.size()) return false;
  if (!std::equal(table.headers.begin(), table.headers.end(), stone.headers.begin())) return false;
  for (std::size_t i = 0; i < stone.rows.size(); ++i) {
    const auto& row = table.rows[i];
    if (row.size() != 4 || !std::equal(row.begin(), row.end(), stone.rows[i].begin())) return false;
  }
  return true;
}

}  // namespace

void ExporterApp::show_stone_sheet() {
  if (!selected_file) return;
  const FileEntry& entry = files[*selected_file];
  const std::uint64_t id = document_sheet_id(entry.path);
  std::optional<schedule::StoneTable> table;
  // While new statistics are awaited the sheet opens without a table, so figures about to be
  // replaced are not shown.
  const bool refreshing = statistics_pending || tools.scope_tool.busy();
  const std::optional<double> volume =
      mass_estimate ? std::optional(mass_estimate->volume_mm3) : std::nullopt;
  if (!refreshing && schedule_result) {
    table = schedule::build_stone_schedule(entry.stone_sheet, *schedule_result, volume);
  }
  table_editor.open_stone_sheet(id, stone_sheet_title(entry.path), table,
                                entry.stone_sheet.english);
  if (schedule_result && !entry.stone_sheet.scope_active) {
    if (auto message = unmatched_legacy_notice(entry.stone_sheet, *schedule_result))
      table_editor.message = std::move(message);
  }
  tools.measurement_busy = false;
  files[*selected_file].measure.pending.reset();
}

// With `arm` true the user is about to draw a rectangle; with false the current scope is given up
// for the whole model. Arming is refused where clearing may still proceed.
void ExporterApp::begin_scope_selection(bool arm) {
  if (alternate_hidden) {
    table_editor.message = std::string(kScopeAlternateHiddenArm);
    return;
  }
  if (!selected_file) return;
  const std::size_t current = *selected_file;
  FileEntry& entry = files[current];
  ScopeTool& scope = tools.scope_tool;
  if (statistics_in_flight || statistics_pending) {
    table_editor.message = std::string(kScopeStatisticsUpdating);
    return;
  }
  DocumentTableEditor& editor = table_editor;
  const bool sheet_shown =
      editor.table_document == document_sheet_id(entry.path) && editor.working_table.has_value();
  if (!schedule_result) {
    // Clearing an existing scope works even without statistics; arming does not, as there is no
    // sheet to compare with.
    if (!arm && entry.stone_scope) {
      scope = ScopeTool{};
      scope.request = ScopeRequest::Whole;
      scope.document = current;
      scope.load_result = sheet_shown && !editor.user_changed;
      request_preview();
      return;
    }
    editor.message = std::string(kScopeNoStatistics);
    return;
  }

  // A selection replaces the sheet, so it must hold no unsaved manual change. Clearing the
  // scope asks for the whole model's statistics all the same; a draft then stays as it is and
  // the statistics are not loaded over it.
  const std::optional<double> volume =
      mass_estimate ? std::optional(mass_estimate->volume_mm3) : std::nullopt;
  // Builds what the sheet would show now, to tell an outdated table from a current one.
  const schedule::StoneTable latest = schedule::build_stone_schedule(entry.stone_sheet, *schedule_result, volume);
  const auto& annotations = entry.active_annotations();
  // Stays true while the sheet can be replaced without losing work; it ends up as load_result,
  // which says whether the new statistics may be loaded into it.
  bool sheet_free = sheet_shown;
  bool refresh = false;
  // No manual change, yet the cells differ from the latest figures: the table may go if a copy is
  // placed as an annotation or equals the saved one, and is then brought up to date first.
  if (sheet_free && !editor.user_changed) {
    if (!same_cells(*editor.working_table, latest)) {
      const bool placed = std::any_of(annotations.begin(), annotations.end(), [&](const auto& a) {
        return a.table && views::annotation_table_eq(*a.table, *editor.working_table);
      });
      const bool saved = editor.saved_table &&
                         views::annotation_table_eq(*editor.working_table, *editor.saved_table);
      sheet_free = placed || saved;
      refresh = sheet_free;
    }
  } else if (sheet_free) {
    // A changed sheet is free just when the annotation being edited still exists and the changes
    // are already held by it or by the saved table. The bounds test covers an index left over
    // after the list shrank.
    const views::TextAnnotation* source =
        editor.editing_index && *editor.editing_index < annotations.size()
            ? &annotations[*editor.editing_index]
            : nullptr;
    sheet_free = source && source->table &&
                 ((editor.saved_table &&
                   views::annotation_table_eq(*editor.working_table, *editor.saved_table)) ||
                  views::annotation_table_eq(*source->table, *editor.working_table));
  }
  // Only arming stops here; clearing goes on with load_result false, which leaves the draft in
  // place.
  if (!sheet_free && arm) {
    editor.message = std::string(kScopeSheetEdited);
    return;
  }
  if (refresh) editor.load_stone_table(latest);

  tools.measurement_busy = false;
  // Starting from a fresh tool removes any earlier drag or request before the new fields are set.
  scope = ScopeTool{};
  // Remembers which file contents the current preview shows; apply_scope_selection compares the
  // file's hash with this.
  scope.expected_source_sha256 = preview_source_sha256;
  scope.armed = arm;
  scope.document = current;
  scope.load_result = sheet_free;
  // Clearing needs no rectangle, so its preview is requested at once; an armed tool waits for the
  // drag.
  if (!arm) {
    scope.request = ScopeRequest::Whole;
    scope.recompute_statistics = true;
    request_preview();
  }
}

void ExporterApp::apply_scope_selection(const views::SelectionScope& selection) {
  if (alternate_hidden) {
    table_editor.message = std::string(kScopeAlternateHiddenApply);
    return;
  }
  if (!selected_file) return;
  ScopeTool& scope = tools.scope_tool;
  // The whole source is hashed here, on the UI thread, so the scope is bound to the very
  // version of the model the rectangle was drawn on.
  auto digest = core::hash::sha256_file(files[*selected_file].path);
  if (digest && scope.expected_source_sha256 == *digest) {
    scope.armed = false;
    scope.request = ScopeRequest::ForSource;
    // Moved out after the comparison, and this branch returns, so the message at the end still
    // finds its digest untouched.
    scope.request_source = std::move(*digest);
    scope.pending_scope = selection;
    scope.recompute_statistics = true;
    scope.document = selected_file;
    request_preview();
    return;
  }
  // The file changed or could not be read: the selection is dropped, and the forgotten hash and
  // pending statistics go with a fresh preview, on which the user can draw again.
  scope = ScopeTool{};
  statistics_pending = true;
  preview_source_sha256.reset();
  request_preview();
  table_editor.message = digest ? std::string(kScopeStalePreview) : std::move(digest.error().text);
}

}  // namespace ov::exporter
