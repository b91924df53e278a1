/*
 * Holds the logic behind the file list and the export panel: row selection and removal, inclusion
 * marks, progress texts and bars, and choosing and opening the output folder. Most functions read
 * or change ExporterApp directly, while row requests are gathered first and applied together by
 * apply_file_row_requests. Folder opening goes through a FolderOpener callback whose result can
 * arrive later and on another thread.
 */
#include "kz-exporter/ui/panels/floating_panels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "kz-exporter/ui/panels/layout.hpp"
#include "kz-exporter/ui/shell/open_files_dialog.hpp"
#include "ov-platform/session_launch.hpp"

namespace ov::exporter {
namespace fs = std::filesystem;

bool has_smoke_placed_stone_option(const std::vector<std::string>& arguments) {
  return std::ranges::find(arguments, "--ui-smoke-placed-stone") != arguments.end();
}

bool has_smoke_stone_color_option(const std::vector<std::string>& arguments) {
  return std::ranges::find(arguments, "--ui-smoke-stone-color") != arguments.end();
}

// Releases textures from the smaller of the two counts upward. Going from 4 to 2 frees slots 2 and
// 3, and going from 2 to 4 frees the same two, so newly shown slots start without an old image.
void ExporterApp::set_viewport_count(std::uint64_t count) {
  if (count == viewport_count) return;
  const std::uint64_t kept = std::min(viewport_count, count);
  viewport_count = count;
  for (std::uint64_t slot = kept; slot < viewport_textures.size(); ++slot) {
    release_texture(viewport_textures[slot]);
  }
  request_preview();
}

}  // namespace ov::exporter

