/*
 * Holds the window's logic from start to shutdown. The constructor fills in context callbacks that
 * came empty, opens the preview channels, starts the worker and takes the first files; update then
 * moves everything on once per frame. Actions from hotkeys and pending_actions go through
 * run_preview_action, and many end in request_preview, which cancels the request in flight, raises
 * the shared generation and sends a snapshot to the worker. The selected document's view lives in
 * working fields, and store_document_view_state must copy it to its FileEntry before another file
 * is selected or an export reads the entries.
 */
#include "kz-exporter/ui/shell/exporter_app.hpp"

#include <algorithm>
#include <thread>

#include "kz-exporter/shell/batch_cli.hpp"
#include "kz-exporter/ui/annotations/material_path.hpp"
#include "kz-exporter/ui/shell/open_files_dialog.hpp"
#include "kz-exporter/ui/preview/preview_worker.hpp"
#include "kz-exporter/ui/shell/scripted_memory.hpp"
#include "kz-exporter/ui/panels/view_icons.hpp"
#include "ov-raster/cpu_image_pool.hpp"
#include "ov-resources/coordinator.hpp"

namespace ov::exporter {
namespace fs = std::filesystem;
namespace pa = preview_action;

namespace {

bool model_extension(const fs::path& path) { return is_model_file_name(path.filename().string()); }

// A path that cannot be resolved, such as one that does not exist, is kept as given instead of
// being lost.
fs::path canonical_or_given(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  return error ? path : canonical;
}

}  // namespace

// Without drop_mode the file name alone decides, and nothing is looked up on disk. In drop mode an
// existing path of another type is let through as well, because take_dropped_files filters the
// list later and can then tell the user that it was refused.
std::vector<fs::path> startup_model_paths(const std::vector<std::string>& arguments,
                                          bool drop_mode) {
  std::vector<fs::path> paths;
  for (const auto& argument : arguments) {
    if (argument.starts_with("--")) continue;
    const fs::path path(argument);
    bool take = model_extension(path);
    if (!take && drop_mode) {
      // A link to a file counts as that file.
      std::error_code error;
      const auto status = fs::status(path, error);
      take = !error && fs::exists(status) && !fs::is_directory(status);
    }
    if (take) paths.push_back(path);
  }
  return paths;
}

std::vector<std::uint64_t> parse_index_list(std::string_view value) {
  std::vector<std::uint64_t> indices;
  std::size_t start = 0;
  // Allowing start to equal the size is fine for substr, which then yields an empty piece. For
  // "4,1" the commas are taken at 1 and then at the end, 3, so start becomes 4 and the loop stops.
  // Pieces that parse_u64 refuses are skipped.
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    if (auto number = parse_u64(value.substr(start, comma - start))) indices.push_back(*number);
    start = comma + 1;
  }
  return indices;
}

std::vector<std::uint64_t> parse_view_list(std::string_view value) {
  std::vector<std::uint64_t> views = parse_index_list(value);
  // Indices out of range are dropped here, not clamped as standard_view_of does.
  std::erase_if(views, [](std::uint64_t v) { return v >= kPreviewViewCount; });
  return views;
}

// The first occurrence of the name counts, and a name in last place has no value. The returned
// view points into the arguments, so it must not outlive that vector or a change to it.
std::optional<std::string_view> option_value(const std::vector<std::string>& arguments,
                                             std::string_view name) {
  const auto found = std::find(arguments.begin(), arguments.end(), name);
  if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
  return std::string_view(*std::next(found));
}

// Keeps the order of the input, which take_dropped_files relies on when it selects the first file
// kept.
std::vector<fs::path> model_files_among(const std::vector<fs::path>& paths) {
  std::vector<fs::path> kept;
  for (const auto& path : paths) {
    if (!model_extension(path)) continue;
    std::error_code error;
    // symlink_status does not follow links, so a link is refused here even if it leads to a model
    // file; missing paths and directories fail the same test.
    const auto status = fs::symlink_status(path, error);
    if (error || !fs::is_regular_file(status)) continue;
    fs::path canonical = canonical_or_given(path);
    // Compared after resolving, so two spellings of one file are kept once.
    if (std::find(kept.begin(), kept.end(), canonical) != kept.end()) continue;
    kept.push_back(std::move(canonical));
  }
  return kept;
}

