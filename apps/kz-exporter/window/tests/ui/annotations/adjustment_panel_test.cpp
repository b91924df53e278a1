// The adjustment tools panel drawn in a headless Dear ImGui context: which tab shows, where the
// panel sits, the records it leaves in per-id memory, and clicks on its widgets read back from
// the application.
#include "kz-exporter/ui/annotations/adjustment_panel.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

#include "headless_gui.hpp"
#include "kz-exporter/ui/annotations/material_path.hpp"
#include "ov-scene/material_resources/mtl_file.hpp"
#include "ui/app_world.hpp"

namespace ov::exporter {
namespace {

using namespace adjustment_tools;

// Drives the adjustment panel through real Dear ImGui frames and keeps what the panel needs
// between them. A test stores a tab and the two anchors in ui.memory, changes fields of the
// application, and runs frame(), settled() or click(). It then looks at the returned rectangle,
// the records in ui.memory, the draw data or the application. The ImGui context lives as long as
// this object, so a test creates it before making any ImGui call of its own. Tab and anchors must
// both be stored before a frame can return a rectangle.
class PanelFrames {
 public:
  explicit PanelFrames(ImVec2 display = ImVec2(1040, 680)) : gui_(display) {}

  // One frame: the panel drawn from inside a full-screen host window, as the layout does.
  std::optional<ScreenRect> frame(ExporterApp& app, float viewport_height = 600) {
    // The pass starts before anything is drawn, so records stamped during this frame carry the
    // current ui.pass, which the popup test compares against.
    ui.begin_pass();
    ImGui::NewFrame();
    // Position and size apply to the next window begun, so they have to come before Begin.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
    auto rect = show_panel(ui, app, viewport_height, picker);
    ImGui::End();
    // Render closes the frame and builds the draw data that the notice test searches for a colour.
    ImGui::Render();
    return rect;
  }
  // A newly shown panel takes its size and place in its second frame.
  std::optional<ScreenRect> settled(ExporterApp& app) {
    frame(app);
    return frame(app);
  }
  // Takes three frames: the pointer arrives first so that the widget is hovered, then the button
  // goes down, then it comes up, which is when an ImGui button reports a click. The pointer stays
  // at the point afterwards.
  void click(ExporterApp& app, float x, float y) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    frame(app);
    io.MouseDown[0] = true;
    frame(app);
    io.MouseDown[0] = false;
    frame(app);
  }
  // Clicks down the panel's left column until `changed` holds; the point clicked, if any.
  std::optional<float> click_down_until(ExporterApp& app, const ScreenRect& panel, float x,
                                        const std::function<bool()>& changed) {
    // Every probe is a full click, so widgets above the wanted one are clicked too. The test of
    // `changed` follows the click, so a condition that already holds still costs one click. The
    // returned y lets the caller hit the same widget again.
    for (float y = panel.min_y + 2; y < panel.max_y; y += 3) {
      click(app, x, y);
      if (changed()) return y;
    }
    return std::nullopt;
  }
  // Each anchor gives the left edge and the bottom of its panel: with {400, 600}, tab 0 has min_x
  // 400 and max_y 600. Tab 4 uses the second one.
  void anchors(UiPoint adjustment, UiPoint material) {
    ui.memory.store(ui_ids::adjustment_anchor(), adjustment);
    ui.memory.store(ui_ids::material_path_anchor(), material);
  }

  UiContext ui;
  // Stands in for the folder dialog: it notes the folder it was asked to start in and answers with
  // `picked`. While `picked` is empty it returns no folder, as a cancelled dialog would.
  FolderPicker picker = [this](const fs::path& start) {
    picker_starts.push_back(start);
    return picked;
  };
  std::vector<fs::path> picker_starts;
  std::optional<fs::path> picked;

