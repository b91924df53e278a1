// The floating panels, the export button and the progress window drawn in a headless Dear ImGui
// context: scripted frames and clicks, with what the frames changed in the application read back.
#include "kz-exporter/ui/panels/floating_panels_panel.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "headless_gui.hpp"
#include "ui/app_world.hpp"

namespace ov::exporter {
namespace {

// Harness that owns a headless GUI and the panel services, and draws a floating panel and the
// export controls as two windows of the same frame. A test prepares the app, runs frames or clicks
// at screen points, then checks the app, the button's rectangle or the vertex count.
class Panels {
 public:
  // The channel's two ends arrive as a pair and are moved into the aggregate, which the lambda
  // allows within the initializer list.
  Panels()
      : services_([] {
          auto [sender, receiver] = core::unbounded_channel<std::string>();
          return layout::PanelServices{{}, {}, std::move(sender), std::move(receiver)};
        }()) {}

  // One frame of panel `index` at the top left; returns the vertices drawn.
  int frame(ExporterApp& app, std::uint64_t index) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    // An index past 2 borrows the third panel's size, so 7 stays inside the size table, while
    // show_floating_panel below still receives the 7 itself.
    const auto size = layout::kFloatingPanelSizes[std::min<std::uint64_t>(index, 2)];
    ImGui::SetNextWindowSize(ImVec2(size[0], size[1]));
    ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
    layout::show_floating_panel(size[0], size[1], index, app, services_);
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(400, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    ImGui::Begin("export", nullptr, ImGuiWindowFlags_NoDecoration);
    button = layout::show_export_button(app, 200);
    layout::show_export_progress(app, 300);
    ImGui::End();
    ImGui::Render();
    return ImGui::GetDrawData()->TotalVtxCount;
  }
  // Dear ImGui samples the pointer at NewFrame, so hover, press and release each need a frame; a
  // press undone before the next NewFrame would go unseen.
  void click(ExporterApp& app, std::uint64_t index, float x, float y) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    frame(app, index);
    io.MouseDown[0] = true;
    frame(app, index);
    io.MouseDown[0] = false;
    frame(app, index);
  }
  layout::PanelServices& services() { return services_; }
  ScreenRect button;

 private:
  // Declared before services_, so the GUI is built first and torn down last.
  testing::HeadlessGui gui_{ImVec2(1200, 900)};
  layout::PanelServices services_;
};

TEST(FloatingPanelsPanel, EveryPanelDrawsInEveryState) {
  World world;
  auto app = world.make({world.model("a.jcd").string(), world.model("b.jcd").string()});
  app->settings.formats.fill(true);
  app->settings.precision = Precision::Custom;
  app->files[0].export_state = FileExportState{{"STL 失败"}, 2, 1, false};
  Panels panels;
  for (std::uint64_t index : {0u, 1u, 2u, 7u}) EXPECT_GT(panels.frame(*app, index), 0);
  // While exporting the cards cannot change the settings; the button turns into 取消导出.
  layout::click_export(*app);
  // The event channel marks a running export; without it the frames below would only repeat the
  // idle state.
  ASSERT_TRUE(app->export_events);
  app->export_activity = ActivitySnapshot{"减体计算", "", 1, 3};
  for (std::uint64_t index : {0u, 1u, 2u}) EXPECT_GT(panels.frame(*app, index), 0);
  // Copied before the click, whose own frames overwrite panels.button.
  const ScreenRect cancel = panels.button;
  panels.click(*app, 1, cancel.min_x + 5, cancel.min_y + 5);
  EXPECT_TRUE(app->export_cancel.is_cancelled());
  EXPECT_EQ(app->status_text, "正在取消…");
}

// The click height adds up to 130: 42 points down to the first row, two steps of 36 past the rows
// above, and 16 to the middle of a 32-point row.
TEST(FloatingPanelsPanel, ViewPanelButtonsSetTheCount) {
  World world;
  auto app = world.make({world.model("a.jcd").string()});
  Panels panels;
  panels.frame(*app, 2);
  // Third button (四视口) under the heading: rows of 32 points.
  panels.click(*app, 2, 60, 8 + 18 + 8 + 8 + 2 * 36 + 16);
  EXPECT_EQ(app->viewport_count, 4u);
}

TEST(FloatingPanelsPanel, ManyFilesDrawOnlyTheVisibleRows) {
  World world;
  auto app = world.make();
  for (int i = 0; i < 10000; ++i) {
    FileEntry entry;
    entry.path = "/m/model-" + std::to_string(i) + ".jcd";
    app->files.push_back(std::move(entry));
  }
  Panels panels;
  const int drawn = panels.frame(*app, 0);
  app->scroll_to_file = 9000;
  const int scrolled = panels.frame(*app, 0);
  // The scroll request is one-shot: the frame that handles it clears it.
  EXPECT_EQ(app->scroll_to_file, std::nullopt);
  // For 10000 files, 40000 vertices is one four-vertex quad per file, so a list emitting even that
  // much for every row would fail.
  EXPECT_LT(drawn, 40000);
  EXPECT_LT(scrolled, 40000);
}

TEST(FloatingPanelsPanel, TheOpenPanelSitsAboveItsButton) {
  World world;
  auto app = world.make();
  Panels panels;
  UiContext ui;
  const ScreenRect area{0, 0, 1200, 844};
  ImGui::NewFrame();
  // No menu flags are stored yet, so no panel is open and the rectangle is empty.
  EXPECT_TRUE(layout::show_open_floating_panel(*app, ui, panels.services(), area).is_empty());
  MenuFlags flags;
  flags.open[1] = true;
  ui.memory.store(ui_ids::floating_menu_open(), flags);
  MenuAnchors anchors;
  anchors.rects[1] = ScreenRect{300, 850, 380, 882};
  ui.memory.store(ui_ids::bottom_menu_anchors(), anchors);
  const ScreenRect shown = layout::show_open_floating_panel(*app, ui, panels.services(), area);
  ImGui::Render();
  // The left edge is the anchor's 300. The panel measures 330 by 620, and its bottom at 836 lies 8
  // points above the area's end and 14 above the button.
  EXPECT_EQ(shown, (ScreenRect{300, 216, 630, 836}));
}

// The services hold both channel ends, so the test plays the opener: it queues a report, and
// take_opener_messages moves it to the notice without drawing a frame.
TEST(FloatingPanelsPanel, OpenerFailuresReachTheStatus) {
  World world;
  auto app = world.make();
  Panels panels;
  (void)panels.services().opener_reports.send("无法打开输出目录（系统错误 3）：/out");
  layout::take_opener_messages(*app, panels.services());
  EXPECT_EQ(app->notice, "无法打开输出目录（系统错误 3）：/out");
}

}  // namespace
}  // namespace ov::exporter
