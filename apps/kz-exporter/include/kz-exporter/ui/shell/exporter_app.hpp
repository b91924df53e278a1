// The desktop window's application object: everything the window shows and edits (the export
// settings, the loaded documents with their per-document view state, preview cameras and image
// state, the channels to the background threads, hotkeys and notices) and the per-frame update
// that drives it. It draws nothing itself: the window shell hands it each frame's input as a
// FrameInput and carries out the FrameOutput, so every decision here runs without a screen.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ov-export/job/export_settings.hpp"
#include "ov-export/batch/export_thread.hpp"
#include "ov-export/job/progress_event.hpp"
#include "kz-exporter/ui/annotations/measure_tool.hpp"
#include "kz-exporter/ui/preview/preview_action.hpp"
#include "kz-exporter/ui/shell/preview_hotkeys.hpp"
#include "kz-exporter/ui/preview/preview_request.hpp"
#include "kz-exporter/ui/shell/smoke_switches.hpp"
#include "kz-exporter/ui/annotations/snap_tool.hpp"
#include "kz-exporter/ui/stones/stone_scope.hpp"
#include "ov-schedule/stone_table.hpp"
#include "kz-exporter/ui/annotations/table_editor.hpp"
#include "ov-views/annotation.hpp"
#include "ov-session/session.hpp"
#include "ov-core/channel.hpp"

namespace ov::exporter {

using AppClock = std::chrono::steady_clock;

inline constexpr std::string_view kReadyStatus = "就绪";
inline constexpr std::string_view kDropRefusedNotice = "请拖入 .jcd 或 .ov 模型文件";
inline constexpr std::string_view kToolBusyNotice = "请先结束框选、测量或文字编辑";
inline constexpr std::string_view kCancelAndExitStatus = "正在取消并退出…";
inline constexpr std::string_view kNoDataFolderNotice =
    "找不到本用户的应用数据文件夹（LOCALAPPDATA、XDG_DATA_HOME 与 HOME 均未设置），设置与快捷键"
    "不读取也不保存";
// Camera changes are sent once they have settled for this long.
inline constexpr auto kCameraSettle = std::chrono::milliseconds(30);
// How often the memory budget is looked at while a preview waits for memory.
inline constexpr auto kMemoryPoll = std::chrono::milliseconds(1000);
// A new preview area size is used once it has stayed unchanged for this long.
inline constexpr auto kResizeSettle = std::chrono::milliseconds(300);

// The open-file dialog's one message: the chosen paths (none when the user cancelled), or a
// failure text.
using DialogChoice = std::optional<std::vector<std::filesystem::path>>;
using DialogMessage = std::variant<DialogChoice, std::string>;

inline constexpr std::string_view kPreparingExportStatus = "准备导出";
inline constexpr std::string_view kExportDoneStatus = "批量导出完成";
inline constexpr std::string_view kExportCancelledStatus = "已取消，已完成文件已保留";
inline constexpr std::string_view kExportUnfinishedStatus = "任务未完成";
inline constexpr std::string_view kChooseFormatNotice = "请选择导出格式";
inline constexpr std::string_view kExportThreadEndedNotice =
    "导出工作线程已结束，请查看结果目录与报告";
inline constexpr std::string_view kDialogClosedNotice = "选择窗口已关闭";
inline constexpr std::string_view kNoModelChosenNotice = "所选位置没有 OV / JCD 模型";
inline constexpr std::string_view kPreviewThreadEnded = "预览线程已结束，请重新打开程序";

// A GUI texture handle of the window shell.
using TextureId = std::uint64_t;

// The progress of one document in a window export.
struct FileExportState {
  std::vector<std::string> errors;  // one line per result that did not succeed
  std::uint64_t expected = 0;       // results expected for this document
  std::uint64_t completed = 0;      // results received
  bool stopped = false;             // the job ended before all expected results came
};

// The per-document view state kept in a FileEntry while another document is current.
struct FileEntry {
  std::filesystem::path path;
  std::uint64_t colour_tab_state = 2;
  // Per-document values of the annotation tools; the second is the measurement label's font
  // size in pixels.
  std::array<float, 2> tool_values{0.0f, 14.0f};
  std::vector<views::TextAnnotation> original_annotations;
  std::vector<views::TextAnnotation> alternate_annotations;
  std::optional<std::string> stone_scope_source;
  std::optional<views::SelectionScope> stone_scope;
  views::ViewCamera document_camera;
  std::uint64_t document_view = 6;
  bool alternate_hidden = false;
  bool export_checked = true;
  bool document_camera_color = true;
  bool document_page_color = false;
  std::array<std::uint8_t, 3> background{};
  MeasureState measure;  // pending point, measurements and their colour
  schedule::StoneSheetState stone_sheet;
  std::optional<FileExportState> export_state;