namespace ov::exporter::layout {
namespace fs = std::filesystem;

std::array<float, 2> panel_content_size(float width, float height) {
  return {std::max(width - 20.0f, 40.0f), std::max(height - 20.0f, 60.0f)};
}

void write_back_current_file(ExporterApp& app) { app.store_document_view_state(); }

// The exchange clears the request as it is read, so the list jumps once and can then be scrolled
// freely.
std::optional<float> take_file_list_scroll(ExporterApp& app) {
  const auto row = std::exchange(app.scroll_to_file, std::nullopt);
  if (!row) return std::nullopt;
  return static_cast<float>(*row) * kFileRowHeight;
}

// Both indices refer to the list before the removal. With remove 2, a select of 4 becomes 3, and a
// select of 2 is dropped because that row is gone.
void apply_file_row_requests(ExporterApp& app, const FileRowRequests& requests) {
  std::optional<std::size_t> select = requests.select;
  if (requests.remove && *requests.remove < app.files.size()) {
    const std::size_t i = *requests.remove;
    const bool was_current = app.selected_file == i;
    app.files.erase(app.files.begin() + static_cast<std::ptrdiff_t>(i));
    if (was_current) {
      app.selected_file.reset();
      // The preview generation moves on and the preview state is cleared before another file is
      // selected; in the reverse order the reset would wipe what select_file had set up.
      app.preview_generation->fetch_add(1);
      app.reset_preview_state();
      app.preview_error.reset();
      app.preview_pending = false;
      app.preview_waiting = false;
      // The file that moved up into the gap is selected, or the new last one: removing index 4 of
      // 5 files selects 3.
      if (!app.files.empty()) app.select_file(std::min(app.files.size() - 1, i));
    } else if (app.selected_file && i < *app.selected_file) {
      // The same file stays current and only its index moves, so select_file is not called and the
      // preview is kept.
      app.selected_file = *app.selected_file - 1;
    }
    if (select) {
      if (*select == i) {
        select.reset();
      } else if (*select > i) {
        select = *select - 1;
      }
    }
  }
  // The bounds check comes after the shift, so it is made against the shortened list.
  if (select && *select < app.files.size()) app.select_file(*select);
}

// std::all_of is true for an empty range, so the empty list is excluded explicitly.
bool all_files_included(const std::vector<FileEntry>& files) {
  return !files.empty() && std::all_of(files.begin(), files.end(),
                                       [](const FileEntry& e) { return e.export_checked; });
}

// A partly checked list becomes fully checked; only a fully checked one is cleared. The value is
// fixed before the loop, which changes the state it was derived from.
void toggle_all_files(std::vector<FileEntry>& files) {
  const bool value = !all_files_included(files);
  for (FileEntry& entry : files) entry.export_checked = value;
}

std::array<std::uint8_t, 3> file_row_text_colour(const std::array<std::uint8_t, 3>& background) {
  // Weighted brightness scaled by 1000: grey 140 gives 140000 and light text, grey 141 gives
  // 141000 and dark text. The maximum of 255000 fits easily.
  const std::uint32_t l = 299u * background[0] + 587u * background[1] + 114u * background[2];
  if (l < 140001u) return {235, 239, 245};
  return {32, 39, 49};
}

// The order of the tests sets the priority: errors win even when all outputs are complete, and
// completion wins over stopped. With expected at 0 the file never counts as complete.
ExportBadge export_badge(const FileExportState& state) {
  const std::string counts = fmt::format("{}/{}", state.completed, state.expected);
  if (!state.errors.empty()) {
    std::string text = "导出失败 · " + counts;
    for (const std::string& error : state.errors) text += "\n" + error;
    return {std::move(text), "!", kErrorText};
  }
  if (state.expected > 0 && state.completed == state.expected) {
    return {"导出完成 · " + counts, "✓", kAccent};
  }
  if (state.stopped) return {"未完成 · " + counts, "−", kMutedText};
  return {"待完成 · " + counts, "…", kAccent};
}

// The hit box is 20 wide and 24 high, ending 36 points left of x1, with its edges included.
bool in_badge_box(float x, float y, float x1, float cy) {
  return x >= x1 - 56 && x <= x1 - 36 && y >= cy - 12 && y <= cy + 12;
}

// A path ending in a separator has no filename and gives an empty name.
std::string file_row_name(const fs::path& path) {
  if (!path.has_filename()) return {};
  return path.filename().string();
}

std::size_t included_count(const std::vector<FileEntry>& files) {
  return static_cast<std::size_t>(std::count_if(
      files.begin(), files.end(), [](const FileEntry& e) { return e.export_checked; }));
}

std::string export_button_label(std::size_t included) { return fmt::format("导出({})", included); }

// Needs at least one checked file, at least one format and settings without a problem.
bool export_button_enabled(const ExporterApp& app) {
  return included_count(app.files) > 0 &&
         std::any_of(app.settings.formats.begin(), app.settings.formats.end(),
                     [](bool on) { return on; }) &&
         !export_settings_problem(app.settings);
}

// Paths are passed on in list order. The conditions of export_button_enabled are not checked again
// here.
void click_export(ExporterApp& app) {
  std::vector<fs::path> paths;
  for (const FileEntry& entry : app.files) {
    if (entry.export_checked) paths.push_back(entry.path);
  }
  app.start_export(std::move(paths));
}

void click_cancel_export(ExporterApp& app) {
  app.export_cancel.cancel();
  app.status_text = std::string(kCancellingStatus);
}

// A missing start or one later than now shows 00:00. Minutes do not roll over into hours: 3725
// seconds read 62:05.
std::string elapsed_text(std::optional<AppClock::time_point> started, AppClock::time_point now) {
  std::int64_t seconds = 0;
  if (started && now >= *started) {
    seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *started).count();
  }
  return fmt::format("{:02}:{:02}", seconds / 60, seconds % 60);
}

std::string export_stage_text(const ExporterApp& app) {
  if (app.export_cancel.is_cancelled()) return std::string(kCancellingStatus);
  if (!app.export_activity) return "准备";
  return app.export_activity->phase;
}

// A known total is shown even after a cancel, so the count stays visible while work winds down;
// the other texts apply only without one. The bar is capped at 1, but the text is not. In the
// phase compared here, 7 of 20 reads 35.0%.
ProgressBar export_stage_bar(const ExporterApp& app) {
  const auto& activity = app.export_activity;
  if (activity && activity->total != 0) {
    const double ratio = static_cast<double>(activity->done) / static_cast<double>(activity->total);
    std::string text;
    if (activity->phase == "减体计算") {
      text = fmt::format("{:.1f}% · {}/{} 节点", ratio * 100.0, activity->done, activity->total);
    } else {
      text = fmt::format("{}/{}", activity->done, activity->total);
    }
    return {static_cast<float>(std::min(ratio, 1.0)), std::move(text)};
  }
  if (app.export_cancel.is_cancelled()) return {0, "取消中"};
  if (!activity) return {0, "准备中"};
  return {0, "计算中"};
}

