/*
 * Checks the rules behind an editable table: fitting rows to headers, layout arithmetic, focus
 * movement, edits and the copied text. Several cases start from sheet(), whose cells name their
 * own place, so a shifted cell shows in its text. Two ways of counting meet here: a CellPos has
 * the header as row 0, while the metal row counts data rows only, so data row r is CellPos row r +
 * 1. Deleting takes table, selection and metal row together because all three must stay in step.
 */
#include "kz-exporter/ui/annotations/text_tool/spreadsheet.hpp"

#include <gtest/gtest.h>

namespace ov::exporter::spreadsheet {
namespace {

// Cell texts are the zero-based data row and the column letter: sheet(2, 1) gives headers "A", "B"
// and one row "0A", "0B".
views::AnnotationTable sheet(std::size_t columns, std::size_t rows) {
  views::AnnotationTable table;
  table.title = "石单";
  for (std::size_t c = 0; c < columns; ++c) table.headers.push_back(column_letter(c));
  for (std::size_t r = 0; r < rows; ++r) {
    table.rows.emplace_back();
    for (std::size_t c = 0; c < columns; ++c) {
      table.rows.back().push_back(std::to_string(r) + column_letter(c));
    }
  }
  return table;
}

TEST(Spreadsheet, RowsFollowTheHeaderCount) {
  views::AnnotationTable table = sheet(3, 0);
  // Fitting pads the short and the empty row with empty strings and drops the cells past the third
  // from the long one.
  table.rows = {{"a"}, {"a", "b", "c", "d", "e"}, {}};
  fit_rows_to_headers(table);
  EXPECT_EQ(table.rows,
            (std::vector<std::vector<std::string>>{{"a", "", ""}, {"a", "b", "c"}, {"", "", ""}}));

  // The last valid corner of three data rows by three columns: row 3 because the header is row 0,
  // column 2 because columns start at 0.
  std::optional<CellPos> selection = CellPos{3, 2};
  drop_stale_selection(selection, table);
  EXPECT_EQ(selection, (CellPos{3, 2}));
  selection = CellPos{4, 0};
  drop_stale_selection(selection, table);
  EXPECT_EQ(selection, std::nullopt);
  selection = CellPos{0, 3};
  drop_stale_selection(selection, table);
  EXPECT_EQ(selection, std::nullopt);
}

TEST(Spreadsheet, ColumnWidthsAndHeights) {
  // 56 of the 1000 is held back and the other 944 is split 0.34, 0.27, 0.17 and 0.22; for example
  // 944 x 0.34 = 320.96.
  const auto four = column_widths(4, 1000.0f);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_NEAR(four[0], 320.96f, 1e-3);
  EXPECT_NEAR(four[1], 254.88f, 1e-3);
  EXPECT_NEAR(four[2], 160.48f, 1e-3);
  EXPECT_NEAR(four[3], 207.68f, 1e-3);
  // The room never falls below 560: the 110 floor acts from six columns on.
  EXPECT_EQ(column_widths(5, 100.0f), std::vector<float>(5, 112.0f));
  // 560 / 8 would be 70, so the floor wins and the columns together take 880, more than the room.
  EXPECT_EQ(column_widths(8, 100.0f), std::vector<float>(8, 110.0f));
  EXPECT_EQ(column_widths(2, 656.0f), std::vector<float>(2, 300.0f));
  EXPECT_TRUE(column_widths(0, 656.0f).empty());
  EXPECT_EQ(sheet_height(100.0f), 160.0f);
  EXPECT_EQ(sheet_height(300.0f), 228.0f);
  EXPECT_EQ(sheet_height(1000.0f), 340.0f);
  EXPECT_EQ(data_rows_height(340.0f), 242.0f);
}

TEST(Spreadsheet, LettersAndGutter) {
  EXPECT_EQ(column_letter(0), "A");
  EXPECT_EQ(column_letter(25), "Z");
  // Letters count on in ASCII order, so "Z" is followed by "[" and not by "AA".
  EXPECT_EQ(column_letter(26), "[");
  EXPECT_EQ(gutter_label(1), "1");
  EXPECT_EQ(gutter_label(12), "12");
}

TEST(Spreadsheet, EnterMovesWithinTheColumn) {
  struct Case {
    CellPos from;
    bool shift;
    CellPos to;
  };
  // Three data rows make 0 to 3 the valid rows; a move past either end returns the starting cell.
  for (const Case& c :
       {Case{{0, 2}, false, {1, 2}}, Case{{3, 1}, false, {3, 1}}, Case{{2, 1}, false, {3, 1}},
        Case{{0, 0}, true, {0, 0}}, Case{{3, 3}, true, {2, 3}}}) {
    EXPECT_EQ(enter_move(c.from, c.shift, 3), c.to) << c.from.row << "," << c.shift;
  }
  // A sheet without data rows keeps the focus on the header row.
  EXPECT_EQ(enter_move({0, 1}, false, 0), (CellPos{0, 1}));
}

TEST(Spreadsheet, MetalWeightEditIsTheFourthCellOfTheMetalRow) {
  // Metal row 2 is sheet row 3, and column 3 is the fourth cell; {2, 3} below is the right column
  // one row too high.
  const std::vector<CellPos> weight{{3, 3}};
  const std::vector<CellPos> other{{3, 2}, {2, 3}};
  EXPECT_TRUE(metal_weight_changed(2, weight));
  EXPECT_FALSE(metal_weight_changed(2, other));
  EXPECT_FALSE(metal_weight_changed(std::nullopt, weight));
}

TEST(Spreadsheet, CharactersAreScalarValues) {
  EXPECT_EQ(char_count("abc"), 3u);
  // These are 10 UTF-8 bytes but 3 scalar values, so a limit counted in bytes would cut elsewhere.
  EXPECT_EQ(char_count("钻石💎"), 3u);
  EXPECT_EQ(limit_chars("钻石💎x", 2), "钻石");
  EXPECT_EQ(limit_chars("ab", 5), "ab");
  EXPECT_EQ(limit_chars("ab", 0), "");
  std::string long_cell;
  for (int i = 0; i < 501; ++i) long_cell += "石";
  EXPECT_EQ(char_count(limit_chars(long_cell, kMaxCellChars)), 500u);
  views::AnnotationTable table = sheet(2, 1);  // "石单", "A", "B", "0A", "0B"
  EXPECT_EQ(table_char_count(table), 2u + 1 + 1 + 2 + 2);
}

TEST(Spreadsheet, RowOperationsMoveTheMetalRow) {
  views::AnnotationTable table = sheet(4, 4);
  std::optional<std::uint64_t> metal_row = 3;
  std::optional<CellPos> selection = CellPos{2, 1};  // data row 1, before the metal row
  EXPECT_TRUE(can_delete_row(selection));
  // Removing data row 1 moves "2A" up to index 1, and the metal row drops from 3 to 2 to keep
  // naming the same row.
  delete_row(table, selection, metal_row);
  EXPECT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(table.rows[1][0], "2A");
  EXPECT_EQ(metal_row, 2u);
  EXPECT_EQ(selection, std::nullopt);
  // Selecting then deleting a row in one frame leaves the column delete disabled.
  EXPECT_FALSE(can_delete_column(4, selection));

  selection = CellPos{3, 0};  // the metal row itself
  delete_row(table, selection, metal_row);
  EXPECT_EQ(metal_row, std::nullopt);

  // A row after the metal row leaves it where it is.
  metal_row = 0;
  add_row(table);
  EXPECT_EQ(table.rows.back(), std::vector<std::string>(4));
  selection = CellPos{2, 0};
  delete_row(table, selection, metal_row);
  EXPECT_EQ(metal_row, 0u);
  // The header row is no data row.
  EXPECT_FALSE(can_delete_row(CellPos{0, 1}));
  EXPECT_FALSE(can_delete_row(std::nullopt));
}

TEST(Spreadsheet, ColumnOperationsForgetTheMetalRow) {
  views::AnnotationTable table = sheet(9, 2);  // an opened annotation may exceed 8 columns
  std::optional<std::uint64_t> metal_row = 1;
  EXPECT_FALSE(can_add_column(table.headers.size()));
  std::optional<CellPos> selection = CellPos{1, 4};
  ASSERT_TRUE(can_delete_column(9, selection));
  // Column 4 ("E") leaves the headers and the rows alike, so "F" moves into its place in both.
  delete_column(table, selection, metal_row);
  EXPECT_EQ(table.headers.size(), 8u);
  EXPECT_EQ(table.headers[4], "F");
  EXPECT_EQ(table.rows[1][4], "1F");
  EXPECT_EQ(metal_row, std::nullopt);
  EXPECT_EQ(selection, std::nullopt);

  views::AnnotationTable one = sheet(1, 1);
  EXPECT_FALSE(can_delete_column(1, CellPos{0, 0}));
  metal_row = 0;
  ASSERT_TRUE(can_add_column(one.headers.size()));
  add_column(one, metal_row);
  EXPECT_EQ(one.headers, (std::vector<std::string>{"A", ""}));
  EXPECT_EQ(one.rows[0], (std::vector<std::string>{"0A", ""}));
  EXPECT_EQ(metal_row, std::nullopt);

  // 4096 data rows is the limit: a full sheet takes no more, one with 4095 still does.
  views::AnnotationTable full = sheet(1, 4096);
  EXPECT_FALSE(can_add_row(full));
  full.rows.pop_back();
  EXPECT_TRUE(can_add_row(full));
}

TEST(Spreadsheet, CopyGivesOneLinePerRow) {
  views::AnnotationTable table;
  table.title = "石单\t总";
  table.headers = {"形状", "尺寸\n(mm)"};
  table.rows = {{"圆\r\n形", "2.5"}, {"", ""}};
  // Each tab, CR or LF inside a text becomes one space, so "\r\n" leaves two. Three tabs part the
  // cells, and the last line has no line end.
  EXPECT_EQ(clipboard_text(table), "石单 总\n形状\t\t\t尺寸 (mm)\n圆  形\t\t\t2.5\n\t\t\t");
  table.rows.clear();
  EXPECT_EQ(clipboard_text(table), "石单 总\n形状\t\t\t尺寸 (mm)");
}

TEST(Spreadsheet, Colours) {
  views::AnnotationTable table;
  EXPECT_EQ(text_colour(table), (views::Rgb{35, 42, 46}));
  EXPECT_EQ(grid_colour(table), (views::Rgb{210, 215, 219}));
  table.text_color = views::Rgb{1, 2, 3};
  EXPECT_EQ(text_colour(table), (views::Rgb{1, 2, 3}));
  EXPECT_EQ(grid_colour(table), (views::Rgb{1, 2, 3}));
}

}  // namespace
}  // namespace ov::exporter::spreadsheet