 private:
  // Declared last, so the context is destroyed before the UI memory and the picker's records.
  testing::HeadlessGui gui_;
};

TEST(AdjustmentPanel, ShowsOnlyAnOpenTabAtItsAnchor) {
  World world;
  auto app = world.make();
  PanelFrames frames;
  EXPECT_FALSE(frames.frame(*app));  // no tab stored

  store_tab(frames.ui.memory, 0);
  EXPECT_FALSE(frames.frame(*app));  // no anchor yet
  // A tab without its anchor draws nothing but stays stored, so it appears as soon as the anchor
  // is known.
  EXPECT_EQ(load_tab(frames.ui.memory), 0u);

  frames.anchors({400, 600}, {700, 640});
  const auto rect = frames.frame(*app);
  ASSERT_TRUE(rect);
  EXPECT_FLOAT_EQ(rect->width(), 300);  // the window's minimum width already gives 300
  EXPECT_FLOAT_EQ(rect->min_x, 400);
  EXPECT_FLOAT_EQ(rect->max_y, 600);  // grows upwards from its anchor
  // The rectangle left in memory has to equal the returned one, because other code can learn the
  // panel's place from memory alone.
  EXPECT_EQ(frames.ui.memory.get<ScreenRect>(ui_ids::adjustment_panel_rect()), rect);
  const auto rows = frames.ui.memory.get<RectList>(ids::color_rects());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->rects.size(), 4u);
  // Starts at 1 to compare each row with the one before it; the strict comparison also rejects two
  // rows at the same height.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_GT(rows->rects[i].min_y, rows->rects[i - 1].min_y);
  EXPECT_TRUE(frames.ui.memory.get<ScreenRect>(ids::background_swatch()));
  EXPECT_EQ(frames.ui.memory.read<RectList>(ids::quick_colors("background")).rects.size(), 5u);
  // Without a model the text, stone sheet and measure rows offer no colours.
  EXPECT_FALSE(frames.ui.memory.get<RectList>(ids::quick_colors("text")));

  // The material path tab sits at its own anchor.
  store_tab(frames.ui.memory, 4);
  const auto material = frames.frame(*app);
  ASSERT_TRUE(material);
  EXPECT_FLOAT_EQ(material->min_x, 700);
  EXPECT_FLOAT_EQ(material->max_y, 640);
  // Only the colour tab leaves its rows.
  EXPECT_FALSE(frames.ui.memory.get<RectList>(ids::color_rects()));

  // A tab of 5 or more shows nothing, and the records of the last frame go.
  store_tab(frames.ui.memory, 5);
  EXPECT_FALSE(frames.frame(*app));
  EXPECT_EQ(load_tab(frames.ui.memory), 5u);
  EXPECT_FALSE(frames.ui.memory.get<ScreenRect>(ui_ids::adjustment_panel_rect()));
  EXPECT_FALSE(frames.ui.memory.get<RectList>(ids::color_rects()));
}

TEST(AdjustmentPanel, TheApplicationsNoticeInTheWarningColour) {
  World world;
  auto app = world.make();
  PanelFrames frames;
  frames.anchors({400, 600}, {700, 640});
  const auto warned = [] {
    // Packed the way ImGui stores vertex colours, so an exact comparison finds the notice. Text
    // drawn with a changed alpha would not match.
    const ImU32 wanted =
        IM_COL32(kWarningColor[0], kWarningColor[1], kWarningColor[2], kWarningColor[3]);
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
        if (v.col == wanted) return true;
      }
    }
    return false;
  };
  // Tabs 2 and 3 are left out because they show only while a placement is awaited.
  for (const std::uint64_t tab : {0, 1, 4}) {
    store_tab(frames.ui.memory, tab);
    // The message set for the previous tab is still there, and without this reset the first
    // expectation would fail from the second tab on.
    app->adjustment_message.reset();
    // Once the panel has settled, a single further frame is enough for the notice to reach the
    // draw data.
    frames.settled(*app);
    EXPECT_FALSE(warned()) << tab;
    app->adjustment_message = "范围统计未应用：x";
    frames.frame(*app);
    EXPECT_TRUE(warned()) << tab;
  }
}

TEST(AdjustmentPanel, StaysEightPointsInsideTheScreen) {
  World world;
  auto app = world.make();
  PanelFrames frames;
  store_tab(frames.ui.memory, 0);
  // The first anchor lies left of the screen and below its 680 points, so both edges are pulled
  // in, to 8 and 672. The second is 20 points from the right edge, so only x moves, to end at
  // 1032, while its bottom stays at 300.
  frames.anchors({-100, 900}, {1040 - 20, 300});
  auto rect = frames.frame(*app);
  ASSERT_TRUE(rect);
  EXPECT_FLOAT_EQ(rect->min_x, 8);
  EXPECT_FLOAT_EQ(rect->max_y, 680 - 8);
  store_tab(frames.ui.memory, 4);
  rect = frames.frame(*app);
  ASSERT_TRUE(rect);
  EXPECT_FLOAT_EQ(rect->max_x, 1040 - 8);
  EXPECT_FLOAT_EQ(rect->max_y, 300);
}