  // The annotation list the document shows now.
  const std::vector<views::TextAnnotation>& active_annotations() const {
    return alternate_hidden ? alternate_annotations : original_annotations;
  }
};

// The last viewport image's record: what it shows, as the stale mask compares it.
struct ViewportResult {
  std::uint64_t view = 0;
  views::ViewCamera camera;
  std::array<std::uint32_t, 2> size{};
  bool color = false;
};

// The states of the measuring and scope tools that the window asks about: each is idle by
// default. The text and table tools keep theirs in the table editor.
struct ToolStates {
  bool placement_in_progress = false;
  bool measurement_busy = false;
  ScopeTool scope_tool;
  bool any_busy(const DocumentTableEditor& editor) const {
    return editor.text_modal_open || editor.table_window_open || editor.awaiting_placement ||
           placement_in_progress || measurement_busy || scope_tool.selection_in_progress() ||
           editor.table_tool_on;
  }
};

// What the outside world gives the application object: the environment, the clock and the
// starters of its threads. Tests replace each with a fake.
struct AppContext {
  session::EnvironmentLookup environment = std::getenv;
  std::function<AppClock::time_point()> clock = AppClock::now;
  std::function<std::uint64_t()> cpu_worker_limit;  // default: the resource coordinator's
  // Called on every frame with input; the resource coordinator keeps the latest input time and
  // marks the process interactive at most every 250 ms.
  std::function<void()> note_user_input;
  std::filesystem::path executable_folder;
  // Starts the preview worker on a thread of its own (default: preview_worker_loop).
  std::function<void(PreviewWorkerEnds)> start_preview_worker;
  // Starts the open-file dialog on a thread of its own (default: zenity).
  std::function<void(core::Sender<DialogMessage>, std::optional<std::filesystem::path>)>
      start_open_dialog;
  // Starts the export job's thread, which owns the job (default: a detached thread running
  // export_thread_main).
  std::function<void(ExportJob)> start_export_thread;
  // Asks the window for a redraw; may be called from any thread (default: nothing).
  std::function<void()> request_redraw;
  // Registers RGBA pixels of the given size as a GUI texture named `name` (linear filtering,
  // clamped edges, no mipmaps) and releases one (defaults: handles counted, nothing drawn).
  std::function<TextureId(std::string_view name, std::array<std::uint32_t, 2> size,
                          std::vector<std::uint8_t> pixels)>
      register_texture;
  std::function<void(TextureId)> release_texture;
  // What the memory budget the preview's reads are charged to leaves free now (default: the
  // resource coordinator's, or the smoke test's scripted one).
  std::function<std::uint64_t()> free_memory_budget;
};

// One frame's input as the window shell collected it.
struct FrameInput {
  bool has_input_events = false;
  std::vector<std::filesystem::path> dropped;
  std::vector<preview_hotkeys::KeyEvent> keys;
  std::uint64_t frame_number = 0;
  bool window_focused = true;
  bool text_field_focused = false;
  bool popup_open = false;
  bool close_requested = false;
  bool tab_down = false;
  std::optional<std::array<float, 2>> pointer;
  // The preview area's pixel size as laid out this frame (0 by 0 when not drawn).
  std::array<std::uint32_t, 2> preview_area{};
};

// What the window shell must do after the frame.
struct FrameOutput {
  bool cancel_close = false;  // keep the window open despite its close request
  bool close_window = false;  // close the window now
  bool capture_tab = false;   // clear focus and take the frame's Tab keys away from widgets
  bool repaint_now = false;
  std::optional<std::chrono::milliseconds> repaint_after;
};

// The smoke-test fields (SmokeFields) are members of the object itself.
class ScriptedMemory;

class ExporterApp : public SmokeFields {
 public:
  ExporterApp(AppContext context, std::vector<std::string> arguments);
  ~ExporterApp();
  ExporterApp(const ExporterApp&) = delete;
  ExporterApp& operator=(const ExporterApp&) = delete;

