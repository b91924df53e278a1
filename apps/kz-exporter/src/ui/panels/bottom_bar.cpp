/*
 * Computes the bottom bar's layout, the labels and states of its buttons, and the effect of clicks
 * on them. bar_geometry divides the bar into groups, the button width helpers divide those groups
 * again, and store_bar_records publishes the resulting rectangles and anchors in the UI memory.
 * Tool clicks change the stored tab and the tool flags directly and return the remaining work as
 * flags in AdjustmentClick, which the caller has to carry out.
 */
#include "kz-exporter/ui/panels/bottom_bar.hpp"

#include <algorithm>
#include <cmath>

#include "kz-exporter/ui/shell/exporter_app.hpp"

namespace ov::exporter::bottom_bar {

namespace {
// Button widths of the bar stay within these bounds.
constexpr float kMinButton = 44;
constexpr float kMaxButton = 88;
constexpr float kGap = 8;
// Above and below this many points left after the count label the status text is shown.
constexpr float kStatusTextMinWidth = 20;

struct ToolRow {
  std::string_view label;
  std::uint64_t tab;
  bool needs_file;
};
// The order matters: adjustment_buttons treats row 0 specially, click_adjustment_button switches
// on positions 0, 2 and 3, and store_bar_records takes index 4 as the material path. The tab
// number is separate from the position.
constexpr std::array<ToolRow, 5> kToolRows{{
    {"石单", 2, true},
    {"颜色", 0, false},
    {"测量", 1, true},
    {"文字", 3, true},
    {"材质路径", 4, false},
}};

ScreenRect column(const ScreenRect& bar, float left, float right) {
  return ScreenRect{left, bar.min_y, right, bar.max_y};
}
}  // namespace

// Export and display are laid out from the right edge, menu and adjustment from the left, and the
// status line gets the rest. For a bar from 0 to 1000 the button width is 832 / 12 = 69.3, the
// menu ends at 216, adjustment spans 224 to 586.7, status 598.7 to 698.7 and display starts at
// 706.7.
BarGeometry bar_geometry(const ScreenRect& bar) {
  BarGeometry g;
  // The width less the gaps and the status line's share, in twelve button widths.
  const float s = std::clamp((bar.width() - 56 - 112) / 12, kMinButton, kMaxButton);
  g.button = s;
  g.export_column = column(bar, bar.max_x - s, bar.max_x);
  // A NaN operand gives way to the other one, as fmax and fmin do.
  const float display_right = std::fmax(bar.max_x - s - kGap, bar.min_x);
  g.display = column(bar, display_right - (3 * s + kGap), display_right);
  const float h = std::fmax(g.display.min_x - kGap, bar.min_x);
  g.menu = column(bar, bar.min_x, bar.min_x + 3 * s + kGap);
  // Capping at h keeps adjustment and status from running into the display group. In a bar 300
  // wide h is 100 and x0 would be 148, so both groups shrink to zero width at 100.
  const float x0 = std::fmin(bar.min_x + 3 * s + 16, h);
  const float x1 = std::fmin(x0 + 5 * s + 16, h);
  g.adjustment = column(bar, x0, x1);
  g.status = column(bar, std::fmin(x1 + 12, h), h);
  return g;
}

// At most one menu is open afterwards. The old state must be read before the fill, or a click on
// the open menu would reopen it instead of closing it.
void click_menu(MenuFlags& flags, std::size_t menu) {
  if (menu >= flags.open.size()) return;
  const bool was_open = flags.open[menu];
  flags.open.fill(false);
  flags.open[menu] = !was_open;
}

// The anchor lies a fifth of the way along the adjustment group and 8 points above the bar.
UiPoint adjustment_anchor(const ScreenRect& bar, const BarGeometry& geometry) {
  const float x0 = geometry.adjustment.min_x;
  const float x1 = geometry.adjustment.max_x;
  return UiPoint{x0 + (x1 - x0) / 5, bar.min_y - 8};
}

void store_bar_records(UiMemory& memory, const ScreenRect& bar, const BarGeometry& geometry,
                       const MenuFlags& flags, const BarButtons& buttons, bool smoke_mode) {
  memory.store(ui_ids::floating_menu_open(), flags);
  memory.store(ui_ids::bottom_menu_anchors(), buttons.menu_anchors);
  memory.store(ui_ids::adjustment_anchor(), adjustment_anchor(bar, geometry));
  // Index 4 is the material path button; with fewer rectangles its anchor is not stored in this
  // call.
  if (buttons.adjustment.size() > 4) {
    memory.store(ui_ids::material_path_anchor(),
                 UiPoint{buttons.adjustment[4].min_x, bar.min_y - 8});
  }
  if (smoke_mode) {
    // The joined list has a fixed order: menus, adjustment tools, display buttons, then export.
    RectList all;
    all.rects.assign(buttons.menu_anchors.rects.begin(), buttons.menu_anchors.rects.end());
    all.rects.insert(all.rects.end(), buttons.adjustment.begin(), buttons.adjustment.end());
    all.rects.insert(all.rects.end(), buttons.display.begin(), buttons.display.end());
    all.rects.push_back(buttons.export_button);
    memory.store(ui_id("bottom-button-rects"), std::move(all));
  }
  memory.store(ui_id("adjustment-tool-rects"), RectList{buttons.adjustment});
}

std::string file_count_label(std::size_t files) { return "共 " + std::to_string(files) + " 文件"; }

// A notice takes precedence over the status text. The ready status is left out, so an idle bar
// shows just the file count.
StatusLine status_line(const ExporterApp& app, float width_after_label) {
  StatusLine line;
  line.count_label = file_count_label(app.files.size());
  const std::string& text = app.notice ? *app.notice : app.status_text;
  if (text != kReadyStatus && width_after_label > kStatusTextMinWidth) line.text = text;
  return line;
}

// Undoes the sum in bar_geometry: the group is 3 * s + 8 wide, so taking off the gap and dividing
// by 3 gives s again. A group narrower than the gap gives 0.
float display_button_width(const ScreenRect& group) {
  return std::max((group.width() - kGap) / 3, 0.0f);
}

std::array<DisplayButton, 3> display_buttons(const ExporterApp& app) {
  // Lines and colour follow the slots' display also while the single view is shown.
  const bool colour = app.document_page_color;
  return {{
      {"线条", !colour, preview_action::SetColor{false}},
      {"彩色", colour, preview_action::SetColor{true}},
      {"交替隐藏", app.alternate_hidden, preview_action::ToggleAlternateHidden{}},
  }};
}

// The adjustment group is 5 * s + 16 wide, so this gives s back unless bar_geometry had to shorten
// the group.
float adjustment_button_width(const ScreenRect& group) {
  return std::max((group.width() - 16) / 5, 0.0f);
}

std::array<AdjustmentButton, 5> adjustment_buttons(bool file_current,
                                                   std::optional<std::uint64_t> open_tab,
                                                   bool stone_sheet_tool_active) {
  std::array<AdjustmentButton, 5> buttons;
  for (std::size_t i = 0; i < kToolRows.size(); ++i) {
    const ToolRow& row = kToolRows[i];
    buttons[i].label = row.label;
    buttons[i].tab = row.tab;
    buttons[i].enabled = file_current || !row.needs_file;
    // The stone sheet button follows its tool flag, not the open tab, because its tab can be open
    // while the tool is off.
    buttons[i].selected = i == 0 ? stone_sheet_tool_active : open_tab == row.tab;
  }
  return buttons;
}

std::optional<std::uint64_t> load_tab(const UiMemory& memory) {
  return memory.read<OpenTab>(ui_ids::adjustment_tab()).tab;
}

void store_tab(UiMemory& memory, std::optional<std::uint64_t> tab) {
  memory.store(ui_ids::adjustment_tab(), OpenTab{tab});
}

// A position out of range or a tool that lacks its file returns before anything is stored.
// Positions 0 and 3 open their tab on every click; the others toggle it, and position 2 also
// switches tools.
AdjustmentClick click_adjustment_button(UiMemory& memory, ToolFlags& flags, std::size_t position,
                                        bool file_current) {
  AdjustmentClick click;
  if (position >= kToolRows.size()) return click;
  const ToolRow& row = kToolRows[position];
  if (row.needs_file && !file_current) return click;
  const std::optional<std::uint64_t> open = load_tab(memory);
  switch (position) {
    case 0:  // 石单: opens its tab and the stone sheet; never closes the panel
      store_tab(memory, row.tab);
      click.show_stone_sheet = true;
      return click;
    case 3:  // 文字: opens its tab on every click and switches the text tool on
      store_tab(memory, row.tab);
      flags.measuring_active = false;
      flags.text_tool_active = true;
      flags.stone_sheet_tool_active = false;
      flags.text_editor_open = true;
      flags.table_editor_open = false;
      flags.placement_armed = false;
      click.clear_annotation_state = true;
      click.clear_measure_point = file_current;
      return click;
    default:
      break;
  }
  // A second click closes the tab and leaves the tool flags as they are; only the opening click of
  // position 2 changes them.
  if (open == row.tab) {
    store_tab(memory, std::nullopt);
    return click;
  }
  store_tab(memory, row.tab);
  if (position == 2) {  // 测量: measuring on, every other tool off, fresh snap data
    flags.measuring_active = true;
    flags.text_tool_active = false;
    flags.stone_sheet_tool_active = false;
    flags.text_editor_open = false;
    flags.table_editor_open = false;
    flags.placement_armed = false;
    click.clear_annotation_state = true;
    click.clear_measure_point = file_current;
    click.clear_snap_data = true;
    click.request_preview = true;
  }
  return click;
}

}  // namespace ov::exporter::bottom_bar