// Places a menu 8 units above the bottom edge and as near to anchor_left as the area allows. Menu
// 2 in {0, 0, 1000, 800} with anchor 900 is 200×224; x is cut from 900 to 1000-200-8 = 792 and y
// is 800-224-8 = 568, giving {792, 568, 992, 792}.
std::array<float, 4> floating_menu_rect(std::size_t menu, std::array<float, 4> area,
                                        float anchor_left) {
  static constexpr float kPreferredWidth[3] = {260, 330, 200};
  static constexpr float kHeightLimit[3] = {620, 620, 224};
  const auto [left, top, right, bottom] = area;
  const std::size_t j = std::min<std::size_t>(menu, 2);
  const float width = std::min(kPreferredWidth[j], std::max(80.0f, (right - left) - 16.0f));
  const float height = std::min(kHeightLimit[j], std::max(80.0f, (bottom - top) - 16.0f));
  const float low = left + 8.0f;
  const float high = right - width - 8.0f;
  // The left margin wins in a narrow area: at width 60 the menu keeps its least width of 80, high
  // becomes -28, and x is still left + 8.
  const float x = std::max(low, std::min(anchor_left, high));
  const float y = bottom - height - 8.0f;
  return {x, y, x + width, y + height};
}

// Order matters throughout: the context callbacks are completed before they are called, and the
// channels exist before the worker starts. The channel ends in the initializer list are
// placeholders, replaced further down.
ExporterApp::ExporterApp(AppContext context, std::vector<std::string> arguments)
    : preview_generation(std::make_shared<std::atomic<std::uint64_t>>(0)),
      preview_requests(core::unbounded_channel<PreviewRequest>().first),
      preview_results(core::unbounded_channel<PreviewResult>().second),
      context_(std::move(context)),
      arguments_(std::move(arguments)) {
  if (smoke::smoke_mode(arguments_)) {
    if (const auto file = option_value(arguments_, "--ui-smoke-memory-file")) {
      scripted_memory_ = std::make_unique<ScriptedMemory>(std::filesystem::path(std::string(*file)));
    }
  }
  // Null stands for the process-wide coordinator. Otherwise the pointer belongs to
  // scripted_memory_ and is shared with the budget callback and the worker thread, so that object
  // has to outlive both.
  resources::Coordinator* memory =
      scripted_memory_ ? &scripted_memory_->coordinator() : nullptr;
  if (!context_.free_memory_budget) {
    context_.free_memory_budget = [memory] {
      return free_memory_budget(memory ? *memory : resources::process_coordinator());
    };
  }
  if (!context_.cpu_worker_limit)
    context_.cpu_worker_limit = [] { return resources::cpu_worker_limit(); };
  if (!context_.note_user_input) context_.note_user_input = [] { resources::note_user_input(); };
  if (!context_.start_preview_worker) {
    // The worker ends once the application drops its request sender; the destructor joins it.
    context_.start_preview_worker =
        [this, memory, cpu_only = smoke::forces_cpu_preview(arguments_)](PreviewWorkerEnds ends) {
          // request_redraw is read when the worker is started, by which time an empty one has been
          // replaced by the do-nothing default below.
          preview_thread_.emplace(
              [ends = std::move(ends), redraw = context_.request_redraw, cpu_only, memory]() mutable {
                PreviewWorkerOptions options;
                options.request_redraw = std::move(redraw);
                options.coordinator = memory;
                if (cpu_only) options.gpu_state = [] { return std::optional<PreviewGpuState>(); };
                preview_worker_loop(std::move(ends), std::move(options));
              });
        };
  }
  if (!context_.start_open_dialog) context_.start_open_dialog = start_zenity_dialog;
  if (!context_.request_redraw) context_.request_redraw = [] {};
  if (!context_.start_export_thread) {
    context_.start_export_thread = [](ExportJob job) {
      // Detached and never joined: the job owns what it needs, and the destructor cancels an
      // export without waiting for it.
      std::thread([job = std::move(job)]() mutable {
        export_thread_main(std::move(job));
      }).detach();
    };
  }
  if (!context_.register_texture) {
    context_.register_texture = [next = std::make_shared<TextureId>(0)](
                                    std::string_view, std::array<std::uint32_t, 2>,
                                    std::vector<std::uint8_t>) { return ++*next; };
  }
  if (!context_.release_texture) context_.release_texture = [](TextureId) {};

  // CPU budget of the raster pool (the smoke test may set its own); a budget fixed before stays.
  const std::uint64_t cpu_budget = context_.cpu_worker_limit();
  (void)raster::configure_cpu_image_pool(
      smoke::cpu_budget_override(arguments_).value_or(cpu_budget));

  // Preview channels and the worker.
  auto [request_sender, request_receiver] = core::unbounded_channel<PreviewRequest>();
  auto [result_sender, result_receiver] = core::unbounded_channel<PreviewResult>();
  // The window keeps the sending end for requests and the receiving end for results; the worker
  // gets the opposite ends and the shared generation counter.
  preview_requests = std::move(request_sender);
  preview_results = std::move(result_receiver);
  context_.start_preview_worker(
      PreviewWorkerEnds{std::move(request_receiver), std::move(result_sender), preview_generation});

  settings = default_export_settings(context_.executable_folder);
  requested_background = settings.background;

  // Hotkeys and the material folder live in this user's data folder; without one nothing is
  // read or saved.
  const auto data_folder = user_data_folder(context_.environment);
  if (data_folder) material_setting_file = *data_folder / kMaterialPathSettingName;
  hotkeys = preview_hotkeys::load_hotkey_file(
      data_folder ? std::optional(*data_folder / preview_hotkeys::kHotkeyFileName) : std::nullopt);

  smoke::apply_start_switches(*this, arguments_);

  // Window export defaults.
  settings.csg_strategy = CsgStrategy::Grouped;
  settings.csg_workers = cpu_budget;
  settings.csg_adaptive = true;
  settings.pdf_wire = false;
  settings.compact_mm.reset();
  smoke::apply_quick_export(settings, arguments_);

  // A smoke run takes its material folder from the arguments and does not read the user's saved
  // setting.
  if (smoke) {
    smoke::apply_material_folder(*this, arguments_);
  } else if (data_folder) {
    MaterialSetting material = read_material_path_setting(*data_folder / kMaterialPathSettingName);
    if (material.material_directory) settings.material_directory = material.material_directory;
    if (material.notice) notice = material.notice;
  } else {
    notice = std::string(kNoDataFolderNotice);
  }

  // The view strip's pictures, light set first, kept for the life of the window.
  view_icons[0] = view_icons::load_view_icons(context_.register_texture, "light",
                                              view_icons::icon_pixels(view_icons::kLight));
  view_icons[1] = view_icons::load_view_icons(context_.register_texture, "dark",
                                              view_icons::icon_pixels(view_icons::kDark));

  const bool drop_mode = smoke::apply_late_options(*this, arguments_);
  // Dropped paths wait for the first update and go through the same filter as a real drop;
  // otherwise the files are listed at once.
  if (drop_mode) {
    pending_drops = startup_model_paths(arguments_, true);
  } else {
    add_files(startup_model_paths(arguments_, false));
  }
  smoke::apply_layout_options(*this, arguments_);
}

