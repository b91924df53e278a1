// The decisions of the window's bottom bar that need no toolkit: where its five groups sit for a
// bar width, the menu buttons' open flags, the records the bar leaves for panels drawn later
// (floating panel flags and anchors, the adjustment panel's anchors, the button rectangles),
// the status line's texts, the display mode buttons and the adjustment tool buttons with what a
// click on each does. The window shell draws the buttons these describe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kz-exporter/ui/preview/preview_action.hpp"
#include "kz-exporter/ui/shell/ui_state.hpp"

namespace ov::exporter {
class ExporterApp;
}

namespace ov::exporter::bottom_bar {

inline constexpr float kButtonHeight = 32;
inline constexpr std::array<std::string_view, 3> kMenuLabels{"文件", "设置", "视图"};

// The bar's groups for the bar rectangle R: the button width s and the five group rectangles
// (menu, adjustment tools, status line, display modes, export column), each as high as R.
struct BarGeometry {
  float button = 0;
  ScreenRect menu;
  ScreenRect adjustment;
  ScreenRect status;
  ScreenRect display;
  ScreenRect export_column;
};
BarGeometry bar_geometry(const ScreenRect& bar);

// A click on menu button `menu`: the panel it opens closes when open, else it opens alone.
void click_menu(MenuFlags& flags, std::size_t menu);

// The rectangles of the bar's buttons drawn this frame.
struct BarButtons {
  MenuAnchors menu_anchors;
  std::vector<ScreenRect> adjustment;
  std::vector<ScreenRect> display;
  ScreenRect export_button;
};
// Writes what the bar leaves in per-id memory after its buttons: the open flags, the menu
// anchors, the adjustment panel's anchors, the adjustment button rectangles and, in smoke mode,
// every button rectangle.
void store_bar_records(UiMemory& memory, const ScreenRect& bar, const BarGeometry& geometry,
                       const MenuFlags& flags, const BarButtons& buttons, bool smoke_mode);
// The anchor of the adjustment panel: a fifth into the adjustment group, 8 points above the bar.
UiPoint adjustment_anchor(const ScreenRect& bar, const BarGeometry& geometry);

// The status line: the file count label, and the notice (or export state) when it is not
// "就绪" and more than 20 points are left after the label.
inline constexpr std::array<std::uint8_t, 3> kCountColour{153, 165, 181};
std::string file_count_label(std::size_t files);
struct StatusLine {
  std::string count_label;
  std::optional<std::string> text;  // drawn after a separator, cut with "…", whole as tooltip
};
StatusLine status_line(const ExporterApp& app, float width_after_label);

// The display mode buttons "线条", "彩色", "交替隐藏".
struct DisplayButton {
  std::string_view label;
  bool selected = false;
  PreviewAction command;
};
float display_button_width(const ScreenRect& group);
std::array<DisplayButton, 3> display_buttons(const ExporterApp& app);

// The adjustment tool buttons in their bar order, with the panel tab each opens.
struct AdjustmentButton {
  std::string_view label;
  std::uint64_t tab = 0;
  bool enabled = true;
  bool selected = false;
};
// The five tool flags of the preview that the buttons switch.
struct ToolFlags {
  bool measuring_active = false;
  bool text_tool_active = false;
  bool stone_sheet_tool_active = false;
  bool text_editor_open = false;
  bool table_editor_open = false;
  bool placement_armed = false;
};
// The minimum button width: a fifth of the group less its spacing, never below zero.
float adjustment_button_width(const ScreenRect& group);
std::array<AdjustmentButton, 5> adjustment_buttons(bool file_current,
                                                   std::optional<std::uint64_t> open_tab,
                                                   bool stone_sheet_tool_active);

// The open tab of the adjustment panel (none while closed), and its change.
std::optional<std::uint64_t> load_tab(const UiMemory& memory);
void store_tab(UiMemory& memory, std::optional<std::uint64_t> tab);

// What a click on adjustment button `position` asks of the application besides the flags and
// the tab it sets here.
struct AdjustmentClick {
  bool show_stone_sheet = false;        // open the stone sheet in the table editor
  bool clear_annotation_state = false;  // annotation drag, press and selection cleared
  bool clear_measure_point = false;     // the current file's pending measuring point cleared
  bool clear_snap_data = false;
  bool request_preview = false;
};
// A click on a disabled button does nothing.
AdjustmentClick click_adjustment_button(UiMemory& memory, ToolFlags& flags, std::size_t position,
                                        bool file_current);

}  // namespace ov::exporter::bottom_bar
