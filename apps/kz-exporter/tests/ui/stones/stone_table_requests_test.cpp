/*
 * Checks how requests raised in the table editor (language, alloy, counting mode, range) reach the
 * current document's stone sheet settings, and from there the tables that show the stone schedule.
 * The fixture sets up one document with its sheet open and placed twice; a test changes fields,
 * makes the call under test and looks at what moved. Expected tables come from latest(), which
 * reads the same settings the call changes, so taking it before or after the call decides which
 * table it gives.
 */
#include "kz-exporter/ui/stones/stone_table_requests.hpp"

#include <gtest/gtest.h>

#include "ov-schedule/document_table.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "ui/app_world.hpp"

namespace ov::exporter {
namespace {

// Title and colour do not come from the schedule, so a test can tell whether a rebuild of headers
// and rows left them as they were on the placed table.
views::AnnotationTable table_of(const schedule::StoneTable& stone, std::string title) {
  views::AnnotationTable table;
  table.title = std::move(title);
  table.text_color = views::Rgb{190, 30, 70};
  table.headers.assign(stone.headers.begin(), stone.headers.end());
  for (const auto& row : stone.rows) table.rows.emplace_back(row.begin(), row.end());
  return table;
}

// a.jcd current with its statistics and metal volume (and a cell edit in progress when given),
// its stone sheet open in the editor and placed twice (the second copy with one cell changed by
// the user).
struct Requests {
  World world;
  std::unique_ptr<ExporterApp> app = world.make({world.model("a.jcd").string()});