// Withdraws the export and preview work before the members go. Replacing the request sender closes
// the worker's channel, which is what ends its loop, so this has to happen before preview_thread_
// is reset and waits for it.
ExporterApp::~ExporterApp() {
  export_cancel.cancel();
  preview_generation->fetch_add(1);
  if (preview_thread_) {
    // Withdraw the request in flight and close the request channel, then wait for the worker.
    cancel_preview_in_flight();
    preview_requests = core::unbounded_channel<PreviewRequest>().first;
    preview_thread_.reset();
  }
}

FileEntry ExporterApp::new_entry(fs::path path) const {
  FileEntry entry;
  entry.path = std::move(path);
  entry.background = settings.background;
  return entry;
}

// Adds each resolved path once, an invariant that result_entry depends on. The first new file is
// selected just when nothing was selected before. Growing files can move its elements, so a
// FileEntry reference must not be held across this call.
void ExporterApp::add_files(std::vector<fs::path> paths) {
  const std::size_t before = files.size();
  for (auto& path : paths) {
    fs::path canonical = canonical_or_given(path);
    const bool known = std::any_of(files.begin(), files.end(),
                                   [&](const FileEntry& e) { return e.path == canonical; });
    if (!known) files.push_back(new_entry(std::move(canonical)));
  }
  if (!selected_file && files.size() > before) select_file(before);
}

