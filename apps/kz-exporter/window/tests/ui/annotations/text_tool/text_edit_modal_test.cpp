// The text edit modal in a headless Dear ImGui context: its size on small and large screens, a
// backdrop click that leaves it open, the close button, and tracking kept across frames.
#include "kz-exporter/ui/annotations/text_tool/text_edit_modal.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "headless_gui.hpp"

namespace ov::exporter::text_tool {
namespace {

struct Frame {
  std::optional<ScreenRect> rect;
  bool confirm = false;
  bool cancel = false;
};

Frame frame(UiContext& ui, DocumentTableEditor& tools) {
  Frame f;
  ui.begin_pass();
  ImGui::NewFrame();
  f.rect = show_text_edit_modal(ui, tools, {}, f.confirm, f.cancel);
  ImGui::Render();
  return f;
}

TEST(TextEditModal, ContentFollowsTheScreen) {
  struct Case {
    float w, h;
    ScreenRect rect;
  };
  for (const Case& c :
       {Case{800, 800, {12, 33, 788, 767}}, Case{2000, 1200, {448, 233, 1552, 967}}}) {
    testing::HeadlessGui gui(ImVec2(c.w, c.h));
    UiContext ui;
    DocumentTableEditor tools;
    frame(ui, tools);
    const Frame f = frame(ui, tools);
    ASSERT_TRUE(f.rect);
    EXPECT_EQ(*f.rect, c.rect) << c.w;
    EXPECT_EQ(tools.window_rect, f.rect);
  }
}

TEST(TextEditModal, BackdropClickKeepsItOpenAndCloseCancels) {
  testing::HeadlessGui gui{ImVec2(800, 800)};
  UiContext ui;
  DocumentTableEditor tools;
  tools.draft.tracking_em = 0.2f;
  tools.draft.size_percent = 5.0f;
  frame(ui, tools);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(3, 3);  // on the dimmed backdrop
  frame(ui, tools);
  io.MouseDown[0] = true;
  frame(ui, tools);
  io.MouseDown[0] = false;
  Frame f = frame(ui, tools);
  EXPECT_TRUE(f.rect);
  EXPECT_FALSE(f.cancel || f.confirm);
  EXPECT_FLOAT_EQ(tools.draft.tracking_em, 0.2f);

  // The close button "×" sits at the right end of the title row.
  io.MousePos = ImVec2(12 + 12 + 752 - 48 - 18, 33 + 12 + 18);
  frame(ui, tools);
  io.MouseDown[0] = true;
  frame(ui, tools);
  io.MouseDown[0] = false;
  f = frame(ui, tools);
  EXPECT_TRUE(f.cancel);
}

}  // namespace
}  // namespace ov::exporter::text_tool
