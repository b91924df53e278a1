/*
 * Turns the exporter's state into the JSON that the smoke run writes to disk. Small helpers
 * convert one value each and mostly give null for a missing one, so a reader can tell "not there"
 * from empty or zero. On top of them, switch_record describes the app at a file or view switch,
 * preview_state_json takes the full snapshot, and the two export functions report a running and a
 * finished export. The app and the UI memory are passed as const and are only read.
 */
#include "kz-exporter/ui/shell/smoke_state.hpp"

#include <cmath>

#include "ov-export/job/progress_event.hpp"
#include "ov-export/job/record_json.hpp"
#include "ov-schedule/document_table.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "ov-raster/cpu_image_pool.hpp"
#include "ov-raster/raster_pool.hpp"

namespace ov::exporter {
namespace {

// Widening to double is exact but shows the float's rounding: 0.1f comes out as about
// 0.10000000149, so readers should compare with a tolerance.
Json f32(float value) { return static_cast<double>(value); }

// An empty string stays "" and only a missing one becomes null.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The result is used without a test, so this depends on the lossy mode giving text for any path,
// even one that is not valid Unicode.
Json path_text(const std::filesystem::path& path) { return *path_to_json(path, PathText::Lossy); }

Json optional_rect(const std::optional<std::array<float, 4>>& rect) {
  return rect ? json_f32_quad(*rect) : Json(nullptr);
}

// Null means that nothing was stored under the id, while an empty list means that it was stored
// with no rectangles.
Json stored_rects(const UiMemory& memory, UiId id) {
  const auto list = memory.get<RectList>(id);
  return rects_to_json(list ? std::optional(list->rects) : std::nullopt);
}

Json stored_rect(const UiMemory& memory, UiId id) {
  const auto rect = memory.get<ScreenRect>(id);
  return rect ? rect_to_json(*rect) : Json(nullptr);
}

Json text_list(std::initializer_list<std::string_view> texts) {
  Json out = Json::array();
  for (auto text : texts) out.push_back(std::string(text));
  return out;
}

Json view_keys(const std::array<std::uint64_t, 4>& views) {
  Json out = Json::array();
  for (auto view : views) {
    // An unknown view number becomes "" instead of being left out, so position n still stands for
    // slot n.
    out.push_back(view < kExportViewCount ? view_id(static_cast<ExportView>(view)) : "");
  }
  return out;
}

}  // namespace

Json texture_paths_to_json(const std::array<std::optional<std::string>, 4>& texts) {
  Json out = Json::array();
  // Slots without text are kept as null, so the index in the result is the slot number.
  for (const auto& text : texts) out.push_back(optional_text(text));
  return out;
}

Json color_presets_to_json(std::span<const adjustment_tools::QuickColor> presets) {
  Json out = Json::array();
  for (const auto& preset : presets) {
    // Each preset is a pair of colour and name, in that order.
    out.push_back(Json::array({json_rgb(preset.rgb), std::string(preset.name)}));
  }
  return out;
}

Json json_u32_pair(std::uint32_t a, std::uint32_t b) { return Json::array({a, b}); }

// Two corners, not a corner and a size: (10, 20) to (110, 50) gives [10, 20, 110, 50].
Json rect_to_json(const ScreenRect& rect) {
  return Json::array({f32(rect.min_x), f32(rect.min_y), f32(rect.max_x), f32(rect.max_y)});
}

Json rects_to_json(const std::optional<std::vector<ScreenRect>>& rects) {
  if (!rects) return nullptr;
  Json out = Json::array();
  for (const auto& rect : *rects) out.push_back(rect_to_json(rect));
  return out;
}

Json text_pair_to_json(const std::optional<std::array<std::string, 2>>& pair) {
  if (!pair) return nullptr;
  return Json::array({(*pair)[0], (*pair)[1]});
}

namespace smoke {

// The caller names the key, "file" or "view", and must call this before switching, since the
// renderer, GPU state and error are read from the app as it is now.
Json switch_record(const ExporterApp& app, std::string_view key, Json value) {
  Json record = Json::object();
  record[std::string(key)] = std::move(value);
  record["renderer"] = text_pair_to_json(app.preview_renderer);
  record["gpu_state"] = app.gpu_state ? *app.gpu_state : Json(nullptr);
  record["error"] = optional_text(app.render_error);
  return record;
}

// Builds one flat object from the app, the stored UI rectangles and the popup flag. Most keys are
// present in every snapshot, with null where there is no value; the three annotation lists are the
// exception.
Json preview_state_json(const ExporterApp& app, const UiMemory& memory, bool popup_open) {
  Json s = Json::object();
  // A selected index past the end counts as no current file, as in the smoke steps.
  const FileEntry* current = app.selected_file && *app.selected_file < app.files.size()
                                 ? &app.files[*app.selected_file]
                                 : nullptr;
  // Without a current file these three keys are left out, not set to null, so a reader must test
  // for them.
  if (current) {
    s["active_annotations"] = annotations_to_json(current->active_annotations());
    s["alternate_annotations"] = annotations_to_json(current->alternate_annotations);
    s["original_annotations"] = annotations_to_json(current->original_annotations);
  }
  s["adjustment_colors"] =
      Json{{"order", text_list({"文字", "石单", "背景", "测量"})},
           {"rects", stored_rects(memory, adjustment_tools::ids::color_rects())},
           {"background_swatch", stored_rect(memory, adjustment_tools::ids::background_swatch())},
           {"popup_open", popup_open}};
  s["adjustment_message"] = optional_text(app.adjustment_message);
  s["adjustment_tools"] = Json{{"order", text_list({"石单", "颜色", "测量", "文字", "材质路径"})},
                               {"rects", stored_rects(memory, ui_id("adjustment-tool-rects"))},
                               {"panel", stored_rect(memory, ui_ids::adjustment_panel_rect())}};
  s["alternate_hidden"] = app.alternate_hidden;
  s["annotation_editor_open"] =
      app.table_editor.text_modal_open || app.table_editor.table_window_open;
  s["bottom_buttons"] = stored_rects(memory, ui_id("bottom-button-rects"));

  // No budget is reported as null, which keeps it apart from a budget of any number.
  const auto configured = raster::cpu_image_budget();
  const raster::RasterPool& pool = raster::ensure_raster_pool();
  s["cpu_pool"] = Json{{"configured", configured ? Json(*configured) : Json(nullptr)},
                       {"resident_workers", pool.resident_workers()},
                       {"peak_active_jobs", raster::peak_active_jobs()}};
  s["csg_adaptive"] = app.settings.csg_adaptive;
  s["csg_workers"] = app.settings.csg_workers;
  // The raw index, written even when it is past the end and the keys that depend on a current file
  // are null.
  s["current_file"] = app.selected_file ? Json(*app.selected_file) : Json(nullptr);

  std::optional<double> volume;
  if (app.mass_estimate) volume = app.mass_estimate->volume_mm3;
  Json table = nullptr;
  if (current && app.schedule_result) {
    // The same builder and inputs as for the placed stone table in the smoke steps, so the two
    // agree as long as the sheet, the schedule and the volume stay the same. Null without a
    // current file or a schedule.
    table = table_to_json(schedule::build_stone_schedule(current->stone_sheet, *app.schedule_result, volume));
  }
  s["displayed_stone_table"] = std::move(table);
  if (app.viewport_rects_valid && app.preview_area_rect) {
    // The whole preview area comes first, so the rectangle of slot n is at index n + 1.
    Json cells = Json::array({json_f32_quad(*app.preview_area_rect)});
    for (const auto& rect : app.viewport_rects) cells.push_back(json_f32_quad(rect));
    s["document_cells"] = std::move(cells);
  } else {
    s["document_cells"] = nullptr;
  }
  s["document_mass_error"] = optional_text(app.mass_error);
  // JSON has no infinity or NaN, so such a volume is written as null. The stone table above still
  // got it unfiltered.
  s["document_mass_volume_mm3"] = volume && std::isfinite(*volume) ? Json(*volume) : Json(nullptr);
  s["document_page"] = app.document_page;
  s["document_schedule"] =
      app.schedule_result ? stone_schedule_to_json(*app.schedule_result) : Json(nullptr);
  s["document_schedule_error"] = optional_text(app.schedule_error);
  s["document_view_count"] = app.viewport_count;
  s["document_view_errors"] = texture_paths_to_json(app.viewport_errors);
  Json ready = Json::array();
  // Tells whether a slot holds a texture, without saying whether that texture is up to date.
  for (const auto& texture : app.viewport_textures) ready.push_back(texture.has_value());
  s["document_view_ready"] = std::move(ready);
  s["document_views"] = view_keys(app.viewport_views);
  // Worked out from the missing current file, not read from what is on screen; a stale index
  // therefore gives true as well.
  s["drop_home_visible"] = current == nullptr;
  s["file_switch_results"] = Json(app.smoke_file_results);
  // This list is stored under its own type, MenuRectList, so stored_rects, which looks for a
  // RectList, cannot fetch it.
  s["floating_menu_rects"] = [&] {
    const auto list = memory.get<MenuRectList>(ui_ids::floating_menu_rects());
    return rects_to_json(list ? std::optional(list->rects) : std::nullopt);
  }();
  s["goz_mesh_mode"] = mesh_mode_text(app.settings.mesh_mode);
  s["gpu_state"] = app.gpu_state ? *app.gpu_state : Json(nullptr);
  // A constant, like the two preview "removed" keys further down; nothing in the app is looked at
  // for them.
  s["header_removed"] = true;
  Json loaded = Json::array();
  for (const auto& entry : app.files) loaded.push_back(path_text(entry.path));
  s["loaded_files"] = std::move(loaded);
  s["measurement_count"] = current ? Json(current->measure.measurements.size()) : Json(nullptr);
  s["material_directory"] =
      app.settings.material_directory ? path_text(*app.settings.material_directory) : nullptr;
  s["notice"] = optional_text(app.notice);
  s["pan"] = json_f32_pair(app.document_camera.pan[0], app.document_camera.pan[1]);
  s["preview_background"] = json_rgb(app.requested_background);
  s["preview_busy"] = app.preview_pending;
  s["preview_hint_removed"] = true;
  s["preview_name_removed"] = true;
  s["preview_renderer"] = text_pair_to_json(app.preview_renderer);
  s["preview_size"] = json_u32_pair(app.viewport_size[0], app.viewport_size[1]);
  s["progress_rect"] = optional_rect(app.progress_rect);

  Json quick_rects = Json::array();
  // Rectangles are gathered in this order, and the "order" list below repeats the same four names
  // by hand. Both must be changed together or the rectangles get the wrong labels.
  static constexpr std::array<std::string_view, 4> kQuickOrder{"text", "table", "background",
                                                               "measure"};
  for (auto name : kQuickOrder) {
    quick_rects.push_back(stored_rects(memory, adjustment_tools::ids::quick_colors(name)));
  }
  s["quick_colors"] =
      Json{{"order", text_list({"text", "table", "background", "measure"})},
           {"presets", color_presets_to_json(adjustment_tools::kAnnotationColors)},
           {"background_presets", color_presets_to_json(adjustment_tools::kBackgroundColors)},
           {"rects", std::move(quick_rects)}};
  s["recursive"] = app.recursive;
  s["render_error"] = optional_text(app.render_error);
  // Taken from the rendered camera, while pan and zoom come from document_camera. A difference
  // between the pairs shows that the two cameras are not in step.
  s["rendered_pan"] =
      json_f32_pair(app.rendered_document_camera.pan[0], app.rendered_document_camera.pan[1]);
  s["rendered_zoom"] = f32(app.rendered_document_camera.zoom);
  s["scope_object_count"] = app.scope_object_count ? Json(*app.scope_object_count) : Json(nullptr);
  // Null until the scope save has been tried, so a failed save can be told from one that never
  // ran.
  s["scope_save_committed"] = app.scope_save_result ? Json(*app.scope_save_result) : Json(nullptr);
  Json shortcuts = Json::object();
  for (const auto& [key, command] : kShortcutCommands) {
    // A command for which no key text is found keeps its entry with null, so the set of names does
    // not change with the user's bindings.
    shortcuts[std::string(key)] =
        optional_text(preview_hotkeys::command_key_text(app.hotkeys.file.bindings, command));
  }
  s["shortcuts"] = std::move(shortcuts);
  Json cameras = Json::array();
  for (const views::ViewCamera& camera : app.viewport_cameras) {
    // Of the orientation only its presence is given; pitch and yaw are written either way.
    cameras.push_back(Json{{"oriented", camera.orientation.has_value()},
                           {"pan", json_f32_pair(camera.pan[0], camera.pan[1])},
                           {"pitch", f32(camera.pitch)},
                           {"yaw", f32(camera.yaw)},
                           {"zoom", f32(camera.zoom)}});
  }
  s["slot_cameras"] = std::move(cameras);
  s["stone_sheet_draft"] = app.table_editor.user_changed;
  s["stl_mesh_mode"] = mesh_mode_text(app.settings.stl_mesh_mode);
  if (current && current->stone_scope) {
    // The scope belongs to the file entry and not to the app, so a selection made in another
    // document is not reported here.
    const auto& scope = *current->stone_scope;
    s["stone_scope"] =
        stone_scope_to_json(scope.view_projection, {scope.x0, scope.y0, scope.x1, scope.y1});
  } else {
    s["stone_scope"] = nullptr;
  }
  s["toolbar_rect"] = optional_rect(app.toolbar_rect);
  s["validation_kind"] = std::string(kValidationKind);
  s["view"] = app.document_view;
  s["view_switch_results"] = Json(app.smoke_view_results);
  s["viewport_rect"] = optional_rect(app.document_canvas_rect);
  s["zoom"] = f32(app.document_camera.zoom);
  return s;
}

// The caller passes the elapsed time, which is null when the export has no start time. The
// progress is likewise null when there is no activity to report.
Json export_progress_json(const ExporterApp& app, std::optional<double> elapsed_seconds) {
  return Json{
      {"actual_export", true},
      {"completed", app.export_results.size()},
      {"directory", app.export_run_folder ? path_text(*app.export_run_folder) : Json(nullptr)},
      {"elapsed_seconds", elapsed_seconds ? Json(*elapsed_seconds) : Json(nullptr)},
      {"progress",
       app.export_activity ? activity_snapshot_to_json(*app.export_activity) : Json(nullptr)},
      {"stage", app.status_text},
      {"total", app.export_total_tasks}};
}

Json export_result_json(const ExporterApp& app) {
  Json states = Json::array();
  for (const auto& entry : app.files) {
    // A file without an export state is still listed, with a null state, so the list matches
    // app.files in length and order.
    Json state = nullptr;
    if (entry.export_state) {
      const FileExportState& e = *entry.export_state;
      state = Json{{"completed", e.completed},
                   {"errors", json_text_list(e.errors)},
                   {"expected", e.expected},
                   {"stopped", e.stopped}};
    }
    states.push_back(Json{{"path", path_text(entry.path)}, {"state", std::move(state)}});
  }
  Json heights = Json::array();
  for (float height : app.smoke_progress_heights) heights.push_back(f32(height));
  return Json{
      {"captured", app.smoke_state_captured},
      {"export", app.export_report_path ? path_text(*app.export_report_path) : Json(nullptr)},
      {"file_export_states", std::move(states)},
      {"notice", optional_text(app.notice)},
      {"progress_heights", std::move(heights)},
      {"results", *file_results_to_json(app.export_results, PathText::Lossy)}};
}

}  // namespace smoke
}  // namespace ov::exporter