// Copies the working view fields back to the selected entry; without a selection there is nowhere
// to put them.
void ExporterApp::store_document_view_state() {
  if (!selected_file) return;
  FileEntry& entry = files[*selected_file];
  entry.alternate_hidden = alternate_hidden;
  entry.background = settings.background;
  entry.document_view = document_view;
  entry.document_camera = document_camera;
  entry.document_camera_color = document_camera_color;
  entry.document_page_color = document_page_color;
}

// Switches documents by saving the old view, clearing the preview and loading the new entry's
// view. Choosing the current file or an index past the end changes nothing.
void ExporterApp::select_file(std::size_t index) {
  if (selected_file == index || index >= files.size()) return;
  if (selected_file) {
    files[*selected_file].colour_tab_state = 2;
    files[*selected_file].measure.pending.reset();
  }
  tools = ToolStates{};
  // Has to run while selected_file still names the old document and before reset_preview_state
  // wipes document_camera, or the old file would lose its camera.
  store_document_view_state();
  // Raised here and not just in request_preview, because no request goes out below while the area
  // has no size, and a late result for the old file must still be dropped.
  preview_generation->fetch_add(1);
  reset_preview_state();
  selected_file = index;
  const FileEntry& entry = files[index];
  alternate_hidden = entry.alternate_hidden;
  settings.background = entry.background;
  requested_background = entry.background;
  document_view = entry.document_view;
  document_camera = entry.document_camera;
  document_camera_color = entry.document_camera_color;
  document_page_color = entry.document_page_color;
  if (viewport_size[0] != 0 && viewport_size[1] != 0) {
    request_preview();
  } else {
    // With no preview area yet, the flag is all that is set; note_preview_area sends the request
    // once an area has settled.
    preview_pending = true;
  }
}

void ExporterApp::cancel_preview_in_flight() {
  if (preview_cancel) preview_cancel->cancel();
  if (preview_progress) preview_progress->cancel();
}

// Clears the handle after the release, so a second call on the same one does nothing.
void ExporterApp::release_texture(std::optional<TextureId>& texture) {
  if (texture) context_.release_texture(*texture);
  texture.reset();
}

// Forgets what was drawn and computed for the current document. The document camera is reset too,
// so select_file loads the entry's camera afterwards. Viewport views and cameras, the generation
// and preview_pending are left for the caller.
void ExporterApp::reset_preview_state() {
  cancel_preview_in_flight();
  preview_cancel.reset();
  preview_progress.reset();
  preview_waiting = false;
  document_camera = views::ViewCamera{};
  rendered_document_camera = views::ViewCamera{};
  release_texture(document_texture);
  for (auto& texture : viewport_textures) release_texture(texture);
  viewport_errors = {};
  viewport_results = {};
  preview_error.reset();
  render_error.reset();
  has_snap_capture = false;
  snap_caches = {};
  snap_message.reset();
  schedule_result.reset();
  schedule_error.reset();
  mass_estimate.reset();
  mass_error.reset();
  scope_object_count.reset();
  rendered_viewport_size = {0, 0};
  camera_changed_at.reset();
  preview_refit = false;
  scene_bounds.reset();
  viewport_rects_valid = false;
}

void ExporterApp::drop_viewport_images() {
  // The recorded views and cameras stay, but a slot without a texture counts as dirty, so the next
  // request asks for all of them.
  for (auto& texture : viewport_textures) release_texture(texture);
}

