/*
 * Drives the exporter through a scripted run and writes what it finds to files in the output
 * folder. run_smoke_frame tests its numbered steps in order on each call; a step fires once its
 * request is set and the preview and tools are at rest, then drops the request. Steps that change
 * the picture set smoke_frame back to 0, which holds up later steps until more than kSettleFrames
 * frames have been counted again. When all is quiet a screenshot is asked for, and capture writes
 * the picture, the state and, during an export, its progress. An export run ends with a result
 * file and a closed window.
 */
#include "kz-exporter/ui/shell/smoke_mode.hpp"

#include <algorithm>
#include <cmath>

#include "kz-exporter/ui/panels/bottom_bar.hpp"
#include "ov-schedule/document_table.hpp"
#include "kz-exporter/ui/annotations/measure_tool.hpp"
#include "kz-exporter/ui/shell/smoke_state.hpp"
#include "kz-exporter/ui/stones/stone_scope_box.hpp"
#include "ov-views/image_encoding.hpp"
#include "ov-io/temp_file.hpp"

namespace ov::exporter::smoke {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSubtractionPhase = "减体计算";
constexpr std::string_view kPlacedStoneTitle = "Centered Stone Title";
constexpr std::string_view kSmokeAnnotationText = "测试标注";
constexpr std::string_view kStonePreviewTitle = "石单预览";
constexpr views::Rgb kPlacedStoneColour{0xBE, 0x1E, 0x46};

bool has_argument(const ExporterApp& app, std::string_view name) {
  const auto& arguments = app.arguments();
  return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

// The preview has settled: enough frames since the last step, no preview wanted, in flight or
// awaited, no resize waiting.
bool settled(const ExporterApp& app) {
  return app.smoke_frame > kSettleFrames && !app.preview_pending && !app.preview_waiting &&
         !app.resize_pending;
}

bool tools_idle(const ExporterApp& app) {
  const ScopeTool& scope = app.tools.scope_tool;
  return !scope.selection_in_progress() && !scope.busy();
}

// Null when nothing is selected or the index is past the end of the list. The pointer goes into
// app.files, so it must not be kept across a change to that list.
FileEntry* current_entry(ExporterApp& app) {
  if (!app.selected_file || *app.selected_file >= app.files.size()) return nullptr;
  return &app.files[*app.selected_file];
}

std::optional<double> metal_volume(const ExporterApp& app) {
  if (!app.mass_estimate) return std::nullopt;
  return app.mass_estimate->volume_mm3;
}

// A failed write is ignored, so the script goes on and the file is simply absent or old.
void write_json(const fs::path& path, const Json& value) {
  (void)write_smoke_file(path, compact_json(value));
}

// The queued actions: every action but Fit in queue order, the zoom, then the Fit actions.
void start_actions(ExporterApp& app) {
  app.smoke_actions_started = true;
  // The queue is emptied before anything runs, so an action that queues another adds to
  // pending_actions and not to the list being walked.
  std::vector<PreviewAction> actions = std::move(app.pending_actions);
  app.pending_actions.clear();
  for (const auto& action : actions) {
    if (!std::holds_alternative<preview_action::Fit>(action)) app.run_preview_action(action);
  }
  if (app.smoke_zoom && app.selected_file) {
    const SmokeZoom& z = *app.smoke_zoom;
    // An earlier change time is kept. While one is set, the switches, the export start and the
    // screenshot all wait.
    if (app.document_camera.zoom_at(z.anchor_x, z.anchor_y, z.zoom) && !app.camera_changed_at) {
      app.camera_changed_at = app.now();
    }
  }
  // Fit has to see the view and zoom the other actions leave behind. A queue of Fit, SetView
  // therefore runs as SetView, zoom, Fit.
  for (const auto& action : actions) {
    if (std::holds_alternative<preview_action::Fit>(action)) app.run_preview_action(action);
  }
}

// A measurement across the preview area and a text annotation, on the current document.
void add_export_annotations(ExporterApp& app, FileEntry& entry) {
  const auto& bounds = *app.scene_bounds;
  const auto size = app.viewport_size;
  MeasureState& state = entry.measure;
  const float width = static_cast<float>(size[0]);
  const float height = static_cast<float>(size[1]);
  // Two points at the same height, in pixels of slot 0: a viewport of 1000 by 800 gives (350, 320)
  // and (650, 320).
  for (const float x : {0.35f * width, 0.65f * width}) {
    (void)measure_tool::free_point_on_work_plane(state, 0, app.viewport_views[0],
                                                 app.viewport_cameras[0], bounds, size,
                                                 {x, 0.4f * height}, entry.tool_values[1], height);
  }

  views::TextAnnotation text;
  text.text = std::string(kSmokeAnnotationText);
  text.view_index = app.viewport_views[0];
  text.x = 0.2f;
  text.y = 0.18f;
  text.size = 0.04f;
  // The entry's own alternate_hidden flag picks the list. place_stone_table and the scope save
  // choose in the same way, and the three must agree for the save to find what was placed.
  auto& list = entry.alternate_hidden ? entry.alternate_annotations : entry.original_annotations;
  list.push_back(std::move(text));
}

// The stone table of the current document as a table annotation titled for the placed-stone
// check.
void place_stone_table(ExporterApp& app, FileEntry& entry) {
  const schedule::StoneTable table =
      schedule::build_stone_schedule(entry.stone_sheet, *app.schedule_result, metal_volume(app));
  views::TextAnnotation annotation;
  annotation.view_index = app.viewport_views[0];
  annotation.x = 0.1f;
  annotation.y = 0.5f;
  annotation.size = 0.022f;
  views::AnnotationTable placed;
  placed.title = std::string(kPlacedStoneTitle);
  // Headers and rows are copied because the built table ends with this call while the annotation
  // stays in the document.
  placed.headers.assign(table.headers.begin(), table.headers.end());
  for (const auto& row : table.rows) placed.rows.emplace_back(row.begin(), row.end());
  if (has_argument(app, "--ui-smoke-stone-color")) placed.text_color = kPlacedStoneColour;
  annotation.table = std::move(placed);
  auto& list = entry.alternate_hidden ? entry.alternate_annotations : entry.original_annotations;
  list.push_back(std::move(annotation));
}

// The scope rectangle step: the stone sheet shown, a selection armed and, when it took, the
// rectangle (fractions of the slot) applied over the slot's camera.
void select_scope(ExporterApp& app, const std::array<float, 4>& rect) {
  if (has_argument(app, "--ui-smoke-scope-placed")) {
    // Opens the first annotation that carries a table, so the selection works on a placed table
    // instead of the stone sheet. With no such annotation the stone sheet is shown below as usual.
    if (FileEntry* entry = current_entry(app)) {
      const auto& list = entry->active_annotations();
      const auto table = std::find_if(list.begin(), list.end(),
                                      [](const views::TextAnnotation& a) { return a.table; });
      if (table != list.end()) {
        app.table_editor.open_annotation(document_sheet_id(entry->path),
                                         static_cast<std::size_t>(table - list.begin()), list);
      }
    }
  }
  if (!app.table_editor.table_tool_on) app.show_stone_sheet();
  app.begin_scope_selection(true);
  // Arming can fail, and without bounds no camera can be made; either way the step ends with no
  // rectangle applied.
  if (!app.tools.scope_tool.running() || !app.scene_bounds) return;
  // There are four slots, so a requested slot of 7 becomes 3 and the array reads below stay in
  // range.
  const std::size_t slot = std::min<std::uint64_t>(app.smoke_scope_slot, 3);
  // An empty viewport still gives a size of 2 by 2, which keeps zero out of the camera's aspect
  // and the rectangle.
  const std::uint32_t width = std::max<std::uint32_t>(app.viewport_size[0], 2);
  const std::uint32_t height = std::max<std::uint32_t>(app.viewport_size[1], 2);
  const auto camera = stone_scope::render_camera_for_slot(
      app.viewport_views[slot], app.viewport_cameras[slot], *app.scene_bounds, {width, height});
  if (!camera) return;
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  views::SelectionScope scope;
  scope.view_projection = camera->camera.view_projection().m;
  // The rectangle comes as left, top, width and height, the scope wants two corners in pixels. On
  // 800 by 600, {0.25, 0.1, 0.5, 0.3} gives (200, 60) to (600, 240).
  scope.x0 = rect[0] * w;
  scope.y0 = rect[1] * h;
  scope.x1 = (rect[0] + rect[2]) * w;
  scope.y1 = (rect[1] + rect[3]) * h;
  app.apply_scope_selection(scope);
}

// Whether the window may be captured now: always without an export; with one, once it has
// run long enough to show its progress.
bool export_ready(const ExporterApp& app) {
  if (!app.smoke_export) return true;
  // Also false once export_events is gone, so an export that has ended no longer becomes ready for
  // a capture.
  if (!app.export_events || !app.export_started_at) return false;
  const double seconds = std::chrono::duration<double>(app.now() - *app.export_started_at).count();
  const ExportSettings& s = app.settings;
  // A native mesh in either format is enough for the short wait of one second. Other exports must
  // have run for 15 seconds and be in the subtraction phase at that moment, so a frame at 20
  // seconds in another phase is still not ready.
  const bool quick = (s.has(ExportFormat::Stl) && s.stl_mesh_mode == MeshMode::Native) ||
                     (s.has(ExportFormat::GoZ) && s.mesh_mode == MeshMode::Native);
  if (quick) return seconds >= 1.0;
  return seconds >= 15.0 && app.export_activity && app.export_activity->phase == kSubtractionPhase;
}

// Leaves either the error file or the ok file, depending on render_error, next to the state file.
// The folder is made first since the writes need it; a failure there shows up only as missing
// files.
void capture(ExporterApp& app, UiContext& ui, FrameOutput& output, bool screenshot) {
  const fs::path& folder = app.settings.output;
  std::error_code error;
  fs::create_directories(folder, error);
  if (screenshot && ui.screenshot) {
    (void)write_screenshot_png(folder / kScreenshotFileName, *ui.screenshot);
  }
  if (app.render_error) {
    (void)write_smoke_file(folder / kErrorFileName, *app.render_error);
  } else {
    (void)write_smoke_file(folder / kOkFileName, kOkText);
  }
  write_json(folder / kStateFileName, preview_state_json(app, ui.memory, ui.popup_open));
  // Blocks a second capture from the same screenshot. A state-only run does not test this flag and
  // rewrites the files on each ready frame.
  app.smoke_state_captured = true;
  // Without an export the capture is the end of the run, unless only the state is wanted, when the
  // window stays open. With an export the window must live on until the result is written in step
  // 18.
  if (!app.smoke_export) {
    if (!app.smoke_state_only) output.close_window = true;
    return;
  }
  std::optional<double> elapsed;
  if (app.export_started_at) {
    elapsed = std::chrono::duration<double>(app.now() - *app.export_started_at).count();
  }
  write_json(folder / kProgressFileName, export_progress_json(app, elapsed));
}

}  // namespace

// The bytes go to a temporary file beside the target and reach the path at the commit, so a failed
// write returns false with the target as it was.
bool write_smoke_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // No write-target lock: its lock file would be left beside the results.
  auto temp = io::create_temp_sibling(path);
  if (!temp || !temp->write(bytes)) return false;
  return std::move(*temp).commit(path).has_value();
}

