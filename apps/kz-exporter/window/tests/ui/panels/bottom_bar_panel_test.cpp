// The bottom bar and the view strip drawn in a headless Dear ImGui context: the rectangles the
// bar leaves for later panels, and clicks on its buttons through scripted pointer frames.
#include "kz-exporter/ui/panels/bottom_bar_panel.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "headless_gui.hpp"
#include "ui/app_world.hpp"

namespace ov::exporter {
namespace {

const ScreenRect kBar{0, 844, 1200, 900};

class Headless {
 public:
  void frame(ExporterApp& app, UiContext& ui, bool smoke = false) {
    ui.begin_pass();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 900));
    ImGui::Begin("bar", nullptr, ImGuiWindowFlags_NoDecoration);
    layout::show_menus(app, ui, kBar, smoke);
    ImGui::End();
    ImGui::Render();
  }
  // A click at (x, y): pressed in one frame, released in the next.
  void click(ExporterApp& app, UiContext& ui, float x, float y) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    frame(app, ui);
    io.MouseDown[0] = true;
    frame(app, ui);
    io.MouseDown[0] = false;
    frame(app, ui);
  }

 private:
  testing::HeadlessGui gui_{ImVec2(1200, 900)};
};

TEST(BottomBarPanel, RecordsOfTheDrawnButtons) {
  World world;
  auto app = world.make();
  UiContext ui;
  Headless gui;
  gui.frame(*app, ui);
  const auto anchors = ui.memory.get<MenuAnchors>(ui_ids::bottom_menu_anchors());
  ASSERT_TRUE(anchors.has_value());
  EXPECT_EQ(anchors->rects[0], (ScreenRect{0, 856, 86, 888}));
  EXPECT_EQ(anchors->rects[2].min_x, 180);
  const auto tools = ui.memory.get<RectList>(ui_id("adjustment-tool-rects"));
  ASSERT_TRUE(tools.has_value());
  ASSERT_EQ(tools->rects.size(), 5u);
  for (const ScreenRect& r : tools->rects) EXPECT_GE(r.width(), 86);
  EXPECT_EQ(tools->rects[0].min_x, 274);
  EXPECT_FALSE(ui.memory.get<RectList>(ui_id("bottom-button-rects")).has_value());
  gui.frame(*app, ui, true);
  const auto kept = ui.memory.get<RectList>(ui_id("bottom-button-rects"));
  ASSERT_EQ(kept->rects.size(), 12u);
  // The export button fills the export column, centred in the bar's height.
  EXPECT_EQ(kept->rects.back(), (ScreenRect{1114, 856, 1200, 888}));
}

TEST(BottomBarPanel, MenuAndToolClicks) {
  World world;
  auto app = world.make();
  UiContext ui;
  Headless gui;
  gui.click(*app, ui, 40, 870);  // 文件
  EXPECT_EQ(ui.memory.read<MenuFlags>(ui_ids::floating_menu_open()).open,
            (std::array<bool, 3>{true, false, false}));
  gui.click(*app, ui, 130, 870);  // 设置 switches panels
  EXPECT_EQ(ui.memory.read<MenuFlags>(ui_ids::floating_menu_open()).open,
            (std::array<bool, 3>{false, true, false}));
  // Without a file 测量 is greyed out and 颜色 opens its tab.
  gui.click(*app, ui, 274 + 2 * 90 + 40, 870);
  EXPECT_EQ(bottom_bar::load_tab(ui.memory), std::nullopt);
  gui.click(*app, ui, 274 + 90 + 40, 870);
  EXPECT_EQ(bottom_bar::load_tab(ui.memory), 0u);
  // 交替隐藏 while measuring leaves the flag and sets the notice.
  app->tools.measurement_busy = true;
  gui.click(*app, ui, 1106 - 40, 870);
  EXPECT_FALSE(app->alternate_hidden);
  EXPECT_EQ(app->notice, std::string(kToolBusyNotice));
}

// The strip drawn at the top left of a window; the command a frame's click left.
std::optional<PreviewAction> strip_frame(const ExporterApp& app) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(600, 200));
  ImGui::Begin("strip", nullptr, ImGuiWindowFlags_NoDecoration);
  const auto command = layout::show_view_strip(app, 20);
  ImGui::End();
  ImGui::Render();
  return command;
}

TEST(ViewStripPanel, ClicksLeaveTheirCommand) {
  World world;
  auto app = world.make();
  Headless gui;
  ImGuiIO& io = ImGui::GetIO();
  // The first icon button sits at the window padding; its 16-point image has 4 points around.
  io.MousePos = ImVec2(12, 12);
  EXPECT_EQ(strip_frame(*app), std::nullopt);
  io.MouseDown[0] = true;
  strip_frame(*app);
  io.MouseDown[0] = false;
  EXPECT_EQ(strip_frame(*app), PreviewAction{preview_action::SetView{0}});
  EXPECT_EQ(strip_frame(*app), std::nullopt);
}

// One frame of the overlays over a 1000 x 700 document view.
void overlay_frame(ExporterApp& app, UiContext& ui) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(1000, 700));
  ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration);
  layout::show_preview_overlays(app, ui, ScreenRect{0, 0, 1000, 700});
  ImGui::End();
  ImGui::Render();
}

TEST(PreviewOverlays, WheelOverTheViewAndNotOverTheStrip) {
  World world;
  auto app = world.make({world.model("ring.jcd").string()});
  app->document_page = false;
  UiContext ui;
  Headless gui;
  ui.begin_pass();
  ui.pointer = std::array<float, 2>{500, 350};
  ui.events = {WheelEvent{0, 1, WheelUnit::Lines}};
  overlay_frame(*app, ui);
  EXPECT_FLOAT_EQ(app->document_camera.zoom, 1.1f);
  // The strip sits 84 points above the panel's bottom: the wheel there zooms nothing.
  ui.begin_pass();
  ui.pointer = std::array<float, 2>{500, 630};
  ui.events = {WheelEvent{0, 1, WheelUnit::Lines}};
  overlay_frame(*app, ui);
  EXPECT_FLOAT_EQ(app->document_camera.zoom, 1.1f);
}

TEST(PreviewOverlays, ProgressWindowWhileAnExportWithResultsRuns) {
  World world;
  auto app = world.make({world.model("ring.jcd").string()});
  app->document_page = false;
  UiContext ui;
  Headless gui;
  auto [sender, receiver] = core::unbounded_channel<ExportMessage>();
  app->export_events = std::move(receiver);
  ui.begin_pass();
  overlay_frame(*app, ui);
  // No result counted yet: no window.
  const ImGuiWindow* window = ImGui::FindWindowByName("preview-export-progress");
  EXPECT_TRUE(window == nullptr || !window->Active);
  app->export_total_tasks = 2;
  ui.begin_pass();
  overlay_frame(*app, ui);
  window = ImGui::FindWindowByName("preview-export-progress");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->Active);
  // 340 points wide, centred in the band from 12 to 988, 12 points below the top.
  EXPECT_FLOAT_EQ(window->Pos.x, 12 + (976 - 340) / 2.0f);
  EXPECT_FLOAT_EQ(window->Pos.y, 12);
  // A wheel over the window leaves the camera alone.
  ui.begin_pass();
  ui.pointer = std::array<float, 2>{500, 30};
  ui.events = {WheelEvent{0, 1, WheelUnit::Lines}};
  overlay_frame(*app, ui);
  EXPECT_FLOAT_EQ(app->document_camera.zoom, 1.0f);
}

}  // namespace
}  // namespace ov::exporter