void ExporterApp::open_files_dialog() {
  // One dialog at a time: a second call is ignored until poll_dialog has taken the first answer.
  if (dialog_results) return;
  std::optional<fs::path> folder;
  if (selected_file && files[*selected_file].path.has_parent_path()) {
    folder = files[*selected_file].path.parent_path();
  }
  auto [sender, receiver] = core::unbounded_channel<DialogMessage>();
  dialog_results = std::move(receiver);
  context_.start_open_dialog(std::move(sender), std::move(folder));
}

// Sends the worker a snapshot of all it needs for one preview, replacing the request in flight.
// Without a selected file nothing is sent and nothing is cancelled.
void ExporterApp::request_preview() {
  if (!selected_file) return;
  cancel_preview_in_flight();
  session::ProgressHandle progress;
  core::CancelFlag cancel;
  preview_progress = progress;
  preview_cancel = cancel;
  // fetch_add returns the old value, so from 7 both the counter and this request become 8, and
  // results tagged 7 are dropped on arrival.
  const std::uint64_t generation = preview_generation->fetch_add(1) + 1;

  PreviewRequest request;
  request.settings = settings.clone();
  // Set on the request's copy alone; the window's own settings, which an export clones, keep their
  // value.
  request.settings.anti_alias = 2;
  requested_background = request.settings.background;
  render_error.reset();
  preview_pending = true;
  // The document page gets two answers, images and then status, so it has a second flag to wait
  // on.
  preview_waiting = document_page;
  camera_changed_at.reset();

  const std::size_t n = std::min<std::uint64_t>(viewport_count, 4);
  // Size, page color and background affect all slots: a change in one of them dirties each slot
  // shown. If just the camera of slot 2 moved, with four textured slots, the flags are 0, 0, 1, 0.
  const bool frame_unchanged = rendered_viewport_size == viewport_size &&
                               rendered_page_color == document_page_color &&
                               rendered_background == settings.background;
  for (std::size_t i = 0; i < n; ++i) {
    const bool dirty = !frame_unchanged || !viewport_textures[i] ||
                       viewport_views[i] != rendered_viewport_views[i] ||
                       !(viewport_cameras[i] == rendered_viewport_cameras[i]);
    request.viewport_dirty[i] = dirty ? 1 : 0;
  }
  if (table_editor.table_tool_on) {
    bool any_stale = false;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& result = viewport_results[i];
      // Stale differs from dirty: it compares with the last result recorded for the slot, whether
      // or not a texture is held, and is worked out just while the table tool is on.
      const bool fresh = result && result->view == viewport_views[i] &&
                         result->camera == viewport_cameras[i] && result->size == viewport_size &&
                         result->color == document_page_color;
      request.viewport_stale[i] = fresh ? 0 : 1;
      any_stale = any_stale || !fresh;
    }
    if (!any_stale) preview_error.reset();
  }

  const FileEntry& entry = files[*selected_file];
  const ScopeTool& scope = tools.scope_tool;
  // A pending rectangle is tried out through the request without touching the entry; Whole sends
  // no scope at all, and None repeats the committed one. finish_scope_request commits the outcome.
  switch (scope.request) {
    case ScopeRequest::ForSource:
      request.stone_scope = scope.pending_scope;
      request.stone_scope_source = scope.request_source;
      break;
    case ScopeRequest::Whole:
      break;
    case ScopeRequest::None:
      request.stone_scope = entry.stone_scope;
      request.stone_scope_source = entry.stone_scope_source;
      break;
  }
  request.expected_source_sha256 = scope.expected_source_sha256;
  request.recompute_statistics = scope.recompute_statistics;
  // The page's viewport images carry the schedule; a document-camera request brings none.
  statistics_in_flight = document_page;
  request.path = entry.path;
  request.document_camera = document_camera;
  request.viewport_cameras = viewport_cameras;
  request.viewport_count = std::min<std::uint64_t>(viewport_count, 4);
  request.progress = std::move(progress);
  request.cancel = std::move(cancel);
  request.document_view = document_view;
  request.generation = generation;
  request.viewport_size = viewport_size;
  request.viewport_views = viewport_views;
  request.alternate_hidden = alternate_hidden;
  // Besides the tools that need it now, a capture is asked for whenever the last images came
  // without one.
  request.snap_wanted =
      scope.selection_in_progress() || tools.measurement_busy || !has_snap_capture;
  // Applies to one request; the exchange clears it for the next.
  request.refit = std::exchange(preview_refit, false);
  request.document_page = document_page;
  request.color = document_page ? document_page_color : document_camera_color;
  // A worker that has gone away is reported by the result intake; the request is dropped.
  (void)preview_requests.send(std::move(request));
}