  // Adds documents (canonical paths, duplicates dropped); the first new one becomes current
  // when none is.
  void add_files(std::vector<std::filesystem::path> paths);
  // Makes `index` current, saving the old document's view state and restoring the new one's.
  void select_file(std::size_t index);
  void reset_preview_state();
  // Releases the four viewport images and leaves the slots empty (new materials make them stale).
  void drop_viewport_images();
  // Starts the open-file dialog unless one is open.
  void open_files_dialog();
  // A new number of viewport slots: the images of the slots it drops are released and a preview
  // requested; the same number changes nothing.
  void set_viewport_count(std::uint64_t count);
  // Sends one preview request for the current document (nothing without one).
  void request_preview();
  void run_preview_action(const PreviewAction& action,
                          std::optional<std::array<float, 2>> pointer = std::nullopt);
  void zoom_document_view(std::array<float, 2> point, float factor);
  // Takes the dialog's answer, the preview results and the export job's messages, waiting for
  // none of them.
  void poll_background_results();
  // Saves the current document's six view-state values into its entry.
  void store_document_view_state();
  // Starts one export job of `paths` on a thread of its own with frozen copies of the settings
  // and of every loaded document's view state; ignored while a job runs or without paths.
  void start_export(std::vector<std::filesystem::path> paths);
  // Opens the current document's stone sheet in the table editor.
  void show_stone_sheet();
  // Arms (true) a scope selection of the current document, or clears its scope (false) and asks
  // for the whole model's statistics; refused with a message in the table editor. Arming is
  // refused while the stone sheet holds an unsaved change; clearing goes on and keeps that
  // draft, the statistics then not loaded over it.
  void begin_scope_selection(bool arm);
  // Applies a released rectangle: the scoped statistics are requested when the preview it was
  // drawn on still matches the source file, else the selection is disarmed and the preview
  // refreshed.
  void apply_scope_selection(const views::SelectionScope& scope);
  // Ends the scope selection (armed, dragged or awaiting statistics); asks for a preview when
  // statistics were awaited, and goes back to the stone sheet tool.
  void cancel_scope_selection();
  // Takes the result of the scope request: the first error text of the statistics or preview
  // ends the selection with a notice; else the document keeps the scope the statistics were
  // computed for (none after a clear) and the editor shows their table.
  void finish_scope_request();
  // One frame of the window.
  FrameOutput update(const FrameInput& input);
  // The preview area's pixel size as laid out now: a change cancels the preview in flight and
  // shows loading; a size that has stayed for the settle time is requested.
  void note_preview_area(std::array<std::uint32_t, 2> area, AppClock::time_point now);
  AppClock::time_point now() const { return context_.clock(); }
  // The command line the window was started with (program path not included).
  const std::vector<std::string>& arguments() const { return arguments_; }

  // Settings and documents.
  ExportSettings settings;
  std::vector<FileEntry> files;
  std::optional<std::size_t> selected_file;
  std::optional<std::size_t> scroll_to_file;
  std::string status_text{kReadyStatus};
  std::optional<std::string> notice;
  // The material path setting's file (none without a user data folder) and the material path
  // tab's message.
  std::optional<std::filesystem::path> material_setting_file;
  std::optional<std::string> material_path_error;
  std::vector<std::filesystem::path> pending_drops;
  std::vector<PreviewAction> pending_actions;
  ToolStates tools;
  // The notice the adjustment tools show in red.
  std::optional<std::string> adjustment_message;
  // A scope command chosen in the tools this frame (true: draw a box, false: the whole view),
  // handed to begin_scope_selection at the end of the layout frame.
  std::optional<bool> pending_scope_action;

  // Preview state.
  bool document_page = true;
  views::ViewCamera document_camera;
  views::ViewCamera rendered_document_camera;
  std::uint64_t document_view = 6;
  std::uint64_t viewport_count = 1;
  std::array<std::uint64_t, 4> viewport_views{0, 3, 4, 6};
  std::array<std::uint64_t, 4> rendered_viewport_views{0, 3, 4, 6};
  std::array<views::ViewCamera, 4> viewport_cameras;
  std::array<views::ViewCamera, 4> rendered_viewport_cameras;
  std::array<std::array<float, 4>, 4> viewport_rects{};  // left, top, right, bottom
  bool viewport_rects_valid = false;
  std::array<std::uint32_t, 2> viewport_size{};
  std::array<std::uint32_t, 2> rendered_viewport_size{};
  std::optional<TextureId> document_texture;
  std::array<std::optional<TextureId>, 4> viewport_textures{};
  std::array<std::optional<ViewportResult>, 4> viewport_results;
  std::array<std::optional<std::string>, 4> viewport_errors;
  std::optional<std::string> preview_error;
  std::optional<std::string> render_error;
  bool alternate_hidden = false;
  bool document_camera_color = true;
  bool document_page_color = false;
  bool rendered_page_color = false;
  std::array<std::uint8_t, 3> requested_background{};
  std::array<std::uint8_t, 3> rendered_background{};
  std::optional<AppClock::time_point> camera_changed_at;
  bool preview_pending = false;
  bool preview_waiting = false;
  bool preview_refit = false;
  PreviewGeneration preview_generation;
  std::optional<session::ProgressHandle> preview_progress;
  std::optional<core::CancelFlag> preview_cancel;
  bool has_snap_capture = false;
  // Per slot: the snap index of its last preview with what it was prepared for.
  std::array<std::optional<SnapCache>, 4> snap_caches;
  // The measuring tool's notice (none when it has nothing to say).
  std::optional<std::string> snap_message;
  std::optional<std::array<float, 6>> scene_bounds;
  std::optional<std::array<std::string, 2>> preview_renderer;
  std::optional<Json> gpu_state;
  std::optional<schedule::StoneSchedule> schedule_result;
  std::optional<std::string> schedule_error;
  std::optional<raster::MetalMassEstimate> mass_estimate;
  std::optional<std::string> mass_error;
  std::optional<std::uint64_t> scope_object_count;
  // Statistics (schedule and metal) asked for with a preview and not yet delivered.
  bool statistics_in_flight = false;
  bool statistics_pending = false;
  std::optional<std::string> preview_source_sha256;
  // The document canvas as laid out in the last frame (left, top, right, bottom).
  std::optional<std::array<float, 4>> document_canvas_rect;
  bool document_show_schedule = true;  // the document canvas shows the stone table
  DocumentTableEditor table_editor;

