// What the floating panels decide without a toolkit: the view panel's count change, the files
// panel's write-back, scroll request and row requests, the file rows' colours and export badges,
// the export button's enable rule and its two clicks, the export progress window's texts and
// fractions, and the output folder row's "打开" with its folder opener. The window shell paints
// what these compute and hands the clicks back.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kz-exporter/ui/shell/exporter_app.hpp"

namespace ov::exporter {

// The smoke test's switches: an argument equal to the switch as a whole (a prefix, another case
// or an attached value does not count).
bool has_smoke_placed_stone_option(const std::vector<std::string>& arguments);
bool has_smoke_stone_color_option(const std::vector<std::string>& arguments);

}  // namespace ov::exporter

namespace ov::exporter::layout {

// Panel sizes by index (files, export settings, view) in points.
inline constexpr std::array<std::array<float, 2>, 3> kFloatingPanelSizes{
    {{260, 620}, {330, 620}, {200, 224}}};
// Rows of the file list: 40 points, 4 points apart.
inline constexpr float kFileRowHeight = 44;

// The panel content's exact size for a panel of `width` x `height`.
std::array<float, 2> panel_content_size(float width, float height);

struct ViewCountChoice {
  std::uint64_t count = 1;
  std::string_view label;
};
inline constexpr std::array<ViewCountChoice, 3> kViewCountChoices{
    {{1, "单视口"}, {2, "双视口"}, {4, "四视口"}}};

// The files panel's write-back of the current document's view state (nothing without one).
void write_back_current_file(ExporterApp& app);

// The file list's scroll offset for this frame (row × 44 points) when a scroll was requested;
// the request is consumed whether or not it held a row.
std::optional<float> take_file_list_scroll(ExporterApp& app);

// The rows' requests of one frame, applied after the list: a removal first (with the current
// file's selection following it), then a selection.
struct FileRowRequests {
  std::optional<std::size_t> remove;
  std::optional<std::size_t> select;
};
void apply_file_row_requests(ExporterApp& app, const FileRowRequests& requests);

// The select-all button: selected when the list is not empty and every file is included; a
// click includes every file unless all are, in which case it clears them all.
bool all_files_included(const std::vector<FileEntry>& files);
void toggle_all_files(std::vector<FileEntry>& files);

// The row's text colour on its background: light when 299 r + 587 g + 114 b < 140001.
std::array<std::uint8_t, 3> file_row_text_colour(const std::array<std::uint8_t, 3>& background);

struct ExportBadge {
  std::string text;  // hover text of the badge
  std::string_view mark;
  std::array<std::uint8_t, 3> colour{};
};
ExportBadge export_badge(const FileExportState& state);

// Whether a point lies in a row's badge hover box (edges included); the row spans x1 on the right
// and is centred on cy.
bool in_badge_box(float x, float y, float x1, float cy);

// The file name shown on a row: the path's last component (empty when it has none).
std::string file_row_name(const std::filesystem::path& path);

// The export button.
std::size_t included_count(const std::vector<FileEntry>& files);
std::string export_button_label(std::size_t included);
bool export_button_enabled(const ExporterApp& app);
// A click on "导出(n)": the included paths in list order go to start_export.
void click_export(ExporterApp& app);
// A click on "取消导出": the cancel flag is raised and the status becomes "正在取消…".
void click_cancel_export(ExporterApp& app);
inline constexpr std::string_view kCancellingStatus = "正在取消…";

// The export progress window.
std::string elapsed_text(std::optional<AppClock::time_point> started, AppClock::time_point now);
std::string export_stage_text(const ExporterApp& app);
struct ProgressBar {
  float fraction = 0;  // clamped to 0..1
  std::string text;
};
ProgressBar export_stage_bar(const ExporterApp& app);
ProgressBar export_run_bar(const ExporterApp& app);
// The header's column widths: time T, stage G, status S, from the available width A and the
// width of the time text.
struct HeaderColumns {
  float time = 0;
  float stage = 0;
  float status = 0;
};
HeaderColumns export_header_columns(float available, float time_text_width);

// The output folder row.
// The folder shown and opened: the run folder when there is one, else the output folder.
const std::filesystem::path& shown_output_folder(const ExporterApp& app);
// The folder picker's choice: a new output folder forgets the run folder; a cancel changes
// nothing.
void apply_picked_output_folder(ExporterApp& app, std::optional<std::filesystem::path> picked);
// Starts the system's file browser on one folder (an absolute path as one argument) and calls
// `finished` with its exit code once it has ended (127 when it could not be started).
using FolderOpener = std::function<void(const std::filesystem::path& folder,
                                        std::function<void(int exit_code)> finished)>;
// "打开": the shown folder is created with its parents and made canonical, then handed to
// `opener`; a failure of either step sets the status message; an opener that ends with a
// non-zero code reports "无法打开输出目录（系统错误 N）：<folder as configured>" through `report`,
// on whichever thread it finishes.
void open_output_folder(ExporterApp& app, const FolderOpener& opener,
                        std::function<void(std::string message)> report);
// The folder picker: zenity's folder chooser started in `start`, on the calling thread; none
// when cancelled or when it cannot be shown.
std::optional<std::filesystem::path> pick_output_folder_with_zenity(
    const std::filesystem::path& start);
// The same chooser under another title.
std::optional<std::filesystem::path> pick_folder_with_zenity(const std::filesystem::path& start,
                                                             std::string_view title);
// The opener over xdg-open found on PATH: the child is reaped on a thread of its own.
FolderOpener xdg_folder_opener();

}  // namespace ov::exporter::layout
