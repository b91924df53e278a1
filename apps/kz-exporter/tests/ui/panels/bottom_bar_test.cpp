/*
 * Checks the bottom bar and the view strip through the values they compute instead of through
 * drawn output. A bar rectangle goes into bar_geometry, and the resulting groups feed the anchors,
 * the button widths and the records that store_bar_records leaves in UiMemory for other panels.
 * Clicks change flag structs and the stored tab and report follow-up work in a returned value, so
 * the order of clicks inside a test matters. Tests that need application state build it from a
 * World.
 */
#include "kz-exporter/ui/panels/bottom_bar.hpp"

#include <gtest/gtest.h>

#include "ui/app_world.hpp"
#include "kz-exporter/ui/panels/view_strip.hpp"

namespace ov::exporter {
namespace {

using namespace bottom_bar;

// The bar is 56 points tall with its top at 844, so anchors placed 8 points above it come out at y
// 836.
ScreenRect bar_of(float width) { return ScreenRect{0, 844, width, 900}; }

// Twelve buttons share what the fixed parts leave: 1200 - 168 = 1032, and 1032 / 12 = 86. The 168
// is 100 for the status line, 32 for gaps between buttons inside the groups and 36 for gaps
// between the groups.
TEST(BottomBar, GroupsAtTwelveHundredPoints) {
  const ScreenRect bar = bar_of(1200);
  const BarGeometry g = bar_geometry(bar);
  EXPECT_EQ(g.button, 86);
  const auto span = [](const ScreenRect& r) { return std::array<float, 2>{r.min_x, r.max_x}; };
  EXPECT_EQ(span(g.menu), (std::array<float, 2>{0, 266}));
  EXPECT_EQ(span(g.adjustment), (std::array<float, 2>{274, 720}));
  EXPECT_EQ(span(g.status), (std::array<float, 2>{732, 832}));
  EXPECT_EQ(span(g.display), (std::array<float, 2>{840, 1106}));
  EXPECT_EQ(span(g.export_column), (std::array<float, 2>{1114, 1200}));
  EXPECT_EQ(g.menu.min_y, 844);
  EXPECT_EQ(g.menu.max_y, 900);
  // One fifth into the adjustment group: 274 + 446 / 5 = 363.2.
  EXPECT_FLOAT_EQ(adjustment_anchor(bar, g).x, 363.2f);
  EXPECT_EQ(adjustment_anchor(bar, g).y, 836);
  // Both take the 4-point gaps off the group width before dividing: (446 - 16) / 5 and (266 - 8) /
  // 3 are 86.
  EXPECT_EQ(adjustment_button_width(g.adjustment), 86);
  EXPECT_EQ(display_button_width(g.display), 86);
}

TEST(BottomBar, ButtonWidthAndStatusLineAcrossWidths) {
  struct Case {
    float width;
    float button;
    float status;
  };
  // The button width stays between 44 and 88. At 900 it is (900 - 168) / 12 = 61. At 1500 the cap
  // leaves 1500 - 68 - 12 * 88 = 376 to the status line, at 650 the floor leaves 650 - 68 - 12 *
  // 44 = 54, and below that the status line stops at 0 instead of going negative.
  const Case cases[] = {
      {696, 44, 100}, {900, 61, 100}, {1224, 88, 100}, {1500, 88, 376},
      {650, 44, 54},  {584, 44, 0},   {500, 44, 0},
  };
  for (const Case& c : cases) {
    const BarGeometry g = bar_geometry(bar_of(c.width));
    EXPECT_FLOAT_EQ(g.button, c.button) << c.width;
    EXPECT_FLOAT_EQ(g.status.width(), c.status) << c.width;
    // Menu and display keep three full buttons even at 500 points, so a shortage falls on the
    // status line first and then on the adjustment group.
    EXPECT_FLOAT_EQ(g.menu.width(), 3 * c.button + 8) << c.width;
    EXPECT_FLOAT_EQ(g.display.width(), 3 * c.button + 8) << c.width;
  }
  // Below 584 points the adjustment group narrows, down to nothing.
  EXPECT_FLOAT_EQ(bar_geometry(bar_of(584)).adjustment.width(), 236);
  // 584 is the exact fit once the status line and its 12-point gap are gone: 140 + 8 + 236 + 8 +
  // 140 + 8 + 44.
  EXPECT_LT(bar_geometry(bar_of(500)).adjustment.width(), 236);
  EXPECT_EQ(adjustment_button_width(bar_geometry(bar_of(300)).adjustment), 0);
}

TEST(BottomBar, MenuButtonsOpenOnePanelAtATime) {
  MenuFlags flags;
  click_menu(flags, 0);
  EXPECT_EQ(flags.open, (std::array<bool, 3>{true, false, false}));
  click_menu(flags, 1);  // 设置 while 文件 is open switches in one click
  EXPECT_EQ(flags.open, (std::array<bool, 3>{false, true, false}));
  click_menu(flags, 1);
  EXPECT_EQ(flags.open, (std::array<bool, 3>{false, false, false}));
}

TEST(BottomBar, RecordsLeftForLaterPanels) {
  const ScreenRect bar = bar_of(1200);
  const BarGeometry g = bar_geometry(bar);
  BarButtons buttons;
  for (std::size_t j = 0; j < 3; ++j) {
    // Buttons of 86 points stand 90 apart, which matches the 4-point gaps in the geometry.
    const float x = static_cast<float>(j) * 90;
    buttons.menu_anchors.rects[j] = ScreenRect{x, 856, x + 86, 888};
  }
  for (std::size_t i = 0; i < 5; ++i) {
    const float x = 274 + static_cast<float>(i) * 90;
    buttons.adjustment.push_back(ScreenRect{x, 856, x + 86, 888});
  }
  buttons.display = {ScreenRect{840, 856, 926, 888}, ScreenRect{930, 856, 1016, 888},
                     ScreenRect{1020, 856, 1106, 888}};
  buttons.export_button = ScreenRect{1114, 856, 1200, 888};
  MenuFlags flags;
  flags.open[2] = true;

  UiMemory memory;
  // The last argument decides whether the list of all button rectangles is stored; the records
  // checked next do not depend on it.
  store_bar_records(memory, bar, g, flags, buttons, false);
  EXPECT_EQ(memory.get<MenuFlags>(ui_ids::floating_menu_open()), flags);
  EXPECT_EQ(memory.get<MenuAnchors>(ui_ids::bottom_menu_anchors()), buttons.menu_anchors);
  // x is the left edge of the fifth adjustment button, 274 + 4 * 90 = 634. y is measured from the
  // bar top at 844, not from the button top at 856.
  EXPECT_EQ(memory.get<UiPoint>(ui_ids::material_path_anchor()), (UiPoint{634, 836}));
  EXPECT_EQ(memory.get<RectList>(ui_id("adjustment-tool-rects"))->rects, buttons.adjustment);
  EXPECT_FALSE(memory.get<RectList>(ui_id("bottom-button-rects")).has_value());
  store_bar_records(memory, bar, g, flags, buttons, true);
  const auto all = memory.get<RectList>(ui_id("bottom-button-rects"));
  ASSERT_TRUE(all.has_value());
  // 3 menu, 5 adjustment, 3 display and 1 export rectangle, so the adjustment buttons start at
  // index 3 and export is last at 11.
  ASSERT_EQ(all->rects.size(), 12u);
  EXPECT_EQ(all->rects[3], buttons.adjustment[0]);
  EXPECT_EQ(all->rects[11], buttons.export_button);
  // Four adjustment rectangles leave no material path anchor.
  UiMemory fewer;
  buttons.adjustment.pop_back();
  // This goes into a fresh memory because the anchor stored earlier could still be read from the
  // first one.
  store_bar_records(fewer, bar, g, flags, buttons, false);
  EXPECT_FALSE(fewer.get<UiPoint>(ui_ids::material_path_anchor()).has_value());
}

TEST(StatusLine, CountNoticeAndExportState) {
  World world;
  auto app = world.make();
  StatusLine line = status_line(*app, 100);
  EXPECT_EQ(line.count_label, "共 0 文件");
  EXPECT_EQ(line.text, std::nullopt);
  app->notice = "就绪以外的提示";
  EXPECT_EQ(status_line(*app, 100).text, "就绪以外的提示");
  EXPECT_EQ(status_line(*app, 20).text, std::nullopt);  // no room: neither separator nor text
  app->notice.reset();
  app->status_text = "准备导出";
  // With the notice gone status_text takes its place, and 21 points are just enough where 20 were
  // not.
  EXPECT_EQ(status_line(*app, 21).text, "准备导出");
}

TEST(DisplayButtons, FollowTheSlotsDisplayAndRefuseWhileMeasuring) {
  World world;
  auto app = world.make({world.model("ring.jcd").string()});
  // The two colour flags get opposite values so that the result shows which one counts: the first
  // button is selected because document_page_color is false.
  app->document_page_color = false;
  app->document_camera_color = true;
  auto buttons = display_buttons(*app);
  EXPECT_TRUE(buttons[0].selected);
  EXPECT_FALSE(buttons[1].selected);
  EXPECT_EQ(buttons[1].command, PreviewAction{preview_action::SetColor{true}});
  EXPECT_EQ(display_button_width(ScreenRect{0, 0, 8, 32}), 0);
  // 交替隐藏 while measuring leaves the flag and says why.
  app->tools.measurement_busy = true;
  app->run_preview_action(buttons[2].command);
  EXPECT_FALSE(app->alternate_hidden);
  EXPECT_EQ(app->notice, std::string(kToolBusyNotice));
  EXPECT_EQ(status_line(*app, 100).text, std::string(kToolBusyNotice));
}

TEST(AdjustmentButtons, StatesAndClicks) {
  // Without a file only 颜色 and 材质路径 react.
  auto none = adjustment_buttons(false, std::nullopt, false);
  EXPECT_EQ(none[0].label, "石单");
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(none[i].enabled, i == 1 || i == 4) << i;
  UiMemory memory;
  ToolFlags flags;
  for (std::size_t i : {0u, 2u, 3u}) {
    // The click handler checks for a file itself, so these buttons do nothing even if a click
    // reaches them while disabled.
    const AdjustmentClick click = click_adjustment_button(memory, flags, i, false);
    EXPECT_FALSE(click.show_stone_sheet || click.request_preview);
  }
  EXPECT_EQ(load_tab(memory), std::nullopt);

  // 颜色 twice opens, then closes.
  click_adjustment_button(memory, flags, 1, false);
  // Button index and tab number differ: button 0 opens tab 2, button 1 tab 0, button 2 tab 1 and
  // button 3 tab 3.
  EXPECT_EQ(load_tab(memory), 0u);
  EXPECT_TRUE(adjustment_buttons(false, load_tab(memory), false)[1].selected);
  click_adjustment_button(memory, flags, 1, false);
  EXPECT_EQ(load_tab(memory), std::nullopt);

  // 测量 switches to tab 1 with measuring on; again it closes and measuring stays on.
  click_adjustment_button(memory, flags, 1, true);
  // Set by hand so that the start of measuring has a text tool to switch off.
  flags.text_tool_active = true;
  AdjustmentClick measure = click_adjustment_button(memory, flags, 2, true);
  EXPECT_EQ(load_tab(memory), 1u);
  EXPECT_TRUE(flags.measuring_active);
  EXPECT_FALSE(flags.text_tool_active);
  // The preview and the two resets come back as requests, which leaves carrying them out to the
  // caller.
  EXPECT_TRUE(measure.request_preview && measure.clear_snap_data && measure.clear_measure_point);
  measure = click_adjustment_button(memory, flags, 2, true);
  EXPECT_EQ(load_tab(memory), std::nullopt);
  EXPECT_TRUE(flags.measuring_active);
  EXPECT_FALSE(measure.request_preview);

  // 文字 twice stays open on tab 3 with the text tool on.
  for (int i = 0; i < 2; ++i) {
    const AdjustmentClick text = click_adjustment_button(memory, flags, 3, true);
    EXPECT_EQ(load_tab(memory), 3u);
    EXPECT_TRUE(flags.text_tool_active && flags.text_editor_open);
    // Measuring was still on from the block above; the text tool ends it.
    EXPECT_FALSE(flags.measuring_active || text.request_preview);
  }
  // 石单 opens tab 2 and the sheet; it is selected only with the stone sheet tool on.
  EXPECT_TRUE(click_adjustment_button(memory, flags, 0, true).show_stone_sheet);
  EXPECT_EQ(load_tab(memory), 2u);
  EXPECT_FALSE(adjustment_buttons(true, 2, false)[0].selected);
  EXPECT_TRUE(adjustment_buttons(true, 0, true)[0].selected);
  EXPECT_EQ(adjustment_button_width(ScreenRect{0, 0, 446, 56}), 86);
}

TEST(ViewStrip, TextsSelectionAndCommands) {
  using preview_hotkeys::HotkeyBinding;
  const std::vector<HotkeyBinding> none;
  const auto toggles = view_strip::display_toggles(false, false, none);
  EXPECT_EQ(toggles[0].text, "线图 [未绑定]");
  EXPECT_TRUE(toggles[0].selected);
  // Without a key this toggle shows its bare name, not the [未绑定] mark that 线图 carries.
  EXPECT_EQ(toggles[2].text, "交替隐藏");
  EXPECT_EQ(toggles[2].tooltip, std::string(view_strip::kAlternateHiddenHint));
  // A binding holds a key, a command number and modifier bits. Here 8 is shown as Ctrl+, 1 adds no
  // prefix and key 0x70 reads F1; two keys for one command are joined by a slash.
  const std::vector<HotkeyBinding> bound{
      {'F', 3201, 0}, {0x70, 3201, 1}, {'H', 2004, 8}, {'L', 3101, 0}};
  const auto keyed = view_strip::display_toggles(true, true, bound);
  EXPECT_EQ(keyed[0].text, "线图 [L]");
  EXPECT_EQ(keyed[1].text, "光影图 [未绑定]");
  EXPECT_TRUE(keyed[1].selected && keyed[2].selected);
  EXPECT_EQ(keyed[2].text, "交替隐藏 [Ctrl+H]");

  const auto buttons = view_strip::view_buttons(6, bound);
  EXPECT_EQ(buttons[0].tooltip, "正视 · F / F1");
  EXPECT_EQ(buttons[1].tooltip, "后视");
  EXPECT_TRUE(buttons[6].selected);
  EXPECT_EQ(buttons[6].action, PreviewAction{preview_action::SetView{6}});
  // The eighth button fits the image and is not a view, so view number 7 must not select it
  // either.
  for (std::uint64_t view = 0; view < 8; ++view) {
    EXPECT_FALSE(view_strip::view_buttons(view, bound)[7].selected);
  }
  EXPECT_EQ(buttons[7].action, PreviewAction{preview_action::Fit{}});
  EXPECT_EQ(view_strip::icon_image_size(20), 16);
  EXPECT_EQ(view_strip::icon_image_size(36), 28);
  EXPECT_EQ(view_strip::icon_set(true), 1u);
}

}  // namespace
}  // namespace ov::exporter