// Keeps the time of the first change, so during a long drag the wait counts from its start and is
// not pushed back by each movement. request_preview clears the stamp.
void ExporterApp::stamp_camera_change() {
  if (selected_file && !camera_changed_at) camera_changed_at = context_.clock();
}

// Carries out one action. The pointer matters for SetView alone, where it picks the viewport on
// the document page.
void ExporterApp::run_preview_action(const PreviewAction& action,
                                     std::optional<std::array<float, 2>> pointer) {
  struct Visitor {
    ExporterApp& app;
    std::optional<std::array<float, 2>> pointer;

    void operator()(const pa::SetView& a) {
      if (!app.document_page) {
        if (a.view >= kPreviewViewCount) return;
        app.document_view = a.view;
        app.reset_preview_state();
        app.request_preview();
        return;
      }
      // Slot 0 is the fallback when there is no pointer, a single viewport, no valid rectangles or
      // no hit. Edges count as inside, so on a shared border the lower slot is taken.
      std::size_t slot = 0;
      const std::size_t n = std::min<std::uint64_t>(app.viewport_count, 4);
      if (pointer && n > 1 && app.viewport_rects_valid) {
        for (std::size_t i = 0; i < n; ++i) {
          const auto& r = app.viewport_rects[i];
          if ((*pointer)[0] >= r[0] && (*pointer)[0] <= r[2] && (*pointer)[1] >= r[1] &&
              (*pointer)[1] <= r[3]) {
            slot = i;
            break;
          }
        }
      }
      if (a.view >= kPreviewViewCount || app.viewport_views[slot] == a.view) return;
      app.viewport_views[slot] = a.view;
      // The old camera belonged to the old view, so the slot starts again from the default one.
      app.viewport_cameras[slot] = views::ViewCamera{};
      app.release_texture(app.viewport_textures[slot]);
      app.request_preview();
    }
    void operator()(const pa::Fit&) {
      if (app.document_page) return;
      // Zoom and pan alone are reset, so the document keeps the angle it was turned to, unlike
      // Refresh, which drops the whole camera.
      app.document_camera.zoom = 1.0f;
      app.document_camera.pan = {0.0f, 0.0f};
      app.preview_refit = true;
      app.request_preview();
    }
    void operator()(const pa::Refresh&) {
      if (app.document_page) return;
      app.reset_preview_state();
      app.request_preview();
    }
    void operator()(const pa::OpenFiles&) { app.open_files_dialog(); }
    void operator()(const pa::ToggleAlternateHidden&) {
      // Refused while a tool is busy, because the steps below clear the scope, the statistics and
      // the table editor.
      if (app.tools.any_busy(app.table_editor)) {
        app.notice = std::string(kToolBusyNotice);
        return;
      }
      if (app.selected_file) {
        FileEntry& entry = app.files[*app.selected_file];
        entry.stone_scope.reset();
        // The committed scope goes before request_preview runs, so with no scope request under way
        // the new preview covers the whole document.
        entry.stone_scope_source.reset();
        entry.stone_sheet.scope_metal_pieces = 0;
        entry.stone_sheet.scope_active = false;
      }
      app.scope_object_count.reset();
      app.schedule_result.reset();
      app.mass_estimate.reset();
      app.schedule_error.reset();
      app.mass_error.reset();
      app.alternate_hidden = !app.alternate_hidden;
      if (app.selected_file) app.files[*app.selected_file].alternate_hidden = app.alternate_hidden;
      app.table_editor.reset();
      app.release_texture(app.document_texture);
      for (auto& texture : app.viewport_textures) app.release_texture(texture);
      app.viewport_results = {};
      app.preview_refit = true;
      app.request_preview();
    }
    void operator()(const pa::CheckAllFiles&) {
      for (auto& entry : app.files) entry.export_checked = true;
    }
    void operator()(const pa::SelectRelative& a) {
      if (app.files.empty()) return;
      const auto current = static_cast<std::int64_t>(app.selected_file.value_or(0));
      const auto last = static_cast<std::int64_t>(app.files.size()) - 1;
      // Stops at the ends instead of wrapping: from index 3 of 5 files, a step of 4 gives 4. With
      // nothing selected the count starts at 0, so a step of 1 goes to the second file.
      const auto target =
          static_cast<std::size_t>(std::clamp<std::int64_t>(current + a.step, 0, last));
      app.select_file(target);
      app.scroll_to_file = target;
    }
    void operator()(const pa::ExportChecked&) {
      std::vector<fs::path> paths;
      for (const auto& entry : app.files) {
        if (entry.export_checked) paths.push_back(entry.path);
      }
      app.start_export(std::move(paths));
    }
    void operator()(const pa::CancelExport&) {
      // Just raises the flag; export_events stays until the job's thread reports its end or goes
      // away.
      if (app.export_events) app.export_cancel.cancel();
    }
    void operator()(const pa::SetColor& a) {
      if (app.document_page) {
        app.document_page_color = a.color;
      } else {
        app.document_camera_color = a.color;
      }
      app.release_texture(app.document_texture);
      app.request_preview();
    }
    void operator()(const pa::Pan& a) {
      if (app.document_page) return;
      // Pan and zoom keep the current texture and ask for no preview at once; update sends the
      // request after the camera has settled.
      if (app.document_camera.pan_by(a.dx, a.dy)) app.stamp_camera_change();
    }
    void operator()(const pa::Zoom& a) {
      if (app.document_page || !app.selected_file) return;
      // The two factors are inverses up to rounding, so one step in and one step out return to the
      // starting zoom.
      const float factor = a.zoom_in ? 1.1f : static_cast<float>(1.0 / 1.1);
      if (app.document_camera.zoom_at(0.5f, 0.5f, factor)) app.stamp_camera_change();
    }
    void operator()(const pa::Orbit& a) {
      if (app.document_page || a.axis > 2) return;
      if (app.document_camera.orbit(standard_view_of(app.document_view),
                                    static_cast<unsigned>(a.axis), a.angle)) {
        // Unlike pan and zoom, a turn drops the picture at once, before its replacement is asked
        // for.
        app.release_texture(app.document_texture);
        app.stamp_camera_change();
      }
    }
  };
  std::visit(Visitor{*this, pointer}, action);
}