TEST(AdjustmentPanel, ToolWindowsAndPlacementHideTabs) {
  World world;
  auto app = world.make({world.model("a.jcd").string()});
  PanelFrames frames;
  frames.anchors({400, 600}, {700, 600});
  for (std::uint64_t tab : {2u, 3u}) {
    store_tab(frames.ui.memory, tab);
    // Reset for each tab, since the previous round leaves it true.
    app->table_editor.awaiting_placement = false;
    EXPECT_FALSE(frames.frame(*app)) << tab;
    app->table_editor.awaiting_placement = true;
    EXPECT_TRUE(frames.frame(*app)) << tab;
  }
  store_tab(frames.ui.memory, 0);
  // Either open window hides the panel by itself, so the flags are tried one at a time. The stored
  // tab survives both and the panel returns without being chosen again.
  app->table_editor.text_modal_open = true;
  EXPECT_FALSE(frames.frame(*app));
  app->table_editor.text_modal_open = false;
  app->table_editor.table_window_open = true;
  EXPECT_FALSE(frames.frame(*app));
  EXPECT_EQ(load_tab(frames.ui.memory), 0u);
  app->table_editor.table_window_open = false;
  EXPECT_TRUE(frames.frame(*app));
}

TEST(AdjustmentPanel, QuickColoursAndCloseButton) {
  World world;
  auto app = world.make({world.model("a.jcd").string()});
  PanelFrames frames;
  frames.anchors({400, 600}, {700, 600});
  store_tab(frames.ui.memory, 0);
  ASSERT_TRUE(frames.settled(*app));
  for (const char* key : {"text", "table", "measure", "background"}) {
    EXPECT_EQ(frames.ui.memory.read<RectList>(ids::quick_colors(key)).rects.size(), 5u) << key;
  }
  // 深蓝灰, the background set's last swatch.
  const ScreenRect dark = frames.ui.memory.read<RectList>(ids::quick_colors("background")).rects[4];
  // Ten points in from the corner lands inside the swatch instead of on its edge.
  frames.click(*app, dark.min_x + 10, dark.min_y + 10);
  EXPECT_EQ(app->settings.background, (std::array<std::uint8_t, 3>{24, 30, 40}));
  // 蓝色 for the measurements, 金黄 for the draft's text.
  const ScreenRect blue = frames.ui.memory.read<RectList>(ids::quick_colors("measure")).rects[4];
  frames.click(*app, blue.min_x + 10, blue.min_y + 10);
  // The colours belong to different owners: the background to the settings, the measurement colour
  // to the open file, the text colour to the editor's draft.
  EXPECT_EQ(app->files[0].measure.color, (views::Rgb{40, 140, 235}));
  const ScreenRect gold = frames.ui.memory.read<RectList>(ids::quick_colors("text")).rects[3];
  frames.click(*app, gold.min_x + 10, gold.min_y + 10);
  EXPECT_EQ(app->table_editor.draft.color, (views::Rgb{255, 170, 20}));
  EXPECT_TRUE(world.requests().empty());  // colours request no preview here

  // "关闭" on the header row closes the panel.
  const auto panel = frames.frame(*app);
  ASSERT_TRUE(panel);
  bool closed = false;
  // Sweeps the header row in steps of 4 points, as the button's place is not recorded. It stops at
  // the first click that removes the stored tab, unlike tab 5, which hides the panel but stays
  // stored.
  for (float x = panel->min_x + 12; x < panel->max_x && !closed; x += 4) {
    frames.click(*app, x, panel->min_y + 22);
    closed = !load_tab(frames.ui.memory).has_value();
  }
  EXPECT_TRUE(closed);
  EXPECT_FALSE(frames.frame(*app));
}

TEST(AdjustmentPanel, SwitchingMeasuringOnRequestsOnePreview) {
  World world;
  auto app = world.make({world.model("a.jcd").string()});
  PanelFrames frames;
  frames.anchors({400, 600}, {700, 600});
  store_tab(frames.ui.memory, 1);
  auto panel = frames.settled(*app);
  ASSERT_TRUE(panel);
  // Reading the requests also takes them, so this discards those made while loading and leaves the
  // count below to the click alone.
  world.requests();
  // A notice, an active text tool and a half-made measurement are set up here, because switching
  // measuring on has to clear all three.
  app->snap_message = "正在准备自动捕捉，请稍后";
  app->table_editor.text_tool_on = true;
  app->files[0].measure.pending = PendingMeasurePoint{};

  const auto y = frames.click_down_until(*app, *panel, panel->min_x + 18,
                                         [&] { return app->tools.measurement_busy; });
  ASSERT_TRUE(y);
  EXPECT_EQ(world.requests().size(), 1u);
  EXPECT_FALSE(app->snap_message);
  EXPECT_FALSE(app->table_editor.text_tool_on);
  EXPECT_FALSE(app->files[0].measure.pending);

  app->snap_message = "正在准备自动捕捉，请稍后";
  // The same point switches measuring off again. That requests no preview and leaves the snap
  // message standing.
  frames.click(*app, panel->min_x + 18, *y);
  EXPECT_FALSE(app->tools.measurement_busy);
  EXPECT_TRUE(world.requests().empty());
  EXPECT_TRUE(app->snap_message);
}