  explicit Requests(std::optional<schedule::SavedCellEdit> pending = std::nullopt) {
    entry().stone_sheet.pending_edit = std::move(pending);
    app->schedule_result = schedule_of({"圆形钻", "方形钻"});
    app->mass_estimate = raster::MetalMassEstimate{};
    // Must equal the 1000.0 that latest() passes, or the metal weight in the app's tables and in
    // the rebuilt one would differ.
    app->mass_estimate->volume_mm3 = 1000;
    app->show_stone_sheet();
    auto& list = entry().original_annotations;
    views::TextAnnotation placed;
    placed.table = table_of(latest(), "石单");
    list.push_back(placed);
    // push_back copied the table, so this change reaches only the second placed copy; the first
    // still equals the schedule.
    placed.table->rows[0][2] = "7 PCS";
    list.push_back(placed);
    views::TextAnnotation text;
    text.text = "形状";
    list.push_back(text);
  }
  FileEntry& entry() { return app->files[0]; }
  DocumentTableEditor& editor() { return app->table_editor; }
  // Builds the schedule afresh from the settings as they are now. It dereferences schedule_result,
  // so it must not be called once that has been reset.
  schedule::StoneTable latest() {
    return schedule::build_stone_schedule(entry().stone_sheet, *app->schedule_result, 1000.0);
  }
};

TEST(StoneTableRequests, HandOverCopiesTheDocumentsSheetSettings) {
  Requests r;
  r.entry().stone_sheet.metal = schedule::MetalChoice{std::nullopt, 12.5};
  r.entry().stone_sheet.mode = schedule::StoneSheetMode::All;
  r.entry().stone_sheet.mode_word = 9;
  r.app->schedule_result->assembly_copies_removed = 4;
  r.editor().english = true;
  hand_over_stone_sheet(*r.app);
  EXPECT_EQ(r.editor().alloy_choice, (schedule::MetalChoice{std::nullopt, 12.5}));
  EXPECT_EQ(r.editor().assembly_mode, (AssemblyMode{1, 9}));
  EXPECT_EQ(r.editor().copies_removed, 4u);
  EXPECT_EQ(r.editor().range_state, 0);
  EXPECT_TRUE(r.editor().english);  // the language is never copied
  // A default-constructed scope still counts as a scope: range_state goes from 0 to 1. Without
  // statistics the count of removed copies falls from 4 to 0.
  r.entry().stone_scope = views::SelectionScope{};
  r.app->schedule_result.reset();
  hand_over_stone_sheet(*r.app);
  EXPECT_EQ(r.editor().range_state, 1);
  EXPECT_EQ(r.editor().copies_removed, 0u);
}

TEST(StoneTableRequests, LanguageSwitchReheadersWhatShowsTheStoneTable) {
  Requests r(schedule::SavedCellEdit{"圆形钻:2.0", 2, "5"});
  // A copy, not a reference: the call may rewrite placed tables in place, and a reference would be
  // compared with itself.
  const auto edited = *r.entry().original_annotations[1].table;
  r.editor().language_request = true;
  apply_stone_table_requests(*r.app);
  EXPECT_FALSE(r.editor().language_request);
  EXPECT_TRUE(r.entry().stone_sheet.english);
  EXPECT_FALSE(r.entry().stone_sheet.pending_edit);
  const schedule::StoneTable english = r.latest();
  EXPECT_EQ(english.headers[0], "Shape");
  const auto& list = r.entry().original_annotations;
  EXPECT_TRUE(shows_stone_table(*list[0].table, english));
  EXPECT_EQ(list[0].table->title, "石单");
  EXPECT_EQ(list[0].table->text_color, (views::Rgb{190, 30, 70}));
  EXPECT_EQ(*list[1].table, edited);  // the user's changed copy is left alone
  EXPECT_EQ(list[2].text, "形状");
  ASSERT_TRUE(r.editor().working_table);
  EXPECT_TRUE(shows_stone_table(*r.editor().working_table, english));
  // Still the stone sheet as filled: a later refresh is not mistaken for the user's work.
  EXPECT_EQ(r.editor().saved_table, r.editor().working_table);
}

TEST(StoneTableRequests, AnAlloyChangeKeepsATypedMetalWeight) {
  for (const bool typed : {false, true}) {
    Requests r;
    DocumentTableEditor& editor = r.editor();
    const std::size_t metal = editor.working_table->rows.size() - 1;
    ASSERT_EQ(editor.metal_row, metal);
    // A reference, read again after the call, so it relies on the rows staying where they are. The
    // typed weight is set without raising metal_weight_edited, so its differing text has to be
    // enough to protect it.
    auto& weight = editor.working_table->rows[metal][3];
    const std::string computed = weight;
    if (typed) weight = "≈99.0";
    editor.material_request = schedule::MetalChoice{0, 19.32};
    apply_stone_table_requests(*r.app);
    EXPECT_EQ(r.entry().stone_sheet.metal, (schedule::MetalChoice{0, 19.32}));
    const std::string now = r.latest().rows.back()[3];
    EXPECT_NE(now, computed);
    EXPECT_EQ(weight, typed ? "≈99.0" : now) << typed;
    // The placed tables keep the old weight: only the editor's cell follows the alloy.
    EXPECT_EQ(r.entry().original_annotations[0].table->rows[metal][3], computed);
  }
}

TEST(StoneTableRequests, ACountingModeChangeSavesThePendingEdit) {
  Requests r(schedule::SavedCellEdit{"圆形钻:2.0", 2, "5"});
  r.editor().metal_weight_edited = true;
  r.editor().mode_request = AssemblyMode{1, 0};
  apply_stone_table_requests(*r.app);
  EXPECT_EQ(r.entry().stone_sheet.mode, schedule::StoneSheetMode::All);
  EXPECT_FALSE(r.entry().stone_sheet.pending_edit);
  // Unlike a language switch, which drops the pending edit, a mode change stores it under its row
  // key and column: "5" for column 2 of 圆形钻:2.0.
  EXPECT_EQ(r.entry().stone_sheet.saved_edits.at({"圆形钻:2.0", 2}), "5");
  // The tables that showed the table before the change show the rebuilt one.
  const schedule::StoneTable now = r.latest();
  EXPECT_TRUE(shows_stone_table(*r.entry().original_annotations[0].table, now));
  EXPECT_TRUE(shows_stone_table(*r.editor().working_table, now));
  EXPECT_EQ(r.editor().metal_row, now.rows.size() - 1);
  EXPECT_FALSE(r.editor().metal_weight_edited);
}

TEST(StoneTableRequests, WithoutStatisticsOnlyTheDocumentChanges) {
  Requests r;
  r.app->schedule_result.reset();
  const auto before = r.entry().original_annotations;
  const auto working = r.editor().working_table;
  r.entry().stone_sheet.pending_edit = schedule::SavedCellEdit{"圆形钻:2.0", 2, "5"};
  r.editor().material_request = schedule::MetalChoice{0, 19.32};
  r.editor().mode_request = AssemblyMode{1, 0};
  r.editor().language_request = true;
  r.editor().range_request = false;
  apply_stone_table_requests(*r.app);
  const schedule::StoneSheetState& state = r.entry().stone_sheet;
  EXPECT_EQ(state.metal, (schedule::MetalChoice{0, 19.32}));
  EXPECT_TRUE(state.english);
  EXPECT_EQ(state.mode, schedule::StoneSheetMode::Unique);  // dropped
  EXPECT_FALSE(state.pending_edit);               // the language change dropped it
  // A mode change that was carried out would have stored the edit here, so an empty map shows it
  // was dropped and not saved.
  EXPECT_TRUE(state.saved_edits.empty());
  EXPECT_EQ(r.entry().original_annotations, before);
  EXPECT_EQ(r.editor().working_table, working);
  EXPECT_EQ(r.app->pending_scope_action, false);
  // Requests are cleared even when they could not be carried out, so none is left to take effect
  // on a later call.
  EXPECT_FALSE(r.editor().material_request || r.editor().mode_request ||
               r.editor().language_request || r.editor().range_request);
}

TEST(StoneTableRequests, AnotherDocumentsSheetIsLeftAlone) {
  Requests r;
  const schedule::StoneTable old_table = r.latest();
  r.entry().stone_sheet.english = true;
  const schedule::StoneTable new_table = r.latest();
  // With no placed tables given, the two calls differ only in the document id. The first id is not
  // the one the editor's table belongs to, so the editor must stay as it was.
  std::vector<views::TextAnnotation> none;
  const auto working = r.editor().working_table;
  synchronise_stone_tables(old_table, new_table, none, r.editor(), r.editor().table_document + 1);
  EXPECT_EQ(r.editor().working_table, working);
  synchronise_stone_tables(old_table, new_table, none, r.editor(), r.editor().table_document);
  EXPECT_TRUE(shows_stone_table(*r.editor().working_table, new_table));
}

}  // namespace
}  // namespace ov::exporter
