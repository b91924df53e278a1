// The central panel and the viewport slots drawn in a headless Dear ImGui context (no window,
// no OpenGL): scripted frames, with the draw lists' colours read back.
#include "kz-exporter/ui/panels/panels.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "kz-exporter/ui/panels/layout.hpp"
#include "ui/app_world.hpp"

namespace ov::exporter {
namespace {

const ScreenRect kPanel{0, 0, 1000, 700};

// A GUI context of its own with the built-in font and a fixed display.
class Headless {
 public:
  Headless() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1000, 760);
    io.DeltaTime = 1.0f / 60;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~Headless() { ImGui::DestroyContext(context_); }

  // One frame of the central panel over `panel`; returns the pixel size it laid out.
  std::array<std::uint32_t, 2> frame(ExporterApp& app, UiContext& ui,
                                     const ScreenRect& panel = kPanel) {
    ui.begin_pass();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(panel.min_x, panel.min_y));
    ImGui::SetNextWindowSize(ImVec2(panel.width(), panel.height()));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PopStyleVar();
    const auto pixels = layout::show_central_panel(app, ui, panel);
    ImGui::End();
    ImGui::Render();
    return pixels;
  }

  // Whether any vertex of the frame has this colour.
  static bool drew(const std::array<std::uint8_t, 3>& rgb, std::uint8_t alpha = 255) {
    const ImU32 wanted = IM_COL32(rgb[0], rgb[1], rgb[2], alpha);
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
        if (v.col == wanted) return true;
      }
    }
    return false;
  }

 private:
  ImGuiContext* context_;
};

// A current document in the document view or the viewport slots.
struct DocumentScene {
  World world;
  std::unique_ptr<ExporterApp> app;
  UiContext ui;
  Headless gui;
  explicit DocumentScene(bool slots) : app(world.make({world.model("ring.jcd").string()})) {
    app->document_page = slots;
  }
};

TEST(CentralPanel, DropHomeOutlineLightsWhileFilesAreDraggedOver) {
  World world;
  auto app = world.make();
  UiContext ui;
  Headless gui;
  app->viewport_rects_valid = true;
  EXPECT_EQ(gui.frame(*app, ui), (std::array<std::uint32_t, 2>{0, 0}));
  EXPECT_FALSE(app->viewport_rects_valid);
  EXPECT_TRUE(Headless::drew(layout::kPanelFill));
  EXPECT_TRUE(Headless::drew(layout::kOutline));
  EXPECT_TRUE(Headless::drew(layout::kMutedText));
  EXPECT_FALSE(Headless::drew(layout::kAccent));
  ui.hovered_files = {"/tmp/ring.jcd"};
  gui.frame(*app, ui);
  EXPECT_TRUE(Headless::drew(layout::kAccent));
  EXPECT_FALSE(Headless::drew(layout::kOutline));
  ui.hovered_files.clear();
  gui.frame(*app, ui);
  EXPECT_FALSE(Headless::drew(layout::kAccent));
  EXPECT_EQ(app->document_canvas_rect, (std::array<float, 4>{0, 0, 1000, 700}));
}

TEST(CentralPanel, AResizeOverSeveralFramesRequestsOnePreviewAfterItSettles) {
  DocumentScene scene(false);
  auto& [world, app, ui, gui] = scene;
  // The first size settles and is requested.
  gui.frame(*app, ui);
  world.now += 301ms;
  gui.frame(*app, ui);
  ASSERT_EQ(world.requests().size(), 1u);
  app->preview_pending = false;

  // The window is dragged larger over five frames, 100 ms apart.
  for (int step = 1; step <= 5; ++step) {
    world.now += 100ms;
    const float grow = static_cast<float>(step) * 10;
    const auto pixels = gui.frame(*app, ui, ScreenRect{0, 0, 1000 + grow, 700});
    EXPECT_EQ(pixels[0], 1000 + static_cast<std::uint32_t>(grow));
    EXPECT_TRUE(app->preview_pending) << step;  // the loading box from the first changed frame
    EXPECT_TRUE(Headless::drew(layout::kPanelFill, 224)) << step;
    EXPECT_EQ(ui.repaint_after, std::chrono::milliseconds(16));
  }
  EXPECT_TRUE(world.requests().empty());
  const ScreenRect last{0, 0, 1050, 700};
  world.now += 300ms;
  gui.frame(*app, ui, last);
  EXPECT_TRUE(world.requests().empty());  // not yet more than 300 ms
  world.now += 1ms;
  gui.frame(*app, ui, last);
  const auto sent = world.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].viewport_size, (std::array<std::uint32_t, 2>{1050, 700}));
  gui.frame(*app, ui, last);
  EXPECT_TRUE(world.requests().empty());
}