  // Channels, threads and shared flags.
  core::Sender<PreviewRequest> preview_requests;
  core::Receiver<PreviewResult> preview_results;
  std::optional<core::Receiver<DialogMessage>> dialog_results;
  std::optional<core::Receiver<ExportMessage>> export_events;
  core::CancelFlag export_cancel;
  std::vector<FileResult> export_results;
  std::optional<std::filesystem::path> export_report_path;
  std::optional<std::filesystem::path> export_run_folder;
  std::optional<ActivitySnapshot> export_activity;
  std::optional<AppClock::time_point> export_started_at;
  std::uint64_t export_total_tasks = 0;
  bool exit_after_export = false;

  // The view strip's pictures: the light set, then the dark one.
  std::array<std::array<TextureId, 8>, 2> view_icons{};

  // Hotkeys.
  preview_hotkeys::LoadedHotkeys hotkeys;

  std::uint32_t smoke_frame = 0;
  bool recursive = true;

  // A preview refused for want of memory: what the budget left free when it was refused. While
  // it is set the budget is looked at once a second, and the preview asked again (with its
  // statistics) as soon as more is free.
  std::optional<std::uint64_t> memory_retry_free;
  AppClock::time_point memory_checked_at{};

  // The preview area size waiting to settle, and since when.
  std::optional<std::array<std::uint32_t, 2>> resize_pending;
  AppClock::time_point resize_since{};

 private:
  void take_dropped_files(const FrameInput& input);
  void cancel_preview_in_flight();
  void release_texture(std::optional<TextureId>& texture);
  void poll_dialog();
  void poll_preview_results();
  void apply_preview_outcome(PreviewResult& result);
  void poll_export_events();
  // The documents by path text, built once per frame for the results of a burst of messages.
  using FileIndex = std::optional<std::unordered_map<std::string, std::size_t>>;
  void apply_export_message(ExportMessage& message, bool& ended, FileIndex& index);
  FileEntry* result_entry(const std::filesystem::path& source, FileIndex& index);
  FileImageSettings file_image_settings(const FileEntry& entry) const;
  void stamp_camera_change();
  FileEntry new_entry(std::filesystem::path path) const;

  AppContext context_;
  std::vector<std::string> arguments_;
  std::optional<std::uint64_t> last_hotkey_frame_;
  // The smoke test's scripted machine memory ("--ui-smoke-memory-file"); it outlives the
  // preview worker, whose documents hold charges against it.
  std::unique_ptr<ScriptedMemory> scripted_memory_;
  // The default preview worker's thread, joined when the application ends.
  std::optional<std::jthread> preview_thread_;
};

// The paths of the command line that name documents: arguments that do not begin with "--"
// whose extension is ov or jcd (any case); with `drop_mode` also every argument that names an
// existing regular file.
std::vector<std::filesystem::path> startup_model_paths(const std::vector<std::string>& arguments,
                                                       bool drop_mode);

// The pieces of a comma-separated value that are unsigned decimal numbers ("+" allowed), in
// order; other pieces are skipped.
std::vector<std::uint64_t> parse_index_list(std::string_view value);
// As parse_index_list, keeping only preview view indices (below 7).
std::vector<std::uint64_t> parse_view_list(std::string_view value);
// The value of an option: the argument after the first one equal to `name`; none when that is
// the last argument or the option is absent.
std::optional<std::string_view> option_value(const std::vector<std::string>& arguments,
                                             std::string_view name);

// Keeps the paths of model files among dropped paths: extension ov or jcd (any ASCII case; a
// name that starts with its only dot has none), readable metadata, a regular file and not a
// link; canonical where possible; each path once.
std::vector<std::filesystem::path> model_files_among(
    const std::vector<std::filesystem::path>& paths);

// The screen rectangle (left, top, right, bottom) of floating menu `menu` (0..2) above the
// bottom bar in the area (left, top, right, bottom), anchored at the button's left edge.
std::array<float, 4> floating_menu_rect(std::size_t menu, std::array<float, 4> area,
                                        float anchor_left);

}  // namespace ov::exporter