// Writes a default material as an .mtl file, creating the parent folders first because the install
// tree starts out empty.
void write_material(const fs::path& path) {
  fs::create_directories(path.parent_path());
  const auto bytes = scene::write_mtl(scene::MtlMaterial{});
  testing::write_bytes(path, std::string(bytes.begin(), bytes.end()));
}

TEST(AdjustmentPanel, MaterialPathButtons) {
  World world;
  const fs::path model = world.model("a.jcd");
  auto app = world.make({model.string()});
  const fs::path install = world.scratch.path() / "VidirUVO";
  write_material(install / "Material" / "gold.mtl");
  PanelFrames frames;
  frames.anchors({400, 600}, {500, 600});
  store_tab(frames.ui.memory, 4);
  auto panel = frames.settled(*app);
  ASSERT_TRUE(panel);

  // 选择文件夹 opens the picker in the resources (the built-in folder does not exist here).
  frames.picked = install;
  // Probes downwards until the picker has been called. The chosen install folder holds a Material
  // folder, and that subfolder becomes the setting.
  const auto y = frames.click_down_until(*app, *panel, panel->min_x + 20,
                                         [&] { return !frames.picker_starts.empty(); });
  ASSERT_TRUE(y);
  EXPECT_EQ(frames.picker_starts.front(), app->settings.resource_root);
  EXPECT_EQ(app->settings.material_directory, install / "Material");
  EXPECT_EQ(testing::read_all(world.data_folder() / kMaterialPathSettingName),
            Json((install / "Material").string()).dump());

  // During an export neither button does anything.
  app->settings.formats.fill(false);
  // One format is switched on after clearing the rest, so the export has something to write.
  app->settings.formats[0] = true;
  app->start_export({model});
  ASSERT_TRUE(app->export_events);
  frames.picker_starts.clear();
  // Sweeps the whole row, so both buttons are clicked while the export runs.
  for (float x = panel->min_x + 20; x < panel->max_x; x += 6) frames.click(*app, x, *y);
  EXPECT_TRUE(frames.picker_starts.empty());
  EXPECT_EQ(app->settings.material_directory, install / "Material");

  // Afterwards 使用内置 writes null and disables itself.
  world.end_jobs();
  // Bounded to three polls, so an export that does not finish fails the assertion below instead of
  // hanging the test.
  for (int i = 0; i < 3 && app->export_events; ++i) app->poll_background_results();
  ASSERT_FALSE(app->export_events);
  // The sweep starts on the folder button, so the picker must now return nothing or it would set
  // the folder again.
  frames.picked.reset();
  for (float x = panel->min_x + 20; x < panel->max_x && app->settings.material_directory; x += 6) {
    frames.click(*app, x, *y);
  }
  EXPECT_EQ(app->settings.material_directory, std::nullopt);
  EXPECT_EQ(testing::read_all(world.data_folder() / kMaterialPathSettingName), "null");
  EXPECT_FALSE(can_use_built_in(*app));
}

TEST(AdjustmentPanel, SmokeBackgroundPopupOpensOnce) {
  World world;
  auto app = world.make({"--ui-smoke", "--ui-smoke-background-popup"});
  PanelFrames frames;
  frames.anchors({400, 600}, {700, 600});
  store_tab(frames.ui.memory, 0);
  ASSERT_TRUE(frames.frame(*app));
  EXPECT_TRUE(frames.ui.memory.read<Flag>(ids::smoke_background_popup_opened()).value);
  // The next frame sees the open popup and notes it for the pointer routing.
  frames.frame(*app);
  // The stamp must equal the current pass; one left by an earlier frame would not count.
  EXPECT_EQ(frames.ui.memory.get<PassStamp>(ui_ids::adjustment_popup_input_frame()),
            PassStamp{frames.ui.pass});
}

}  // namespace
}  // namespace ov::exporter