bool write_smoke_file(const fs::path& path, std::string_view text) {
  return write_smoke_file(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool write_screenshot_png(const fs::path& path, const Screenshot& screenshot) {
  // Widened to 64 bits before multiplying, so a large picture cannot wrap the count and slip past
  // the size test.
  const std::uint64_t pixels = std::uint64_t{screenshot.width} * screenshot.height;
  if (screenshot.rgba.size() != pixels * 4) return false;
  // The encoder takes blue, green, red triples.
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(pixels) * 3);
  // Swaps red and blue and drops alpha: the bytes 10, 20, 30, 255 become 30, 20, 10.
  for (std::size_t i = 0; i < pixels; ++i) {
    bgr[3 * i] = screenshot.rgba[4 * i + 2];
    bgr[3 * i + 1] = screenshot.rgba[4 * i + 1];
    bgr[3 * i + 2] = screenshot.rgba[4 * i];
  }
  const auto png = views::encode_png(screenshot.width, screenshot.height, bgr);
  return png && write_smoke_file(path, *png);
}

// Meant to be called once per frame. The order of the steps matters: a step that resets
// smoke_frame also stops the later ones that need a settled preview in this same call, so each
// change gets drawn before the next one builds on it.
void run_smoke_frame(ExporterApp& app, UiContext& ui, FrameOutput& output) {
  if (!app.smoke) return;
  // The adjustment tools tab the command line asked for, once the window has its memory.
  if (app.smoke_adjustment_tab) {
    bottom_bar::store_tab(ui.memory, app.smoke_adjustment_tab);
    app.smoke_adjustment_tab.reset();
  }

  // 1. Progress sample.
  if (app.progress_rect) {
    const float height = (*app.progress_rect)[3] - (*app.progress_rect)[1];
    const float rounded = std::round(height * 100.0f) / 100.0f;
    // A height is stored only when it differs from the last one at two decimals, so 18.001,
    // 18.002, 20, 18 is kept as 18, 20, 18. The list shows changes over time, not distinct values.
    if (app.smoke_progress_heights.empty() || app.smoke_progress_heights.back() != rounded) {
      app.smoke_progress_heights.push_back(rounded);
    }
  }
  // 2. Keep the script running while no input arrives.
  ui.request_repaint(std::chrono::milliseconds(80));
  // The shorter delay wins: a wish for 500 ms becomes 80, one for 16 ms stays.
  if (!output.repaint_after || *output.repaint_after > std::chrono::milliseconds(80)) {
    output.repaint_after = std::chrono::milliseconds(80);
  }

  // 3. Start.
  if (!app.smoke_actions_started && app.smoke_frame > kSettleFrames && !app.preview_pending &&
      !app.resize_pending) {
    start_actions(app);
  }
  // Reads the app anew at each call, so a file switch that leaves a preview pending holds the view
  // switch back to a later frame.
  const auto switch_ready = [&] {
    return app.smoke_actions_started && !app.preview_pending && !app.resize_pending &&
           !app.camera_changed_at;
  };
  // 4. File switch.
  if (switch_ready() && !app.smoke_file_steps.empty()) {
    // The record is taken before the switch and so describes the file being left. Steps 1, 2 from
    // file 0 record files 0 and 1; file 2 appears only in the captured state.
    app.smoke_file_results.push_back(
        switch_record(app, "file", app.selected_file ? Json(*app.selected_file) : Json(nullptr)));
    const std::uint64_t index = app.smoke_file_steps.front();
    app.smoke_file_steps.erase(app.smoke_file_steps.begin());
    // An index past the end is dropped, but its record and its step are already used up, so the
    // script cannot stall on it.
    if (index < app.files.size()) app.select_file(static_cast<std::size_t>(index));
  }
  // 5. View switch.
  if (switch_ready() && !app.smoke_view_steps.empty()) {
    // As with files, this records the view being left, before SetView changes it.
    app.smoke_view_results.push_back(switch_record(app, "view", Json(app.document_view)));
    const std::uint64_t view = app.smoke_view_steps.front();
    app.smoke_view_steps.erase(app.smoke_view_steps.begin());
    app.run_preview_action(preview_action::SetView{view});
  }

  // 6. Export start.
  if (app.smoke_export && !app.smoke_scope_rect && tools_idle(app) && !app.preview_waiting &&
      !app.smoke_export_started && app.smoke_frame > kSettleFrames && !app.preview_pending &&
      !app.resize_pending && !app.camera_changed_at) {
    FileEntry* entry = current_entry(app);
    // Annotations must be in the entry before start_export is called below for them to be part of
    // the exported document.
    if (app.smoke_annotations && entry && app.scene_bounds) {
      add_export_annotations(app, *entry);
      if (has_argument(app, "--ui-smoke-placed-stone") && app.schedule_result) {
        place_stone_table(app, *entry);
      }
    }
    // Set whatever start_export does, so the export is tried once; step 18 takes over from here.
    app.smoke_export_started = true;
    std::vector<fs::path> paths;
    for (const FileEntry& file : app.files) {
      if (file.export_checked) paths.push_back(file.path);
    }
    app.start_export(std::move(paths));
  }

  // 7. Capture readiness.
  bool ready = export_ready(app);

  // 8. Stone names in English.
  if (app.smoke_stone_english && !app.preview_pending && app.schedule_result) {
    if (FileEntry* entry = current_entry(app)) {
      entry->stone_sheet.english = true;
      // An edit still open is thrown away here, while the all-assemblies step saves it. The
      // request is dropped even without a current file, unlike in the next step.
      entry->stone_sheet.pending_edit.reset();
    }
    app.smoke_stone_english = false;
  }
  // 9. All assemblies.
  if (app.smoke_all_assemblies && !app.preview_pending && app.schedule_result) {
    if (FileEntry* entry = current_entry(app)) {
      schedule::StoneSheetState& sheet = entry->stone_sheet;
      if (sheet.pending_edit) {
        // The edit is moved out of the sheet before it is stored, so it cannot be applied twice.
        // It replaces an earlier saved edit of the same row and column.
        const schedule::SavedCellEdit edit = *std::exchange(sheet.pending_edit, std::nullopt);
        sheet.saved_edits.insert_or_assign({edit.row_key, edit.column}, edit.text);
      }
      sheet.mode = schedule::StoneSheetMode::All;
      app.smoke_all_assemblies = false;
    }
  }
  // 10. Table editor.
  if (app.smoke_table_editor && settled(app) && app.schedule_result) {
    if (FileEntry* entry = current_entry(app)) {
      const schedule::StoneTable table =
          schedule::build_stone_schedule(entry->stone_sheet, *app.schedule_result, metal_volume(app));
      app.table_editor.open_stone_sheet(document_sheet_id(entry->path),
                                        std::string(kStonePreviewTitle), table,
                                        entry->stone_sheet.english);
      app.smoke_table_editor = false;
      app.smoke_frame = 0;
    }
  }
  // 11. Text editor.
  if (app.smoke_text_editor && settled(app) && current_entry(app)) {
    DocumentTableEditor& editor = app.table_editor;
    // A toggle: an open text window is closed by this step. The table window and any placement
    // under way are switched off so that they do not compete with it.
    editor.text_modal_open = !editor.text_modal_open;
    editor.text_tool_on = editor.text_modal_open;
    editor.table_window_open = false;
    editor.awaiting_placement = false;
    app.tools.placement_in_progress = false;
    app.smoke_text_editor = false;
    app.smoke_frame = 0;
  }
  // 12. Placed stone table.
  if (!app.smoke_export && has_argument(app, "--ui-smoke-placed-stone") && settled(app) &&
      !app.smoke_scope_rect && tools_idle(app) && app.schedule_result) {
    FileEntry* entry = current_entry(app);
    // The empty list does the work of a done flag: once the table is in the active list, the step
    // no longer fires. It also means that a document with annotations of its own gets no table.
    if (entry && entry->active_annotations().empty()) {
      place_stone_table(app, *entry);
      app.smoke_frame = 0;
    }
  }
  // 13. Stone sheet window.
  if (app.smoke_schedule_window && settled(app) && current_entry(app)) {
    app.show_stone_sheet();
    app.smoke_schedule_window = false;
    app.smoke_frame = 0;
  }
  // 14. Scope rectangle.
  if (app.smoke_scope_rect && settled(app) && app.scene_bounds) {
    // The request is cleared before it is used, so a selection that does not take is not tried
    // again, and the steps waiting for the rectangle to be gone can go on.
    const auto rect = *std::exchange(app.smoke_scope_rect, std::nullopt);
    select_scope(app, rect);
    app.smoke_frame = 0;
  }
  // 15. Scope save.
  if (app.smoke_scope_save && !app.scope_save_result && !app.smoke_scope_rect && tools_idle(app) &&
      !app.preview_pending && !app.preview_waiting && app.smoke_frame > kSettleFrames) {
    if (FileEntry* entry = current_entry(app)) {
      auto& list =
          entry->alternate_hidden ? entry->alternate_annotations : entry->original_annotations;
      // Any result, good or bad, ends this step, because it runs only while scope_save_result is
      // unset.
      app.scope_save_result =
          app.table_editor.save_annotation(document_sheet_id(entry->path), list);
      app.smoke_frame = 0;
      // The current frame was drawn before the save, so the capture has to wait for a later one.
      ready = false;
    }
  }

  // 16. Screenshot.
  const bool quiet = app.smoke_frame > kSettleFrames && tools_idle(app) && !app.preview_pending &&
                     !app.preview_waiting && !app.resize_pending && !app.camera_changed_at &&
                     app.smoke_actions_started && app.smoke_file_steps.empty() &&
                     app.smoke_view_steps.empty();
  if (!quiet) ready = false;
  // One request per run. The picture is picked up from ui.screenshot in step 17, in whichever
  // frame it arrives, without asking again whether the app is ready.
  if (quiet && ready && !app.smoke_screenshot_requested && !app.smoke_state_only) {
    app.smoke_screenshot_requested = true;
    ui.screenshot_requested = true;
  }

  // 17. Capture.
  const bool screenshot_arrived =
      app.smoke_screenshot_requested && ui.screenshot.has_value() && !app.smoke_state_captured;
  if (screenshot_arrived || (ready && app.smoke_state_only)) {
    capture(app, ui, output, screenshot_arrived);
  }

  // 18. Export result.
  if (app.smoke_export && app.smoke_export_started && !app.export_events) {
    // An export that ended before any capture finds no output folder yet.
    std::error_code error;
    fs::create_directories(app.settings.output, error);
    write_json(app.settings.output / kExportResultFileName, export_result_json(app));
    output.close_window = true;
  }
}

}  // namespace ov::exporter::smoke