// A run without tasks shows an empty bar instead of dividing by zero; 3 results of 8 fill 0.375.
ProgressBar export_run_bar(const ExporterApp& app) {
  const std::uint64_t received = app.export_results.size();
  float fraction = 0;
  if (app.export_total_tasks != 0) {
    fraction = static_cast<float>(std::clamp(
        static_cast<double>(received) / static_cast<double>(app.export_total_tasks), 0.0, 1.0));
  }
  return {fraction, fmt::format("{}/{}", received, app.export_total_tasks)};
}

// Status takes what time, stage and 34 points of spacing leave. With 400 available and a time text
// of 40: time 44, stage 96 after the cap, status 226.
HeaderColumns export_header_columns(float available, float time_text_width) {
  HeaderColumns columns;
  columns.time = time_text_width + 4;
  columns.stage = std::clamp(0.3f * available, 36.0f, 96.0f);
  columns.status = std::max(available - columns.time - columns.stage - 16 - 18, 20.0f);
  return columns;
}

// The reference points into the app and changes with it, which is why open_output_folder takes a
// copy.
const fs::path& shown_output_folder(const ExporterApp& app) {
  return app.export_run_folder ? *app.export_run_folder : app.settings.output;
}

// Without the reset, shown_output_folder would go on returning the last run's folder. An empty
// pick changes nothing.
void apply_picked_output_folder(ExporterApp& app, std::optional<fs::path> picked) {
  if (!picked) return;
  app.settings.output = std::move(*picked);
  app.export_run_folder.reset();
}

// The folder is created first because fs::canonical fails on a path that does not exist. Failures
// up to the opener's start go to app.notice, later ones to report.
void open_output_folder(ExporterApp& app, const FolderOpener& opener,
                        std::function<void(std::string message)> report) {
  const fs::path folder = shown_output_folder(app);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    app.notice = fmt::format("无法创建输出目录：{}", error.message());
    return;
  }
  fs::path canonical = fs::canonical(folder, error);
  if (error) {
    app.notice = fmt::format("无法定位输出目录：{}", error.message());
    return;
  }
  // Only a folder is ever handed to the file browser, so a file placed at the output path
  // cannot be opened (run) through it.
  if (!fs::is_directory(canonical, error)) {
    // is_directory sets no error for an existing file, so the message is built from a fixed error
    // code.
    app.notice = fmt::format("无法定位输出目录：{}",
                             std::make_error_code(std::errc::not_a_directory).message());
    return;
  }
  const std::string shown = folder.string();
  // The callback owns copies of the text and of report because it can run after this function has
  // returned. With xdg_folder_opener it may run on a worker thread, so report must cope with that.
  opener(canonical, [shown, report = std::move(report)](int code) {
    if (code != 0) report(fmt::format("无法打开输出目录（系统错误 {}）：{}", code, shown));
  });
}

std::optional<fs::path> pick_output_folder_with_zenity(const fs::path& start) {
  return pick_folder_with_zenity(start, "选择输出目录");
}

std::optional<fs::path> pick_folder_with_zenity(const fs::path& start, std::string_view title) {
  std::vector<std::string> arguments{"--file-selection", "--directory",
                                     "--title=" + std::string(title)};
  // Appending an empty component adds a trailing separator, which makes zenity open inside the
  // folder instead of marking it in its parent.
  if (!start.empty()) arguments.push_back("--filename=" + (start / "").string());
  auto output = run_chooser(find_on_path("zenity"), std::move(arguments));
  // Both layers of the result must hold a value; otherwise there is no pick and the caller keeps
  // its folder.
  if (!output || !*output) return std::nullopt;
  std::string text = std::move(**output);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.empty()) return std::nullopt;
  return fs::path(text);
}

// If xdg-open is not found, finished runs at once on the calling thread; otherwise it runs on the
// detached thread, which therefore holds its own copies of the program, folder and callback.
FolderOpener xdg_folder_opener() {
  return [](const fs::path& folder, std::function<void(int)> finished) {
    const auto program = find_on_path("xdg-open");
    if (!program) {
      finished(127);
      return;
    }
    // The browser xdg-open starts may outlive it: it runs in a session of its own, and only
    // xdg-open's exit code is waited for, off the UI thread.
    std::thread([program = *program, folder, finished = std::move(finished)] {
      auto exit = platform::run_in_own_session(program, {folder.string()});
      // Follows the shell convention: 127 when the program could not be run, 128 plus the signal
      // number when a signal ended it, so signal 15 gives 143.
      finished(!exit ? 127 : exit->signalled ? 128 + exit->code : exit->code);
    }).detach();
  };
}

}  // namespace ov::exporter::layout
