// The adjustment tools panel drawn with Dear ImGui: a small floating window above the tool
// buttons with five tabs (colours, measuring, stone sheet, text, material path). What the tabs
// decide comes from adjustment_tools (no toolkit); here the widgets run and the panel leaves its
// rectangles in per-id memory for the pointer routing and the smoke test.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "kz-exporter/ui/annotations/adjustment_tools.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"

namespace ov::exporter::adjustment_tools {

// The material folder picker: blocking, on the UI thread; none when cancelled.
using FolderPicker =
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& start)>;
// zenity's folder chooser titled "选择材质文件夹".
const FolderPicker& system_folder_picker();

// Draws the panel while a tab is open and returns its rectangle, else none. Called once per
// frame; `viewport_height` is the height of the viewport area in pixels (the measurement
// labels' scale).
std::optional<ScreenRect> show_panel(UiContext& ui, ExporterApp& app, float viewport_height,
                                     const FolderPicker& pick = system_folder_picker());

// The panel's body, exactly `width` points wide: the header, a separator and the tab's own
// contents. Raises `close` for "关闭" and `preview` when a preview rebuild is due.
void show_tab_contents(float width, std::uint64_t tab, bool& close, ExporterApp& app, UiContext& ui,
                       bool& preview, float viewport_height, const FolderPicker& pick);
void show_header(std::uint64_t tab, bool& close);
// Colour row `row` (0 text, 1 stone sheet, 2 background, 3 measure); returns its rectangle.
ScreenRect show_color_row(UiContext& ui, ExporterApp& app, std::size_t row, float width);
void show_measure_color(UiContext& ui, FileEntry& entry);
void show_annotation_color(UiContext& ui, ExporterApp& app, bool table);
// One row of five 20-point swatches; the colour clicked in this frame, or none.
std::optional<views::Rgb> show_quick_colors(UiContext& ui, const views::Rgb& current,
                                          std::string_view key, bool background);
void show_measure_tab(ExporterApp& app, bool& preview, float viewport_height);
void show_stone_sheet_tab(ExporterApp& app);
void show_text_tab(ExporterApp& app);
void show_material_path_tab(ExporterApp& app, float width, const FolderPicker& pick);
void show_material_folder_buttons(const std::filesystem::path& shown, ExporterApp& app,
                                  const FolderPicker& pick);

}  // namespace ov::exporter::adjustment_tools
