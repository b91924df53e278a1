// The text and table tool's frame in a headless Dear ImGui context: which window a frame draws
// (found among the frame's draw lists), the keys of the frame, the results applied to the tool
// and the annotations, and the layout's step with the application's current document.
#include "kz-exporter/ui/annotations/text_tool/text_and_table_tools.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "headless_gui.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "kz-exporter/ui/stones/stone_table_requests.hpp"
#include "kz-exporter/ui/annotations/text_tool/tool_frame.hpp"
#include "ui/app_world.hpp"

namespace ov::exporter::text_tool {
namespace {

constexpr std::uint64_t kDoc = 5;
constexpr const char* kModal = "text-edit-modal";
constexpr const char* kTableWindow = "编辑石单###document-table-editor";

preview_hotkeys::KeyEvent press(std::uint16_t vk, bool ctrl = false) {
  preview_hotkeys::KeyEvent event;
  event.vk = vk;
  event.pressed = true;
  event.ctrl = ctrl;
  return event;
}

// True when the named window was drawn in the last frame: begun, and its draw list among those
// rendered with something in it.
bool drawn(const char* name) {
  const ImGuiWindow* window = ImGui::FindWindowByName(name);
  if (window == nullptr || !window->Active) return false;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
    if (data->CmdLists[i] == window->DrawList) return data->CmdLists[i]->VtxBuffer.Size > 0;
  }
  return false;
}

class Tools {
 public:
  void frame(DocumentTableEditor& editor, std::vector<views::TextAnnotation>& list,
             std::vector<InputEvent> events = {}, std::uint64_t key = kDoc) {
    ui.begin_pass();
    ui.events = std::move(events);
    ImGui::NewFrame();
    show_text_and_table_tools(editor, ui, key, list, {});
    ImGui::Render();
  }
  UiContext ui;

