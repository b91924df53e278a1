/*
 * Checks the printed stone table from schedule to cell text: computed rows, saved edits laid over
 * them, totals, the metal row, the scoped and deduplicated views, and English names. The helpers
 * build a schedule and a sheet state, and most tests compare the resulting rows. Edits are found
 * by row key and column, so the tests also fix how those keys are spelled.
 */
#include "ov-schedule/document_table.hpp"

#include <gtest/gtest.h>

namespace ov::schedule {
namespace {

using Rows = std::vector<StoneTableRow>;

schedule::StoneScheduleEntry entry(std::string cut, double d, std::uint64_t count,
                              std::optional<double> each) {
  // Filled by position; `each` is the carat weight of one stone, and leaving it empty makes the
  // weight unknown.
  return {std::move(cut), d, count, each, std::nullopt};
}

schedule::StoneSchedule schedule_of(std::vector<schedule::StoneScheduleEntry> entries, double estimate) {
  schedule::StoneSchedule s;
  s.entries = std::move(entries);
  s.total_carat_estimate = estimate;
  return s;
}

StoneSheetState with_edits(std::initializer_list<SavedCellEdit> edits) {
  StoneSheetState state;
  // A later edit of the same row key and column replaces an earlier one.
  for (const auto& e : edits) state.saved_edits[{e.row_key, e.column}] = e.text;
  return state;
}

TEST(DocumentTable, EmptyScheduleHasTheTotalAndMetalRows) {
  const StoneTable t = build_stone_schedule({}, {}, std::nullopt);
  EXPECT_EQ(t.headers, (std::array<std::string, 4>{"形状", "尺寸 (mm)", "数量 (PCS)", "重量"}));
  // Both closing rows appear even without stones. No stones weigh a known 0.0 ct, while a missing
  // metal figure shows a dash.
  EXPECT_EQ(t.rows, (Rows{{"已识别合计", "", "0 PCS", "≈0.0 ct"}, {"物体重量", "", "1 PCS", "—"}}));
}

TEST(DocumentTable, ComputedRowsUnconfirmedStonesAndMetal) {
  auto s = schedule_of(
      {entry("圆形钻", 2.5, 4, 0.06), entry("梨形（5×3 mm）", 4.0, 1, std::nullopt)}, 0.24);
  s.marked_unsized = 2;
  const StoneTable t = build_stone_schedule({}, s, 1000.0);
  // 4 x 0.06 = 0.24 prints as 0.2. The pear has no weight, so the total weight is a dash despite
  // the 0.24 estimate. The count is 4 + 1 = 5, with the 2 unconfirmed stones left out.
  EXPECT_EQ(t.rows, (Rows{{"圆形钻", "2.5 mm", "4 PCS", "≈0.2 ct"},
                          {"梨形", "5.0×3.0 mm", "1 PCS", "—"},
                          {"待确认（另列）", "—", "2 PCS", "—"},
                          {"已识别合计", "", "5 PCS", "—"},
                          {"物体重量", "", "1 PCS", "≈10.4 g"}}));
}

TEST(DocumentTable, SavedValuesReplaceCellsAndEnterTotals) {
  // A row key is the cut name, a colon and the diameter to one decimal, so the 1.04 row is edited
  // as "方钻:1.0". The estimate of 2.5 agrees with 4 x 0.5 + 2 x 0.25.
  const auto s = schedule_of({entry("圆形钻", 2.5, 4, 0.5), entry("方钻", 1.04, 2, 0.25)}, 2.5);
  // A saved quantity switches the total weight to the row sums (12 x 0.5 + 2 x 0.25).
  auto t = build_stone_schedule(with_edits({{"圆形钻:2.5", 2, "12PCS"}}), s, std::nullopt);
  EXPECT_EQ(t.rows[0], (StoneTableRow{"圆形钻", "2.5 mm", "12 PCS", "≈6.0 ct"}));
  EXPECT_EQ(t.rows[2], (StoneTableRow{"已识别合计", "", "14 PCS", "≈6.5 ct"}));
  // Typed units give way to the row's unit; "≈0,3" reads as 3.
  t = build_stone_schedule(with_edits({{"圆形钻:2.5", 3, "0.25 g"}, {"方钻:1.0", 3, "≈0,3"}}), s,
                           std::nullopt);
  // A typed weight loses the "≈" of computed cells unless the user typed one, as the next row
  // shows.
  EXPECT_EQ(t.rows[0][3], "0.25 ct");
  EXPECT_EQ(t.rows[1][3], "≈0,3 ct");
  // 0.25 + 3 = 3.25, and this tie prints as 3.2, whereas the size text of a cut name rounds 1.25
  // up to 1.3.
  EXPECT_EQ(t.rows[2][3], "≈3.2 ct");
  EXPECT_EQ(build_stone_schedule(with_edits({{"圆形钻:2.5", 3, "0.25ct"}}), s, {}).rows[0][3],
            "0.25 ct");
  // A word stays as typed and makes the totals that include it unknown.
  t = build_stone_schedule(with_edits({{"圆形钻:2.5", 2, "几颗"}}), s, std::nullopt);
  EXPECT_EQ(t.rows[0][2], "几颗");
  // An unreadable quantity also leaves the row's weight unknown, so both the total count and the
  // total weight become dashes.
  EXPECT_EQ(t.rows[2], (StoneTableRow{"已识别合计", "", "—", "—"}));
  // The total and metal rows take saved values too.
  t = build_stone_schedule(with_edits({{"identified-total", 0, "合计"}, {"metal", 3, "5.5"}}), s,
                           500.0);
  EXPECT_EQ(t.rows[2][0], "合计");
  // The typed 5.5 gets the metal row's own unit and wins over the figure computed from 500.0.
  EXPECT_EQ(t.rows[3][3], "5.5 g");
}

TEST(DocumentTable, ParsingCells) {
  const struct {
    std::string text;
    CellNumber number;
  } cases[] = {{" ≈≈ 1,234.5 ct ", {true, 1234.5}},
               {"12PCS", {true, 12}},
               {"0.25 g", {true, 0.25}},
               {"≈0,3", {true, 3}},
               {"-0", {true, 0}},
               {"+2", {true, 2}},
               {"-1", {}},
               {"inf", {}},
               {"1e", {}},
               {"", {}},
               {"PCS", {}}};
  // Leading "≈" signs and blanks are dropped and commas are removed, so "≈0,3" becomes 03, which
  // is 3. A unit may follow the number, but "1e" is refused, and so is a negative value, although
  // "-0" counts as 0.
  for (const auto& c : cases) EXPECT_EQ(parse_cell_number(c.text), c.number) << c.text;
  // With no saved edit for the cell, the computed number passed in comes back.
  EXPECT_EQ(parse_edited_cell({}, "k", 2, {true, 7}), (CellNumber{true, 7}));
}

TEST(DocumentTable, ScopeHidesSavedValuesAndCountsScopedMetal) {
  auto state = with_edits({{"metal", 3, "9 g"}, {"identified-total", 2, "99"}});
  state.scope_active = true;
  const auto t = build_stone_schedule(state, {}, 800.0);
  // With the scope active, the saved "9 g" and "99" are ignored. The metal row reads 0 PCS and 0.0
  // g although 800.0 was passed, because the state carries no scoped count.
  EXPECT_EQ(t.rows,
            (Rows{{"已识别合计", "", "0 PCS", "≈0.0 ct"}, {"物体重量", "", "0 PCS", "0.0 g"}}));
}

TEST(DocumentTable, DeduplicatedScheduleAndItsTotalKey) {
  auto all = schedule_of({entry("圆钻", 1.0, 6, 0.01)}, 0.06);
  all.assembly_copies_removed = 1;
  all.deduplicated.push_back(schedule_of({entry("圆钻", 1.0, 3, 0.01)}, 0.03));
  auto state = with_edits({{"identified-total-unique", 0, "去重合计"}});
  // The default mode shows the deduplicated schedule with 3 pieces; All, set below, shows the full
  // one with 6.
  EXPECT_EQ(build_stone_schedule(state, all, {}).rows[0][2], "3 PCS");
  // The deduplicated total has its own row key, so its edited label does not carry over to the
  // full view.
  EXPECT_EQ(build_stone_schedule(state, all, {}).rows[1][0], "去重合计");
  state.mode = StoneSheetMode::All;
  EXPECT_EQ(build_stone_schedule(state, all, {}).rows[0][2], "6 PCS");
  EXPECT_EQ(build_stone_schedule(state, all, {}).rows[1][0], "已识别合计");
}

TEST(DocumentTable, EnglishNames) {
  const struct {
    std::string cut;
    std::string shape;
  } cases[] = {{"深红色 圆形钻（5.0×3.0 mm）", "Dark Red Round"},
               {"浅蓝紫色\u3000马眼钻石", "Light Blue-Violet Marquise"},
               {"浅蓝色 奇形", "Light Blue 奇形"},
               {"白色祖母绿切型", "White Emerald Cut"},
               {"长雷迪恩式钻", "Rectangular Radiant Cut"},
               {"圆形（大）", "圆形（大）"}};
  // A colour is split off whether a blank, a full-width blank or nothing follows it. An unknown
  // shape stays in Chinese after the translated colour, and "（大）" stays because it is not a size.
  for (const auto& c : cases) EXPECT_EQ(displayed_cut_name(c.cut, true), c.shape) << c.cut;
  EXPECT_EQ(displayed_cut_name("深红色 圆形钻（5.0×3.0 mm）", false), "深红色 圆形钻");
  StoneSheetState state;
  state.english = true;
  auto s = schedule_of({entry("深红色 圆形钻（5.0×3.0 mm）", 5.0, 1, 0.1)}, 0.1);
  // This adds the unconfirmed row at index 1, which moves the total to 2 and the metal row to 3.
  s.marked_unsized = 1;
  const auto t = build_stone_schedule(state, s, std::nullopt);
  EXPECT_EQ(t.headers[2], "Qty (PCS)");
  EXPECT_EQ(t.rows[0][0], "Dark Red Round");
  EXPECT_EQ(t.rows[0][1], "5.0×3.0 mm");
  EXPECT_EQ(t.rows[1][0], "Unconfirmed (separate)");
  EXPECT_EQ(t.rows[2][0], "Identified stones");
  EXPECT_EQ(t.rows[3][0], "Metal weight");
}

TEST(DocumentTable, SettingsRoundTripWithPendingEditAndDuplicates) {
  auto state = with_edits({{"b", 1, "old"}, {"a", 2, "x"}});
  state.pending_edit = SavedCellEdit{"b", 1, "new"};
  state.english = true;
  const StoneSheetSettings settings = stone_sheet_settings_of_view(state);
  // The pending "new" replaces the saved "old" in the same cell, and the edits come out ordered by
  // key.
  EXPECT_EQ(settings.edits, (std::vector<SavedCellEdit>{{"a", 2, "x"}, {"b", 1, "new"}}));
  StoneSheetSettings dup = settings;
  dup.edits = {{"k", 3, "first"}, {"a", 0, "y"}, {"k", 3, "second"}};
  const StoneSheetState back = build_saved_edit_index(dup);
  // Of two edits for one cell, the later in the list wins.
  EXPECT_EQ(back.saved_edits.at({"k", 3}), "second");
  EXPECT_TRUE(back.english);
  EXPECT_FALSE(back.pending_edit);

  StoneSheetState metal = with_edits({{"metal", 3, "4 g"}, {"metal", 2, "2"}});
  EXPECT_TRUE(has_metal_weight_edit(metal.saved_edits));
  drop_metal_weight_edit(metal, MetalChoice{std::nullopt, 19.3});
  EXPECT_FALSE(has_metal_weight_edit(metal.saved_edits));
  // Only the weight in column 3 goes; the metal quantity in column 2 is kept.
  EXPECT_EQ(metal.saved_edits.size(), 1u);
  EXPECT_EQ(metal.metal.density, 19.3);
}

}  // namespace
}  // namespace ov::schedule
