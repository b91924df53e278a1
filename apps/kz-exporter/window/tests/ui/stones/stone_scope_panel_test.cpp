// The stone-scope selection in the viewport layout of a headless Dear ImGui context: scripted
// frames, the prompt's window and the box read back from the draw lists.
#include "kz-exporter/ui/stones/stone_scope_panel.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "headless_gui.hpp"
#include "kz-exporter/ui/panels/panels.hpp"
#include "kz-exporter/ui/stones/stone_scope_box.hpp"
#include "ov-core/hash.hpp"
#include "ui/app_world.hpp"

namespace ov::exporter {
namespace {

const ScreenRect kArea{0, 0, 800, 600};

bool has_colour(const ImDrawList& list, const std::array<std::uint8_t, 3>& rgb) {
  const ImU32 wanted = IM_COL32(rgb[0], rgb[1], rgb[2], 255);
  for (const ImDrawVert& v : list.VtxBuffer) {
    if (v.col == wanted) return true;
  }
  return false;
}

// One document in two slots with a scope selection armed.
struct Scene {
  World world;
  std::unique_ptr<ExporterApp> app = world.make({world.model("ring.jcd").string()});
  UiContext ui;
  testing::HeadlessGui gui{ImVec2(1000, 700)};

  Scene() {
    app->schedule_result.emplace();
    app->statistics_in_flight = false;
    app->preview_source_sha256 = *core::hash::sha256_file(app->files[0].path);
    app->viewport_count = 2;
    app->viewport_size = {400, 300};
    app->scene_bounds = views::Bounds{-1, -1, -1, 1, 1, 1};
    app->show_stone_sheet();
    app->begin_scope_selection(true);
  }

  // A layout frame with the pointer at `at` and these events; true when the box was drawn.
  bool frame(std::array<float, 2> at, std::vector<InputEvent> events = {}) {
    ui.begin_pass();
    ui.pointer = at;
    ui.events = std::move(events);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kArea.width(), kArea.height()));
    ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration);
    layout::show_main_layout(*app, ui, kArea);
    ImGui::End();
    const bool drew = has_colour(*ImGui::GetForegroundDrawList(), stone_scope::kBoxColour);
    ImGui::Render();
    return drew;
  }
};

const InputEvent kPress = ButtonEvent{PointerButton::Primary, true};
const InputEvent kRelease = ButtonEvent{PointerButton::Primary, false};

TEST(StoneScopePanel, PromptClearOfTheSheetWindowAndTheBoxOverTheSlot) {
  Scene s;
  // The prompt is sized by its text in its first frame and shown from the second; the stone
  // sheet's window fills the top of this narrow screen, so the prompt sits centred below it.
  EXPECT_FALSE(s.frame({500, 300}));
  EXPECT_FALSE(s.frame({500, 300}));
  const ImGuiWindow* prompt = ImGui::FindWindowByName("stone-scope-prompt");
  const ImGuiWindow* sheet = ImGui::FindWindowByName("###document-table-editor");
  ASSERT_NE(prompt, nullptr);
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(prompt->Active);
  EXPECT_FLOAT_EQ(prompt->Pos.x + prompt->Size.x / 2, 500);
  EXPECT_FLOAT_EQ(prompt->Pos.y, sheet->Pos.y + sheet->Size.y + 8);
  // Without the sheet's window it is back at the top centre.
  s.app->table_editor.table_window_open = false;
  s.frame({500, 300});
  s.frame({500, 300});
  EXPECT_FLOAT_EQ(prompt->Pos.y, stone_scope::kPromptTop);
  s.app->table_editor.table_window_open = true;

  // Nothing starts under the export progress window.
  s.app->progress_rect = std::array<float, 4>{450, 250, 550, 350};
  EXPECT_FALSE(s.frame({500, 300}, {kPress}));
  EXPECT_FALSE(s.app->tools.scope_tool.drag);
  s.app->progress_rect.reset();

  // A drag in the right-hand slot draws the box until the release hands it on.
  EXPECT_TRUE(s.frame({500, 300}, {kPress}));
  EXPECT_EQ(s.app->tools.scope_tool.drag->slot, 1u);
  EXPECT_TRUE(s.frame({650, 450}));
  // The wheel zooms no slot while the selection runs.
  EXPECT_TRUE(s.frame({650, 450}, {WheelEvent{0, 3, WheelUnit::Lines}}));
  EXPECT_EQ(s.app->viewport_cameras[1].zoom, 1.0f);
  EXPECT_TRUE(s.frame({650, 450}, {kRelease}));
  EXPECT_TRUE(s.app->tools.scope_tool.busy());
  EXPECT_EQ(s.app->tools.scope_tool.pending_scope->x0, 100);
  EXPECT_EQ(s.app->tools.scope_tool.pending_scope->y1, 225);

  // Computing: the prompt stays, no box; Esc ends it all.
  EXPECT_FALSE(s.frame({650, 450}));
  EXPECT_TRUE(ImGui::FindWindowByName("stone-scope-prompt")->Active);
  const InputEvent escape = preview_hotkeys::KeyEvent{.vk = 0x1B, .pressed = true};
  s.frame({650, 450}, {escape});
  EXPECT_FALSE(s.app->tools.scope_tool.running());
  s.frame({650, 450});
  EXPECT_FALSE(ImGui::FindWindowByName("stone-scope-prompt")->Active);
  // Without a selection the wheel zooms the slot again.
  s.frame({650, 450}, {WheelEvent{0, 3, WheelUnit::Lines}});
  EXPECT_GT(s.app->viewport_cameras[1].zoom, 1.0f);
}

}  // namespace
}  // namespace ov::exporter
