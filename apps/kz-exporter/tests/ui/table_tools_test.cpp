/*
 * Drives the table editor and the tool flags beside it without a window: an annotation is opened
 * from a document's list, edited in the editor's own copy, then saved, cancelled or dropped when
 * another document becomes current. A save writes the copy back to the list, while cancelling or
 * switching document leaves the list alone. Calls build on the state the previous one left, so
 * their order within a test matters. The last tests cover the metal weight cell and the refresh of
 * a sheet not yet placed.
 */
#include "kz-exporter/ui/table_tools.hpp"

#include <gtest/gtest.h>

namespace ov::exporter::document_table {
namespace {

constexpr std::uint64_t kDoc = 0x1234;

app::AnnotationTable table_of(std::string title) {
  return {std::move(title),
          std::nullopt,
          {"形状", "尺寸", "数量", "重量"},
          {{"圆", "2.5", "3", "≈1.0 g"}}};
}

// Tests address these by position: 0 is styled text, 1 the table, 2 text without a style, and 3
// the first index past the end.
std::vector<app::TextAnnotation> annotations() {
  app::TextAnnotation text;
  text.text = "刻字";
  text.size = 0.06f;
  text.style = app::TextStyle{"times", app::Rgb{1, 2, 3}, 80, 120, 0.1f};
  app::TextAnnotation table;
  table.table = table_of("石单");
  app::TextAnnotation plain;
  plain.text = "plain";
  return {text, table, plain};
}

TEST(TableTools, OpenAnnotationTableOrText) {
  DocumentTableEditor editor;
  TableTools tools;
  auto list = annotations();
  open_annotation(editor, tools, kDoc, 3, list);  // past the end: nothing
  EXPECT_FALSE(tools.table_tool_on || tools.text_tool_on);

  open_annotation(editor, tools, kDoc, 1, list);
  EXPECT_EQ(editor.table, list[1].table);
  EXPECT_EQ(editor.annotation_index, 1u);
  EXPECT_EQ(editor.sheet_id, kDoc);
  EXPECT_FALSE(editor.saved_table);
  EXPECT_TRUE(tools.table_tool_on && tools.table_window_open);
  EXPECT_EQ(tools.active_index, 1u);

  // Opening a text also has to end the table tool left on by the call above; the two are not on
  // together.
  open_annotation(editor, tools, kDoc, 0, list);
  EXPECT_FALSE(tools.table_tool_on || tools.table_window_open);
  EXPECT_TRUE(tools.text_tool_on && tools.text_modal_open);
  // The draft shows the size as a hundred times the stored one, 0.06 as 6.0; the style's other
  // values pass unchanged.
  EXPECT_EQ(tools.draft,
            (text_tool::TextDraft{"刻字", "times", app::Rgb{1, 2, 3}, 80, 120, 0.1f, 6.0f}));
  EXPECT_EQ(tools.text_document, kDoc);

  open_annotation(editor, tools, kDoc, 2, list);  // no style: the defaults
  EXPECT_EQ(tools.draft,
            (text_tool::TextDraft{"plain", "default", app::Rgb{255, 255, 255}, 100, 100, 0, 5.0f}));
  EXPECT_EQ(tools.text_index, 2u);
}

TEST(TableTools, SaveCountsCharactersNotBytes) {
  DocumentTableEditor editor;
  TableTools tools;
  auto list = annotations();
  open_annotation(editor, tools, kDoc, 1, list);
  // With one empty header and no rows, the title alone makes up the count. 石 takes three bytes in
  // UTF-8, so counting bytes would refuse a table that fits exactly.
  editor.table->headers = {""};
  editor.table->rows.clear();
  editor.table->title.clear();
  for (std::size_t i = 0; i < kMaxTableChars; ++i) editor.table->title += "石";

  // The last three arguments are window still open, confirmed and cancelled.
  apply_table_window_result(editor, tools, kDoc, list, true, true, false);
  EXPECT_EQ(editor.message, std::nullopt);
  EXPECT_EQ(list[1].table, editor.table);
  EXPECT_FALSE(editor.annotation_index);
  EXPECT_TRUE(tools.table_tool_on);  // saved
  EXPECT_FALSE(tools.table_window_open);

  // The save cleared annotation_index, so the table has to be opened again before another save.
  // One more character then passes the limit, and the placed table keeps the title saved before.
  open_annotation(editor, tools, kDoc, 1, list);
  editor.table->title += "x";
  apply_table_window_result(editor, tools, kDoc, list, true, true, false);
  EXPECT_EQ(editor.message, std::string(kTableTooLong));
  EXPECT_TRUE(tools.table_window_open);
  EXPECT_EQ(spreadsheet::char_count(list[1].table->title), kMaxTableChars);
}

TEST(TableTools, SaveRefusedWhenTheSourceIsGone) {
  DocumentTableEditor editor;
  TableTools tools;
  auto list = annotations();
  open_annotation(editor, tools, kDoc, 1, list);
  // The annotation stays at index 1 but holds no table, so checking the index against the list's
  // size would not be enough to refuse the save.
  list[1].table.reset();
  apply_table_window_result(editor, tools, kDoc, list, true, true, false);
  EXPECT_EQ(editor.message, std::string(kSourceGone));
  EXPECT_FALSE(save_annotation(editor, tools, kDoc + 1, list));
  // Not confirmed and not cancelled: nothing happens.
  editor.message.reset();
  apply_table_window_result(editor, tools, kDoc, list, true, false, false);
  EXPECT_TRUE(tools.table_window_open);
  EXPECT_FALSE(editor.message);
}

TEST(TableTools, NewSheetConfirmAwaitsPlacementAndCancelKeepsIt) {
  DocumentTableEditor editor;
  TableTools tools;
  std::vector<app::TextAnnotation> list;
  editor.open_stone_sheet(kDoc, "石单", std::nullopt, false);
  // open_stone_sheet receives only the editor, so the tool flags are raised here. The sheet has no
  // placed annotation, so confirming waits for a placement instead of writing to the list.
  tools.table_tool_on = tools.table_window_open = true;
  apply_table_window_result(editor, tools, kDoc, list, true, true, false);
  EXPECT_TRUE(tools.awaiting_placement);
  EXPECT_FALSE(tools.table_window_open);
  EXPECT_TRUE(tools.table_tool_on);

  tools.awaiting_placement = false;
  tools.table_window_open = true;
  editor.table->title = "草稿";
  // A cancelled new sheet has no placed table to go back to, so the edited title survives as a
  // draft.
  apply_table_window_result(editor, tools, kDoc, list, true, false, true);
  EXPECT_FALSE(tools.table_tool_on || tools.table_window_open || tools.awaiting_placement);
  EXPECT_EQ(editor.table->title, "草稿");
}

TEST(TableTools, CancelRestoresAPlacedTable) {
  DocumentTableEditor editor;
  TableTools tools;
  auto list = annotations();
  open_annotation(editor, tools, kDoc, 1, list);
  editor.table->rows[0][0] = "改";
  tools.metal_row = 0;
  tools.metal_weight_edited = true;
  apply_table_window_result(editor, tools, kDoc, list, false, false, false);  // window closed
  // Closing the window without confirming counts as a cancel: the edited cell is put back from the
  // list.
  EXPECT_EQ(editor.table, list[1].table);
  EXPECT_FALSE(tools.metal_row || tools.metal_weight_edited || tools.table_tool_on);
}

TEST(TableTools, AnotherDocumentClosesTheEditorNextFrame) {
  DocumentTableEditor editor;
  TableTools tools;
  auto list = annotations();
  open_annotation(editor, tools, kDoc, 1, list);
  tools.window_rect = ScreenRect{0, 0, 1, 1};
  begin_frame(editor, tools, kDoc);
  EXPECT_TRUE(tools.table_window_open);
  EXPECT_FALSE(tools.window_rect);
  editor.table->title = "unsaved";
  begin_frame(editor, tools, kDoc + 1);
  EXPECT_FALSE(tools.table_tool_on || tools.table_window_open);
  EXPECT_EQ(list[1].table->title, "石单");
}

TEST(TableTools, ResetEndsEverythingButKeepsLanguageAndDraft) {
  DocumentTableEditor editor;
  TableTools tools;
  auto list = annotations();
  open_annotation(editor, tools, kDoc, 0, list);
  editor.english = true;
  tools.range_state = 1;
  tools.mode_request = AssemblyMode{1, 0};
  tools.alloy_choice = MetalChoice{0, 19.32};
  reset(editor, tools);
  EXPECT_FALSE(tools.text_tool_on || tools.text_modal_open || tools.mode_request);
  EXPECT_EQ(tools.range_state, 0);
  EXPECT_EQ(editor.sheet_id, 0u);
  EXPECT_FALSE(editor.table);
  EXPECT_TRUE(editor.english);
  EXPECT_EQ(tools.alloy_choice, (MetalChoice{0, 19.32}));
  EXPECT_EQ(tools.draft.text, "刻字");
}

TEST(TableTools, MetalWeightCellFollowsTheAlloyUnlessTyped) {
  DocumentTableEditor editor;
  TableTools tools;
  auto list = annotations();
  open_annotation(editor, tools, kDoc, 1, list);
  // The last row is taken as the metal row: index 0 here, 1 for the two-row sheet in the next
  // test, none for an empty table.
  rows_taken_from_stone_table(editor, tools);
  EXPECT_EQ(tools.metal_row, 0u);
  update_metal_weight_cell(editor, tools, "≈1.0 g", "≈2.0 g");
  EXPECT_EQ(editor.table->rows[0][3], "≈2.0 g");
  update_metal_weight_cell(editor, tools, "≈1.0 g", "≈3.0 g");  // no longer the old text
  EXPECT_EQ(editor.table->rows[0][3], "≈2.0 g");
  tools.metal_weight_edited = true;
  update_metal_weight_cell(editor, tools, "≈2.0 g", "≈3.0 g");
  EXPECT_EQ(editor.table->rows[0][3], "≈2.0 g");
  // The flag is lowered and the old text matches again, so what stops this update is the row
  // having five cells instead of four.
  tools.metal_weight_edited = false;
  editor.table->rows[0].push_back("fifth");
  update_metal_weight_cell(editor, tools, "≈2.0 g", "≈3.0 g");
  EXPECT_EQ(editor.table->rows[0][3], "≈2.0 g");

  editor.table->rows.clear();
  rows_taken_from_stone_table(editor, tools);
  EXPECT_EQ(tools.metal_row, std::nullopt);
}

TEST(TableTools, RefreshOfAWaitingSheet) {
  StoneTable stone;
  stone.headers = {"形状", "尺寸 (mm)", "数量 (PCS)", "重量"};
  stone.rows = {{"圆", "2.5", "3", "≈0.2 ct"}, {"金属", "—", "1", "≈1.0 g"}};
  // A title edit does not stop the refresh, and the title stays.
  DocumentTableEditor editor;
  TableTools tools;
  editor.open_stone_sheet(kDoc, "石单", std::nullopt, false);
  editor.table->title = "我的石单";
  editor.refresh_from_stone_table(kDoc, stone);
  // Has to follow the refresh: the sheet opens without rows, so before it there is no last row to
  // find.
  rows_taken_from_stone_table(editor, tools);
  EXPECT_EQ(editor.table->title, "我的石单");
  EXPECT_EQ(editor.table->rows.size(), 2u);
  EXPECT_EQ(tools.metal_row, 1u);
  // A cell edit does: the refresh is spent, so a later table does not refresh either.
  DocumentTableEditor edited;
  edited.open_stone_sheet(kDoc, "石单", std::nullopt, false);
  edited.table->headers[0] = "Shape!";
  edited.refresh_from_stone_table(kDoc, stone);
  EXPECT_FALSE(edited.awaiting_sheet_table);
  // Putting the header back undoes the edit, yet awaiting_sheet_table is already false, so the
  // next refresh still does nothing.
  edited.table->headers[0] = "形状";
  edited.refresh_from_stone_table(kDoc, stone);
  EXPECT_TRUE(edited.table->rows.empty());
  // Absent and white colours differ.
  app::AnnotationTable white = table_of("t");
  white.text_color = app::Rgb{255, 255, 255};
  EXPECT_FALSE(app::annotation_table_eq(table_of("t"), white));
}

}  // namespace
}  // namespace ov::exporter::document_table