void ExporterApp::zoom_document_view(std::array<float, 2> point, float factor) {
  if (!selected_file) return;
  if (document_camera.zoom_at(point[0], point[1], factor)) stamp_camera_change();
}

// Joins this frame's drops with those held from the start and filters them as one list, so a
// single usable file is enough to avoid the refusal notice.
void ExporterApp::take_dropped_files(const FrameInput& input) {
  std::vector<fs::path> offered = input.dropped;
  offered.insert(offered.end(), pending_drops.begin(), pending_drops.end());
  pending_drops.clear();
  if (offered.empty()) return;
  std::vector<fs::path> kept = model_files_among(offered);
  if (kept.empty()) {
    notice = std::string(kDropRefusedNotice);
    return;
  }
  notice.reset();
  const fs::path first = kept.front();
  add_files(std::move(kept));
  const bool editors_idle = !table_editor.text_modal_open && !table_editor.table_window_open &&
                            !tools.scope_tool.selection_in_progress();
  // The files have been added by now; what is held back is the switch to the first of them, which
  // would reset the tools and the view in the middle of an edit or an export.
  if (!editors_idle || export_events) return;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Looked up by path, not by position, because the file may have been in the list already.
    if (files[i].path == first) {
      select_file(i);
      scroll_to_file = i;
      break;
    }
  }
}

