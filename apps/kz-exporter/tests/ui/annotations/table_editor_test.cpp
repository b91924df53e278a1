/*
 * Drives the table and text editor as plain state, without drawing a window: a test opens
 * something, changes the public fields as a user's edits would, passes in the window's flags and
 * reads the fields back. Opening an annotation copies its table into working_table or its text
 * into draft, and notes the document and index it came from. apply_table_window_result then writes
 * the copy back, leaves a new sheet waiting for placement, or gives the edit up. The annotation
 * list stays with the caller and is handed to each call, so it may have changed between opening
 * and saving.
 */
#include "kz-exporter/ui/annotations/table_editor.hpp"

#include <gtest/gtest.h>

namespace ov::exporter {
namespace {

// Not zero, because zero is what reset() leaves in table_document.
constexpr std::uint64_t kDoc = 0x1234;

// The weight is the fourth cell, rows[0][3], which the metal weight test rewrites. No text colour
// is set, which the last test relies on.
views::AnnotationTable table_of(std::string title) {
  return {std::move(title),
          std::nullopt,
          {"形状", "尺寸", "数量", "重量"},
          {{"圆", "2.5", "3", "≈1.0 g"}}};
}

// The tests address these by index: 0 is a styled text, 1 a table, 2 a text without a style.
std::vector<views::TextAnnotation> annotations() {
  views::TextAnnotation text;
  text.text = "刻字";
  text.size = 0.06f;
  text.style = views::TextStyle{"times", views::Rgb{1, 2, 3}, 80, 120, 0.1f};
  views::TextAnnotation table;
  table.table = table_of("石单");
  views::TextAnnotation plain;
  plain.text = "plain";
  return {text, table, plain};
}

TEST(DocumentTableEditor, OpenAnnotationTableOrText) {
  DocumentTableEditor editor;
  auto list = annotations();
  editor.open_annotation(kDoc, 3, list);  // past the end: nothing
  EXPECT_FALSE(editor.table_tool_on || editor.text_tool_on);

  editor.open_annotation(kDoc, 1, list);
  EXPECT_EQ(editor.working_table, list[1].table);
  EXPECT_EQ(editor.editing_index, 1u);
  EXPECT_EQ(editor.table_document, kDoc);
  EXPECT_FALSE(editor.saved_table);
  EXPECT_TRUE(editor.table_tool_on && editor.table_window_open);
  EXPECT_EQ(editor.active_index, 1u);

  // A text opens the text modal; the working table is not replaced by one titled with the text.
  editor.drag = text_tool::AnnotationDrag{};
  editor.open_annotation(kDoc, 0, list);
  EXPECT_FALSE(editor.table_tool_on || editor.table_window_open || editor.drag);
  EXPECT_EQ(editor.working_table, list[1].table);
  EXPECT_EQ(editor.active_index, 0u);
  EXPECT_TRUE(editor.text_tool_on && editor.text_modal_open);
  // The draft holds the size in percent, so the stored 0.06 becomes 6.0.
  EXPECT_EQ(editor.draft,
            (text_tool::TextDraft{"刻字", "times", views::Rgb{1, 2, 3}, 80, 120, 0.1f, 6.0f}));
  EXPECT_EQ(editor.text_document, kDoc);

  editor.open_annotation(kDoc, 2, list);  // no style: the defaults
  EXPECT_EQ(editor.draft,
            (text_tool::TextDraft{"plain", "default", views::Rgb{255, 255, 255}, 100, 100, 0, 5.0f}));
  EXPECT_EQ(editor.text_index, 2u);
}

TEST(DocumentTableEditor, SaveCountsCharactersNotBytes) {
  DocumentTableEditor editor;
  auto list = annotations();
  editor.open_annotation(kDoc, 1, list);
  // With one empty header and no rows, the title alone makes up the count.
  editor.working_table->headers = {""};
  editor.working_table->rows.clear();
  editor.working_table->title.clear();
  // This character takes three bytes in UTF-8, so a limit counted in bytes would refuse the table
  // at a third of this length.
  for (std::size_t i = 0; i < kMaxTableChars; ++i) editor.working_table->title += "石";

  // The three flags say whether the window is still open, whether the user confirmed, and whether
  // the user cancelled.
  editor.apply_table_window_result(kDoc, list, true, true, false);
  EXPECT_EQ(editor.message, std::nullopt);
  EXPECT_EQ(list[1].table, editor.working_table);
  EXPECT_FALSE(editor.editing_index);
  EXPECT_TRUE(editor.table_tool_on);  // saved
  EXPECT_FALSE(editor.table_window_open);

  editor.open_annotation(kDoc, 1, list);
  // One character over the limit. The window stays open so that the text can be shortened, and the
  // list keeps the table saved before.
  editor.working_table->title += "x";
  editor.apply_table_window_result(kDoc, list, true, true, false);
  EXPECT_EQ(editor.message, std::string(kTableTooLong));
  EXPECT_TRUE(editor.table_window_open);
  EXPECT_EQ(spreadsheet::char_count(list[1].table->title), kMaxTableChars);
}

TEST(DocumentTableEditor, SaveRefusedWhenTheSourceIsGone) {
  DocumentTableEditor editor;
  auto list = annotations();
  editor.open_annotation(kDoc, 1, list);
  // Index 1 still exists but no longer holds a table, so the index being in range is not enough
  // for a save.
  list[1].table.reset();
  editor.apply_table_window_result(kDoc, list, true, true, false);
  EXPECT_EQ(editor.message, std::string(kSourceGone));
  EXPECT_FALSE(editor.save_annotation(kDoc + 1, list));
  // Not confirmed and not cancelled: nothing happens.
  editor.message.reset();
  editor.apply_table_window_result(kDoc, list, true, false, false);
  EXPECT_TRUE(editor.table_window_open);
  EXPECT_FALSE(editor.message);
}

TEST(DocumentTableEditor, NewSheetConfirmAwaitsPlacementAndCancelKeepsIt) {
  DocumentTableEditor editor;
  std::vector<views::TextAnnotation> list;
  // A new sheet has no annotation behind it, so confirming cannot write to the list. It closes the
  // window and leaves the tool on, waiting for a place.
  editor.open_stone_sheet(kDoc, "石单", std::nullopt, false);
  EXPECT_TRUE(editor.table_tool_on && editor.table_window_open);
  editor.apply_table_window_result(kDoc, list, true, true, false);
  EXPECT_TRUE(editor.awaiting_placement);
  EXPECT_FALSE(editor.table_window_open);
  EXPECT_TRUE(editor.table_tool_on);

  // Puts the editor back into its open state by hand, so that the same sheet can be cancelled. Its
  // edited title survives, since there is no placed table to restore it from.
  editor.awaiting_placement = false;
  editor.table_window_open = true;
  editor.working_table->title = "草稿";
  editor.apply_table_window_result(kDoc, list, true, false, true);
  EXPECT_FALSE(editor.table_tool_on || editor.table_window_open || editor.awaiting_placement);
  EXPECT_EQ(editor.working_table->title, "草稿");
}

TEST(DocumentTableEditor, CancelRestoresAPlacedTable) {
  DocumentTableEditor editor;
  auto list = annotations();
  editor.open_annotation(kDoc, 1, list);
  // Changes the editor's copy only; list[1] keeps the original, from which the cancel restores it.
  editor.working_table->rows[0][0] = "改";
  editor.metal_row = 0;
  editor.metal_weight_edited = true;
  // No cancel flag is set: a window that is no longer open counts as cancelled.
  editor.apply_table_window_result(kDoc, list, false, false, false);  // window closed
  EXPECT_EQ(editor.working_table, list[1].table);
  EXPECT_FALSE(editor.metal_row || editor.metal_weight_edited || editor.table_tool_on);
}

TEST(DocumentTableEditor, AnotherDocumentClosesTheEditorNextFrame) {
  DocumentTableEditor editor;
  auto list = annotations();
  editor.open_annotation(kDoc, 1, list);
  // The rectangle lasts for one frame: begin_frame drops it even when the document stays the same.
  editor.window_rect = ScreenRect{0, 0, 1, 1};
  editor.begin_frame(kDoc);
  EXPECT_TRUE(editor.table_window_open);
  EXPECT_FALSE(editor.window_rect);
  editor.working_table->title = "unsaved";
  editor.begin_frame(kDoc + 1);
  EXPECT_FALSE(editor.table_tool_on || editor.table_window_open);
  // The unsaved title did not reach the list: changing the document closes the editor without
  // saving.
  EXPECT_EQ(list[1].table->title, "石单");
}

TEST(DocumentTableEditor, ResetEndsEverythingButKeepsLanguageAndDraft) {
  DocumentTableEditor editor;
  auto list = annotations();
  // Opens the text rather than the table so that the draft has content that could be lost.
  editor.open_annotation(kDoc, 0, list);
  editor.english = true;
  editor.range_state = 1;
  editor.mode_request = AssemblyMode{1, 0};
  // The alloy choice also outlives a reset, like the language and the draft.
  editor.alloy_choice = schedule::MetalChoice{0, 19.32};
  editor.reset();
  EXPECT_FALSE(editor.text_tool_on || editor.text_modal_open || editor.mode_request);
  EXPECT_EQ(editor.range_state, 0);
  EXPECT_EQ(editor.table_document, 0u);
  EXPECT_FALSE(editor.working_table);
  EXPECT_TRUE(editor.english);
  EXPECT_EQ(editor.alloy_choice, (schedule::MetalChoice{0, 19.32}));
  EXPECT_EQ(editor.draft.text, "刻字");
}

TEST(DocumentTableEditor, MetalWeightCellFollowsTheAlloyUnlessTyped) {
  DocumentTableEditor editor;
  auto list = annotations();
  editor.open_annotation(kDoc, 1, list);
  EXPECT_EQ(editor.metal_row, std::nullopt);  // an annotation's table has no metal row
  // Set by hand, because opening an annotation leaves it empty and the update needs a row to write
  // to.
  editor.metal_row = 0;
  // Takes the old and the new text, and replaces the cell only while it still shows the old one.
  editor.update_metal_weight_cell("≈1.0 g", "≈2.0 g");
  EXPECT_EQ(editor.working_table->rows[0][3], "≈2.0 g");
  editor.update_metal_weight_cell("≈1.0 g", "≈3.0 g");  // no longer the old text
  EXPECT_EQ(editor.working_table->rows[0][3], "≈2.0 g");
  // The old text matches this time, so only the flag keeps the cell as it is.
  editor.metal_weight_edited = true;
  editor.update_metal_weight_cell("≈2.0 g", "≈3.0 g");
  EXPECT_EQ(editor.working_table->rows[0][3], "≈2.0 g");
  editor.metal_weight_edited = false;
  // The flag is off and the old text matches again, so it is the fifth cell that makes the update
  // leave this row alone.
  editor.working_table->rows[0].push_back("fifth");
  editor.update_metal_weight_cell("≈2.0 g", "≈3.0 g");
  EXPECT_EQ(editor.working_table->rows[0][3], "≈2.0 g");

  editor.load_stone_table(schedule::StoneTable{});  // no rows: no metal row
  EXPECT_EQ(editor.metal_row, std::nullopt);
}

TEST(DocumentTableEditor, RefreshOfAWaitingSheet) {
  schedule::StoneTable stone;
  stone.headers = {"形状", "尺寸 (mm)", "数量 (PCS)", "重量"};
  // The metal row comes last, at index 1, which is the value metal_row takes after the refresh.
  stone.rows = {{"圆", "2.5", "3", "≈0.2 ct"}, {"金属", "—", "1", "≈1.0 g"}};
  // A title edit does not stop the refresh, and the title stays.
  DocumentTableEditor editor;
  editor.open_stone_sheet(kDoc, "石单", std::nullopt, false);
  editor.working_table->title = "我的石单";
  editor.refresh_from_stone_table(kDoc, stone);
  EXPECT_EQ(editor.working_table->title, "我的石单");
  EXPECT_EQ(editor.working_table->rows.size(), 2u);
  EXPECT_EQ(editor.metal_row, 1u);
  // A cell edit does: the refresh is spent, so a later table does not refresh either.
  DocumentTableEditor edited;
  edited.open_stone_sheet(kDoc, "石单", std::nullopt, false);
  edited.working_table->headers[0] = "Shape!";
  edited.refresh_from_stone_table(kDoc, stone);
  EXPECT_FALSE(edited.refresh_pending);
  // Undoes the edit, so the sheet would qualify again and only the spent refresh keeps its rows
  // empty.
  edited.working_table->headers[0] = "形状";
  edited.refresh_from_stone_table(kDoc, stone);
  EXPECT_TRUE(edited.working_table->rows.empty());
  // Absent and white colours differ.
  views::AnnotationTable white = table_of("t");
  white.text_color = views::Rgb{255, 255, 255};
  EXPECT_FALSE(views::annotation_table_eq(table_of("t"), white));
}

}  // namespace
}  // namespace ov::exporter
