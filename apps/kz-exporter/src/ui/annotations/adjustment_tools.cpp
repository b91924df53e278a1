/*
 * Holds the decisions and state changes behind the adjustment tools: which tab shows, where its
 * panel sits, and how sizes, colours, undo and repeated placement act on measurements and
 * annotations. Most functions work on state passed in by reference, and the can_ functions state
 * the condition under which the matching action does anything. A colour change reaches both the
 * selected annotation and the defaults for the next one. A material folder is loaded and saved
 * before the running settings take it over.
 */
#include "kz-exporter/ui/annotations/adjustment_tools.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/annotations/material_path.hpp"
#include "kz-exporter/ui/annotations/table_editor.hpp"
#include "ov-core/utf8.hpp"

namespace ov::exporter::adjustment_tools {
namespace fs = std::filesystem;

// The span points into the constant palettes and copies nothing. Its fixed extent means a palette
// of another length would not compile.
std::span<const QuickColor, 5> quick_colors(bool background) {
  return background ? std::span<const QuickColor, 5>(kBackgroundColors)
                    : std::span<const QuickColor, 5>(kAnnotationColors);
}

bool smoke_background_popup(const ExporterApp& app) {
  return app.smoke && smoke::has_switch(app.arguments(), "--ui-smoke-background-popup");
}

std::optional<std::uint64_t> shown_tab(std::optional<std::uint64_t> stored, bool tool_window_open,
                                       bool awaiting_placement) {
  // An open tool window hides the tabs, and a stored index outside the known range counts as no
  // tab.
  if (tool_window_open || !stored || *stored >= kTabCount) return std::nullopt;
  // Tabs 2 and 3 show only while a placement is awaited.
  if ((*stored == 2 || *stored == 3) && !awaiting_placement) return std::nullopt;
  return stored;
}

UiId anchor_id(std::uint64_t tab) {
  return tab == 4 ? ui_ids::material_path_anchor() : ui_ids::adjustment_anchor();
}

// Keeps the panel 8 points inside the screen. With a screen from 0 to 1000 the width is 300 and
// the right limit for the left edge is 692, so an anchor at 900 gives 692. With a screen 150 wide
// the width is 180 and that limit is -38, so the left edge lands on 8.
PanelPlacement panel_placement(const ScreenRect& screen, UiPoint anchor) {
  PanelPlacement placement;
  placement.width = std::clamp(screen.width() - 24, 180.0f, 300.0f);
  // Below the window's minimum width the range may be empty: the left bound wins.
  const float low = screen.min_x + 8;
  const float high = screen.max_x - placement.width - 8;
  placement.left = std::max(low, std::min(anchor.x, high));
  placement.bottom = std::min(anchor.y, screen.max_y - 8);
  return placement;
}

// The lower bound of 1 keeps the division in measurement_label_size away from zero, and 600 stands
// in for a height that is not finite.
float label_scale(float viewport_height) {
  return std::isfinite(viewport_height) ? std::max(viewport_height, 1.0f) : 600.0f;
}

// Turns a font size into a fraction of the viewport height, so 12 at a height of 600 is stored as
// 0.02.
float measurement_label_size(float font_size, float scale) {
  return std::clamp(font_size / scale, 0.0001f, 1.0f);
}

bool set_measurement_font_size(float value, float viewport_height, float& font_size,
                               std::vector<Measurement>& measurements) {
  // A value that is not finite is refused with the font size and the measurements left as they
  // were.
  if (!std::isfinite(value)) return false;
  font_size = std::clamp(value, kMinMeasureFont, kMaxMeasureFont);
  const float size = measurement_label_size(font_size, label_scale(viewport_height));
  // Existing measurements are resized too, so the whole list shares one size.
  for (Measurement& measurement : measurements) measurement.size = size;
  return true;
}

views::Rgb shown_measure_color(const std::optional<views::Rgb>& color) {
  return color.value_or(kDefaultMeasureColor);
}

void apply_measure_color(views::Rgb color, std::optional<views::Rgb>& state_color,
                         std::vector<Measurement>& measurements) {
  state_color = color;
  // Recolours the existing measurements, while state_color keeps the choice for later ones.
  for (Measurement& measurement : measurements) measurement.color = color;
}

bool can_undo_measurement(const std::vector<Measurement>& measurements) {
  return !measurements.empty();
}

void undo_measurement(std::vector<Measurement>& measurements,
                      std::optional<PendingMeasurePoint>& pending) {
  if (measurements.empty()) return;
  measurements.pop_back();
  // A half-finished measurement is dropped together with the last complete one. With an empty list
  // the function has already returned and the pending point stays.
  pending.reset();
}

// Finds the colour to show for text or for tables. The active annotation counts only if it belongs
// to this document, its index is in range and its kind matches. Otherwise the working table, the
// table default or the text draft supplies the colour.
AnnotationColor annotation_color(const DocumentTableEditor& editor, std::uint64_t key,
                                 const std::vector<views::TextAnnotation>& annotations, bool table) {
  AnnotationColor result;
  std::optional<views::Rgb> color;
  const bool valid = editor.active_document == key && editor.active_index < annotations.size();
  const views::TextAnnotation* active = valid ? &annotations[editor.active_index] : nullptr;
  if (active && active->table.has_value() == table) {
    result.selected = true;
    if (table) {
      color = active->table->text_color;
    } else if (active->style) {
      color = active->style->color;
    }
  } else if (table) {
    const bool own_table = editor.working_table && editor.table_document == key;
    color = own_table ? editor.working_table->text_color : editor.table_color_default;
  } else {
    color = editor.draft.color;
  }
  // A selected annotation without a colour of its own shows the built-in default, not the colour
  // of the draft.
  result.shown = color.value_or(table ? kDefaultTableColor : kDefaultTextColor);
  return result;
}

void apply_annotation_color(DocumentTableEditor& editor, std::uint64_t key,
                            std::vector<views::TextAnnotation>& annotations, bool table,
                            views::Rgb color) {
  // selected also guarantees that the index is in range and the kind matches, which the accesses
  // below depend on.
  if (annotation_color(editor, key, annotations, table).selected) {
    views::TextAnnotation& active = annotations[editor.active_index];
    if (table) {
      active.table->text_color = color;
    } else {
      // Text without a style has nowhere to keep a colour, so one is created. The presence of a
      // style also decides which size rule annotation_painter::text_font_size applies.
      if (!active.style) active.style = views::TextStyle{};
      active.style->color = color;
    }
  }
  // Runs for a selected annotation as well, so the next text or table starts with the same colour.
  if (table) {
    editor.table_color_default = color;
    if (editor.working_table && editor.table_document == key) {
      editor.working_table->text_color = color;
    }
  } else {
    editor.draft.color = color;
  }
}

// Returns a reference into the entry, so edits and undo act on the list that is currently shown.
std::vector<views::TextAnnotation>& shown_annotations(FileEntry& entry) {
  return entry.alternate_hidden ? entry.alternate_annotations : entry.original_annotations;
}

// The draft text, the working table and the default colours are kept, which is what lets
// place_text_again and place_table_again work afterwards.
void reset_text_and_table_tools(DocumentTableEditor& editor) {
  editor.text_tool_on = false;
  editor.table_tool_on = false;
  editor.text_modal_open = false;
  editor.table_window_open = false;
  editor.awaiting_placement = false;
  editor.text_document = 0;
  editor.active_document = 0;
  editor.drag.reset();
}

// Text and table tools are reset whether measuring goes on or off. The selected file loses its
// pending first point but keeps its finished measurements.
bool switch_measuring(ExporterApp& app, bool on) {
  app.tools.measurement_busy = on;
  reset_text_and_table_tools(app.table_editor);
  if (app.selected_file) app.files[*app.selected_file].measure.pending.reset();
  return on;
}

bool can_place_table_again(const DocumentTableEditor& editor) {
  return editor.working_table.has_value();
}

void place_table_again(DocumentTableEditor& editor) {
  if (!can_place_table_again(editor)) return;
  editor.table_tool_on = true;
  editor.awaiting_placement = true;
  editor.editing_index.reset();
}

bool can_undo_annotation(const std::vector<views::TextAnnotation>& annotations) {
  return !annotations.empty();
}

void undo_last_annotation(DocumentTableEditor& editor,
                          std::vector<views::TextAnnotation>& annotations) {
  if (annotations.empty()) return;
  annotations.pop_back();
  // active_index may refer to the entry just removed, so the selection and any drag are given up
  // with it.
  editor.active_document = 0;
  editor.drag.reset();
}

bool can_place_text_again(const DocumentTableEditor& editor) {
  const std::string& text = editor.draft.text;
  // A draft that is not UTF-8 is still text the user typed.
  if (!core::utf8::is_valid(text)) return !text.empty();
  // A draft of white space alone counts as empty.
  return !core::utf8::trim_white_space(text).empty();
}

void place_text_again(DocumentTableEditor& editor) {
  if (!can_place_text_again(editor)) return;
  editor.text_tool_on = true;
  editor.awaiting_placement = true;
  editor.active_document = 0;
}

// Opening the editor ends a pending placement, so the next click is not awaited as a position
// while the text is being changed.
void edit_text(DocumentTableEditor& editor) {
  editor.text_tool_on = true;
  editor.text_modal_open = true;
  editor.table_tool_on = false;
  editor.awaiting_placement = false;
}

fs::path material_folder_shown(const ExportSettings& settings) {
  return settings.material_directory ? *settings.material_directory
                                     : settings.resource_root / "Material";
}

fs::path material_dialog_start(const fs::path& shown, const fs::path& resource_root) {
  std::error_code error;
  // The overload with an error code reports a failed lookup as false instead of throwing, and the
  // dialog then starts in the resource root.
  return fs::is_directory(shown, error) ? shown : resource_root;
}

bool material_controls_enabled(const ExporterApp& app) { return !app.export_events; }

bool can_use_built_in(const ExporterApp& app) {
  return material_controls_enabled(app) && app.settings.material_directory.has_value();
}

// Saves first and changes the running settings only on success, so a failure leaves the current
// materials in use and shows the error. An empty folder selects the built-in set.
void save_material_path_setting(ExporterApp& app, const std::optional<fs::path>& folder) {
  std::optional<std::string> failure;
  if (!app.material_setting_file) {
    failure = std::string(kMaterialPathSaveFailedPrefix) + std::string(kNoMaterialSettingFolder);
  } else {
    failure = exporter::save_material_path_setting(folder, *app.material_setting_file);
  }
  if (failure) {
    app.material_path_error = std::move(failure);
    return;
  }
  app.material_path_error.reset();
  app.settings.material_directory = folder;
  // Images drawn with the former materials are dropped before a new preview is requested.
  app.drop_viewport_images();
  app.request_preview();
}

void apply_chosen_material_folder(ExporterApp& app, const std::optional<fs::path>& picked) {
  // No choice leaves everything as it is, including an error already shown.
  if (!picked) return;
  auto folder = load_material_set(*picked);
  if (!folder) {
    app.material_path_error = std::move(folder.error());
    return;
  }
  // Saves the folder that load_material_set settled on, which may be the Material subfolder of the
  // one picked.
  save_material_path_setting(app, *folder);
}

}  // namespace ov::exporter::adjustment_tools