TEST(CentralPanel, APreviewErrorShowsInRedWithoutTheChooseFileHint) {
  DocumentScene scene(false);
  auto& [world, app, ui, gui] = scene;
  gui.frame(*app, ui);
  app->preview_pending = false;
  gui.frame(*app, ui);
  EXPECT_TRUE(Headless::drew(layout::kMutedText));  // "从左侧选择文件"
  EXPECT_FALSE(Headless::drew(layout::kErrorText));
  app->preview_error = "预览失败";
  gui.frame(*app, ui);
  EXPECT_TRUE(Headless::drew(layout::kErrorText));
  EXPECT_FALSE(Headless::drew(layout::kMutedText));
  // While loading, the placeholder shows nothing but the loading box.
  app->preview_pending = true;
  gui.frame(*app, ui);
  EXPECT_FALSE(Headless::drew(layout::kErrorText));
  EXPECT_TRUE(Headless::drew(layout::kLightText));  // "加载中…"
}

TEST(ViewportLayout, FourSlotsWithBordersPickersAndStoredRectangles) {
  DocumentScene scene(true);
  auto& [world, app, ui, gui] = scene;
  app->viewport_count = 4;
  gui.frame(*app, ui);
  EXPECT_TRUE(app->viewport_rects_valid);
  EXPECT_EQ(app->viewport_rects[0], (std::array<float, 4>{0, 0, 500, 350}));
  EXPECT_EQ(app->viewport_rects[3], (std::array<float, 4>{500, 350, 1000, 700}));
  EXPECT_TRUE(Headless::drew(layout::kOutline));
  EXPECT_TRUE(ui.memory.read<Flag>(ui_id("consolidated-adjustments")).value);
  // The pixel size follows the top-left quarter.
  world.now += 301ms;
  const auto pixels = gui.frame(*app, ui);
  EXPECT_EQ(pixels, (std::array<std::uint32_t, 2>{500, 350}));
  // A slot message in the error colour; the loading box hides once a slot has an image.
  app->preview_pending = true;
  app->viewport_errors[2] = "该视图无法渲染";
  gui.frame(*app, ui);
  EXPECT_TRUE(Headless::drew(layout::kErrorText));
  EXPECT_TRUE(Headless::drew(layout::kPanelFill, 224));
  app->viewport_textures[1] = TextureId{7};
  gui.frame(*app, ui);
  EXPECT_FALSE(Headless::drew(layout::kPanelFill, 224));
  app->viewport_textures[1].reset();
}

TEST(ViewportLayout, AScopeCommandOfTheToolsIsTakenAtTheEndOfTheFrame) {
  DocumentScene scene(true);
  auto& [world, app, ui, gui] = scene;
  app->alternate_hidden = true;
  app->pending_scope_action = true;
  gui.frame(*app, ui);
  EXPECT_EQ(app->pending_scope_action, std::nullopt);
  EXPECT_EQ(app->table_editor.message, kScopeAlternateHiddenArm);
  app->table_editor.message.reset();
  gui.frame(*app, ui);
  EXPECT_EQ(app->table_editor.message, std::nullopt);
}

TEST(DocumentViewPicker, EachSlotKeepsItsOwnDropDown) {
  Headless gui;
  ImGuiIO& io = ImGui::GetIO();
  std::array<std::uint64_t, 2> selected{6, 6};
  std::array<ImGuiID, 2> ids{};
  // Press and release on the first picker, then look at which popups are open.
  const auto frame = [&](bool down) {
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("pickers");
    for (std::size_t slot = 0; slot < 2; ++slot) {
      ImGui::SetCursorScreenPos(ImVec2(10 + 200 * static_cast<float>(slot), 10));
      document_view_picker::show(slot, selected[slot]);
      ImGui::PushID("document-view-picker");
      ImGui::PushID(static_cast<int>(slot));
      ids[slot] = ImGui::GetID("##view");
      ImGui::PopID();
      ImGui::PopID();
    }
    ImGui::End();
    ImGui::Render();
  };
  io.MousePos = ImVec2(30, 20);
  frame(false);
  frame(true);
  frame(false);
  frame(false);
  const auto [first, second] = ids;
  EXPECT_NE(first, second);
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ASSERT_EQ(g.OpenPopupStack.Size, 1);
  EXPECT_EQ(g.OpenPopupStack[0].PopupId, ImHashStr("##ComboPopup", 0, first));
  EXPECT_EQ(selected, (std::array<std::uint64_t, 2>{6, 6}));
}

}  // namespace
}  // namespace ov::exporter
