// The table editor window in a headless Dear ImGui context: its size limits, the grid's
// preparation and Enter moving between cells.
#include "kz-exporter/ui/annotations/text_tool/table_editor_window.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "headless_gui.hpp"

namespace ov::exporter::text_tool {
namespace {

class Headless {
 public:
  bool frame(DocumentTableEditor& editor) {
    ImGui::NewFrame();
    bool confirm = false;
    bool cancel = false;
    const bool open = show_table_editor_window(editor, confirm, cancel);
    ImGui::Render();
    return open;
  }

 private:
  testing::HeadlessGui gui_{ImVec2(1400, 900)};
};

DocumentTableEditor editor_with_sheet() {
  DocumentTableEditor editor;
  schedule::StoneTable stone;
  stone.headers = {"形状", "尺寸 (mm)", "数量 (PCS)", "重量"};
  stone.rows = {{"圆", "2.5", "3", "≈0.2 ct"}, {"金属", "—", "1", "≈1.0 g"}};
  editor.open_stone_sheet(7, "石单", stone, false);
  editor.working_table->rows[0].push_back("extra");  // cut to the header count when drawn
  editor.working_table->rows[1].pop_back();          // padded
  return editor;
}

TEST(TableEditorWindow, NeverSmallerThanItsMinimum) {
  Headless gui;
  DocumentTableEditor editor = editor_with_sheet();
  EXPECT_TRUE(gui.frame(editor));
  ASSERT_TRUE(editor.window_rect);
  EXPECT_EQ(*editor.window_rect, (ScreenRect{100, 80, 920, 620}));
  ImGui::SetWindowSize("编辑石单###document-table-editor", ImVec2(100, 100));
  gui.frame(editor);
  EXPECT_EQ(editor.window_rect->width(), 520.0f);
  EXPECT_EQ(editor.window_rect->height(), 320.0f);
  // The rows now match the headers.
  EXPECT_EQ(editor.working_table->rows[0].size(), 4u);
  EXPECT_EQ(editor.working_table->rows[1], (std::vector<std::string>{"金属", "—", "1", ""}));
}

TEST(TableEditorWindow, EnterMovesDownAndShiftEnterUp) {
  Headless gui;
  DocumentTableEditor editor = editor_with_sheet();
  gui.frame(editor);
  // Click the header cell of column 1 (the window's content starts at 108, 107: letters 29
  // high, the title 40, the gutter 42 wide, column A 254.32 wide), then press Enter twice and
  // Shift+Enter once.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(450, 190);
  gui.frame(editor);
  io.MouseDown[0] = true;
  gui.frame(editor);
  io.MouseDown[0] = false;
  gui.frame(editor);
  EXPECT_EQ(editor.selection, (spreadsheet::CellPos{0, 1}));
  const auto press = [&](bool shift) {
    io.KeyShift = shift;
    io.KeysDown[13] = true;
    gui.frame(editor);
    io.KeysDown[13] = false;
    gui.frame(editor);
    gui.frame(editor);
  };
  press(false);
  EXPECT_EQ(editor.selection, (spreadsheet::CellPos{1, 1}));
  press(false);
  EXPECT_EQ(editor.selection, (spreadsheet::CellPos{2, 1}));
  press(false);  // the last data row keeps it
  EXPECT_EQ(editor.selection, (spreadsheet::CellPos{2, 1}));
  press(true);
  EXPECT_EQ(editor.selection, (spreadsheet::CellPos{1, 1}));
}

}  // namespace
}  // namespace ov::exporter::text_tool
