// The measuring overlay and the measuring tool's marks painted into the viewport slots of a
// headless Dear ImGui context: scripted frames, the draw lists' colours read back.
#include "kz-exporter/ui/annotations/measure_painting.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "headless_gui.hpp"
#include "kz-exporter/ui/panels/panels.hpp"
#include "ui/app_world.hpp"

namespace ov::exporter {
namespace {

const ScreenRect kArea{0, 0, 800, 400};

// Whether any vertex of the frame has this colour.
bool drew(const views::Rgb& rgb) {
  const ImU32 wanted = IM_COL32(rgb[0], rgb[1], rgb[2], 255);
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.col == wanted) return true;
    }
  }
  return false;
}

struct Scene {
  World world;
  std::unique_ptr<ExporterApp> app;
  UiContext ui;
  testing::HeadlessGui gui{ImVec2(800, 400)};
  Scene() : app(world.make({world.model("ring.jcd").string()})) {
    app->document_page = true;
    app->viewport_count = 1;
    app->viewport_views = {0, 3, 4, 6};
    app->viewport_size = {800, 400};
    app->scene_bounds = std::array<float, 6>{-10, -10, -10, 10, 10, 10};
  }
  void frame() {
    ui.begin_pass();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 400));
    ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration);
    layout::show_main_layout(*app, ui, kArea);
    ImGui::End();
    ImGui::Render();
  }
};

TEST(MeasurePainting, MeasurementLineInItsColourOnlyInItsView) {
  Scene scene;
  Measurement m;
  m.first = {-5, 0, 0};
  m.second = {5, 0, 0};
  scene.app->files[0].measure.measurements.push_back(m);
  scene.frame();
  EXPECT_TRUE(drew(layout::kMeasureLineColour));
  EXPECT_TRUE(drew(layout::kMeasureLabelColour));
  EXPECT_EQ(scene.ui.cursor, CursorShape::Default);

  scene.app->viewport_views[0] = 1;
  scene.frame();
  EXPECT_FALSE(drew(layout::kMeasureLineColour));
}

TEST(MeasurePainting, MeasuringAsksForTheCrosshairAndShowsTheHint) {
  Scene scene;
  scene.app->tools.measurement_busy = true;
  scene.ui.pointer = std::array<float, 2>{400, 300};
  scene.frame();
  EXPECT_EQ(scene.ui.cursor, CursorShape::Crosshair);
  EXPECT_TRUE(drew(layout::kSnapColour));

  // Over the view picker: no crosshair, no hint.
  scene.ui.pointer = std::array<float, 2>{20, 20};
  scene.frame();
  EXPECT_EQ(scene.ui.cursor, CursorShape::Default);
  EXPECT_FALSE(drew(layout::kSnapColour));
}

}  // namespace
}  // namespace ov::exporter