 private:
  testing::HeadlessGui gui_{ImVec2(1400, 900)};
};

DocumentTableEditor with_sheet() {
  DocumentTableEditor editor;
  schedule::StoneTable stone;
  stone.headers = {"形状", "尺寸 (mm)", "数量 (PCS)", "重量"};
  stone.rows = {{"圆", "2.5", "3", "≈0.2 ct"}, {"物体重量", "", "1", "≈1.0 g"}};
  editor.open_stone_sheet(kDoc, "石单", stone, false);
  return editor;
}

TEST(TextAndTableTools, OneWindowAFrameTheTextModalFirst) {
  Tools t;
  std::vector<views::TextAnnotation> list;
  DocumentTableEditor editor = with_sheet();
  t.frame(editor, list);
  EXPECT_TRUE(drawn(kTableWindow));
  EXPECT_FALSE(drawn(kModal));
  EXPECT_EQ(editor.window_rect, (ScreenRect{100, 80, 920, 620}));

  // The text tool's modal wins over a table window that is still open (the toolkit shows a
  // new popup from its second frame).
  editor.text_tool_on = editor.text_modal_open = true;
  t.frame(editor, list);
  EXPECT_FALSE(drawn(kTableWindow));
  t.frame(editor, list);
  EXPECT_TRUE(drawn(kModal));
  EXPECT_FALSE(drawn(kTableWindow));
  ASSERT_TRUE(editor.window_rect);
  EXPECT_EQ(editor.window_rect->width(), 1080 + 24);

  // Composed and awaiting placement, or tools off: nothing drawn, no window rectangle.
  editor.text_modal_open = false;
  t.frame(editor, list);
  EXPECT_FALSE(drawn(kModal) || drawn(kTableWindow));
  EXPECT_FALSE(editor.window_rect);
  editor = DocumentTableEditor{};
  t.frame(editor, list);
  EXPECT_FALSE(drawn(kModal) || drawn(kTableWindow));
}

TEST(TextAndTableTools, EscapeAndCtrlEnterInOneFrameCancel) {
  Tools t;
  std::vector<views::TextAnnotation> list;
  DocumentTableEditor editor;
  editor.text_tool_on = editor.text_modal_open = true;
  editor.draft.text = "刻字";
  t.frame(editor, list);
  t.frame(editor, list, {press(kVkReturn, true), press(kVkEscape)});
  EXPECT_FALSE(editor.text_tool_on || editor.text_modal_open || editor.awaiting_placement);
  EXPECT_EQ(editor.draft.text, "刻字");
  t.frame(editor, list);
  EXPECT_TRUE(GImGui->OpenPopupStack.empty());  // the toolkit's popup closed with it
  EXPECT_TRUE(list.empty());
}

TEST(TextAndTableTools, CtrlEnterConfirmsOnlyAVisibleText) {
  Tools t;
  std::vector<views::TextAnnotation> list;
  DocumentTableEditor editor;
  editor.text_tool_on = editor.text_modal_open = true;
  editor.draft.text = "   ";
  t.frame(editor, list);
  t.frame(editor, list, {press(kVkReturn)});  // Enter alone
  t.frame(editor, list, {press(kVkReturn, true)});
  EXPECT_TRUE(editor.text_modal_open);  // blank: stays open
  t.frame(editor, list);
  EXPECT_TRUE(drawn(kModal));
  editor.draft.text = " KZ ";
  t.frame(editor, list, {press(kVkReturn, true)});
  EXPECT_FALSE(editor.text_modal_open);
  EXPECT_TRUE(editor.awaiting_placement && editor.text_tool_on);
}

TEST(TextAndTableTools, EditingAPlacedTextOpensTheModalAndSavesInPlace) {
  Tools t;
  views::TextAnnotation text;
  text.text = "旧字";
  text.slot = 1;
  text.x = 0.4f;
  views::TextAnnotation table;
  table.table = views::AnnotationTable{"石单", std::nullopt, {"A"}, {{"1"}}};
  std::vector<views::TextAnnotation> list{table, text};
  DocumentTableEditor editor;
  editor.open_annotation(kDoc, 0, list);  // the table first
  editor.open_annotation(kDoc, 1, list);  // then the text: its modal, not a table
  t.frame(editor, list);
  t.frame(editor, list);
  EXPECT_TRUE(drawn(kModal));
  EXPECT_FALSE(drawn(kTableWindow));
  EXPECT_EQ(editor.draft.text, "旧字");
  editor.draft.text = "新字";
  t.frame(editor, list, {press(kVkReturn, true)});
  EXPECT_EQ(list[1].text, "新字");
  EXPECT_EQ(list[1].slot, 1u);
  EXPECT_EQ(list[1].x, 0.4f);
  EXPECT_EQ(list[0].table->title, "石单");
  EXPECT_FALSE(editor.awaiting_placement || editor.text_modal_open);
}

TEST(TextAndTableTools, TheTableWindowsResults) {
  Tools t;
  std::vector<views::TextAnnotation> list;
  // Escape cancels a new sheet and keeps its draft.
  DocumentTableEditor editor = with_sheet();
  editor.working_table->title = "草稿";
  t.frame(editor, list, {press(kVkEscape)});
  EXPECT_FALSE(editor.table_tool_on || editor.table_window_open);
  EXPECT_EQ(editor.working_table->title, "草稿");
  t.frame(editor, list);
  EXPECT_FALSE(drawn(kTableWindow));

  // Another document is current: the editing ends unsaved before anything is drawn.
  editor = with_sheet();
  t.frame(editor, list, {}, kDoc + 1);
  EXPECT_FALSE(editor.table_tool_on || editor.table_window_open);
  EXPECT_FALSE(drawn(kTableWindow));
  EXPECT_FALSE(editor.window_rect);
}

TEST(TextAndTableTools, MeasureUsesTheStoredFamilies) {
  Tools t;
  ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  EXPECT_FALSE(text_measure(t.ui).has_family("sysfont:system:a.ttf:0"));
  store_font_families(t.ui, {{"sysfont:system:a.ttf:0", font}});
  const ImGuiTextMeasure measure = text_measure(t.ui);
  EXPECT_TRUE(measure.has_family("sysfont:system:a.ttf:0"));
  EXPECT_GT(measure.measure(std::nullopt, 20, "M").width, 0);
}

TEST(TextAndTableTools, LayoutStepRunsForTheCurrentDocument) {
  testing::HeadlessGui gui{ImVec2(1400, 900)};
  World world;
  auto app = world.make({world.model("a.jcd").string()});
  UiContext ui;
  const auto frame = [&](std::vector<InputEvent> events = {}) {
    ui.begin_pass();
    ui.events = std::move(events);
    ImGui::NewFrame();
    layout::stone_table_requests(*app, ui);
    ImGui::Render();
  };
  views::TextAnnotation text;
  text.text = "刻字";
  app->files[0].original_annotations = {text};
  app->alternate_hidden = true;  // the list of the display space shown
  app->files[0].alternate_annotations = {text};
  app->table_editor.open_annotation(current_document_key(*app), 0,
                                    app->files[0].alternate_annotations);
  app->table_editor.draft.text = "KZ";
  frame();
  frame();
  EXPECT_TRUE(drawn(kModal));
  frame({press(kVkReturn, true)});
  EXPECT_EQ(app->files[0].alternate_annotations[0].text, "KZ");
  EXPECT_EQ(app->files[0].original_annotations[0].text, "刻字");
  // A range command of the toolbar becomes the pending scope action; without a current
  // document the step does nothing.
  app->table_editor.range_request = true;
  frame();
  EXPECT_EQ(app->pending_scope_action, true);
  app->selected_file.reset();
  app->table_editor.range_request = false;
  frame();
  EXPECT_EQ(app->table_editor.range_request, false);
}

}  // namespace
}  // namespace ov::exporter::text_tool
