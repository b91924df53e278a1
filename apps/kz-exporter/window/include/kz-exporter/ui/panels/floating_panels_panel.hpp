// The floating panels (files, export settings, view), the export button and the export
// progress window drawn with Dear ImGui in the current window. What they decide comes from
// floating_panels and export_cards (no toolkit); here the widgets run.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ov-export/job/export_settings.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/panels/floating_panels.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"
#include "ov-core/channel.hpp"

namespace ov::exporter::layout {

// What the output folder row reaches outside the window: the folder picker (blocking, on the
// UI thread; none when cancelled), the folder opener, and the opener's late failure texts,
// taken into the status message each frame.
struct PanelServices {
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path& start)>
      pick_folder;
  FolderOpener open_folder;
  core::Sender<std::string> opener_reports;
  core::Receiver<std::string> opener_messages;
  // zenity's folder picker and xdg-open.
  static PanelServices system();
};
// Moves the opener's late failure texts into the status message.
void take_opener_messages(ExporterApp& app, PanelServices& services);

// The open floating panel, as the bottom bar's open flags and button anchors in per-id memory
// say, drawn as a window of its own above the bar inside `area` (the window's content left of
// and above the bottom panel). Its rectangle is stored as the list "floating-menu-rects" (empty
// when no panel is open), which the pointer tools of the next frame keep off. Returns the
// rectangle; empty when no panel is open.
ScreenRect show_open_floating_panel(ExporterApp& app, UiContext& ui, PanelServices& services,
                                    const ScreenRect& area);

// The content of floating panel `index` (0 files, 1 export settings, any other the view panel)
// sized `width` x `height` points.
void show_floating_panel(float width, float height, std::uint64_t index, ExporterApp& app,
                         PanelServices& services);

void show_file_list_header(std::vector<FileEntry>& files);
void show_file_rows(std::size_t first, std::size_t end, std::vector<FileEntry>& files,
                    std::optional<std::size_t> current, bool editable, FileRowRequests& requests);
void show_output_folder_row(ExporterApp& app, bool running, PanelServices& services);

// The export option cards.
void show_export_options(bool running, ExportSettings& settings);
void show_export_cards(bool editable, ExportSettings& settings);
void option_card(std::string_view title, const std::function<void()>& content);
void option_caption(std::string_view text);
void option_hint(std::string_view text);
void toggle_grid(std::string_view id, std::span<bool> flags,
                 std::span<const std::string_view> labels);
void show_format_card(std::array<bool, kExportFormatCount>& formats);
void show_image_quality_card(ExportSettings& settings);
void image_size_row(float field_width, std::uint32_t& width, std::uint32_t& height);
void image_size_presets(float cell_width, std::uint32_t& width, std::uint32_t& height);
void anti_alias_row(ExportSettings& settings, float cell_width);
bool anti_alias_button(bool enabled, float width, std::uint32_t factor, std::uint32_t current);
void show_pdf_card(ExportSettings& settings);
void show_three_dm_card(ThreeDmGeometry& geometry);
void show_goz_card(bool& goz_split);
void show_mesh_export_card(ExportSettings& settings);

// The export button of the bottom bar's export column, `width` points wide; returns its
// rectangle.
ScreenRect show_export_button(ExporterApp& app, float width);

// The export progress window's content, `width` points wide.
void show_export_progress(const ExporterApp& app, float width);
void progress_row(float fraction, const std::string& text);
void spinner(float size, ImU32 colour);

}  // namespace ov::exporter::layout