// Waits for the area to stop changing before it asks for a preview of the new size. A new size
// cancels the preview in flight and starts the timer, another size restarts it, and the same size
// seen again after more than kResizeSettle is adopted.
void ExporterApp::note_preview_area(std::array<std::uint32_t, 2> area, AppClock::time_point now) {
  if (!selected_file || area[0] == 0 || area[1] == 0 || area == viewport_size) {
    resize_pending.reset();
    return;
  }
  if (resize_pending != area) {
    resize_pending = area;
    resize_since = now;
    cancel_preview_in_flight();
    preview_pending = true;
    return;
  }
  if (now - resize_since > kResizeSettle) {
    resize_pending.reset();
    viewport_size = area;
    request_preview();
  }
}

// One frame of the window. Background results are taken in before hotkeys and queued actions, so
// these act on the newest state, and the redraw delay is chosen last, from the flags the earlier
// steps have left.
FrameOutput ExporterApp::update(const FrameInput& input) {
  FrameOutput output;
  const AppClock::time_point now = context_.clock();

  // 1. Interactive mark (throttled by the coordinator).
  if (input.has_input_events) context_.note_user_input();

  // 2. Background channels.
  poll_background_results();

  // 3. Dropped files.
  take_dropped_files(input);

  // 4. Hotkeys, once per frame number and only while nothing else owns the keyboard.
  const bool keys_free = !input.text_field_focused && !dialog_results && !input.popup_open &&
                         input.window_focused && !table_editor.text_modal_open &&
                         !table_editor.table_window_open && !table_editor.awaiting_placement &&
                         !tools.placement_in_progress && !tools.scope_tool.selection_in_progress();
  // The frame number guards against running the same keys twice when update is called more than
  // once for a frame.
  if (keys_free && last_hotkey_frame_ != input.frame_number) {
    last_hotkey_frame_ = input.frame_number;
    for (const auto& action : preview_hotkeys::frame_actions(input.keys, hotkeys.file.bindings)) {
      run_preview_action(action, input.pointer);
    }
  }
  while (!pending_actions.empty()) {
    // Copied and removed before it runs, so the queue may grow during the action. These actions
    // are not held back by keys_free.
    const PreviewAction action = pending_actions.front();
    pending_actions.erase(pending_actions.begin());
    run_preview_action(action, input.pointer);
  }

  // 5. Camera settle.
  if (!preview_pending && camera_changed_at && now - *camera_changed_at >= kCameraSettle) {
    request_preview();
  }

  // A preview refused for want of memory, asked again once the shared budget has grown.
  if (memory_retry_free && !preview_pending && now - memory_checked_at >= kMemoryPoll) {
    // Noted before the comparison, so the budget is read once per kMemoryPoll at most. It must
    // exceed the mark: a refusal at 500 is not retried at 500, but is at 501.
    memory_checked_at = now;
    if (context_.free_memory_budget() > *memory_retry_free) {
      memory_retry_free.reset();
      request_preview();
    }
  }

  // 6. Close during an export: cancel the export and close once it has ended.
  if (input.close_requested && export_events) {
    // The close is refused for now; the window goes in the frame where export_events is found
    // empty, which may be several frames later.
    output.cancel_close = true;
    export_cancel.cancel();
    exit_after_export = true;
    status_text = std::string(kCancelAndExitStatus);
  }
  if (exit_after_export && !export_events) output.close_window = true;

  // 7. Tab capture.
  output.capture_tab = selected_file.has_value() && input.window_focused && input.tab_down &&
                       !input.text_field_focused;

  // 9. Background change.
  if (settings.background != requested_background) {
    requested_background = settings.background;
    output.repaint_now = true;
  }

  // 10, 11, 13. View state and the preview area.
  store_document_view_state();
  note_preview_area(input.preview_area, now);
  store_document_view_state();

  // 14. Redraw scheduling.
  if (camera_changed_at) {
    output.repaint_after = std::chrono::milliseconds(16);
  } else if (preview_pending || preview_waiting || dialog_results || export_events ||
             resize_pending) {
    output.repaint_after = std::chrono::milliseconds(80);
  } else if (memory_retry_free) {
    output.repaint_after = kMemoryPoll;
  }

  // 15. Smoke frames.
  ++smoke_frame;
  return output;
}

}  // namespace ov::exporter
