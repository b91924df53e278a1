/*
 * Exercises the stone sheet from its names and notices up to the selection of a scope. Opening the
 * sheet fills the table editor from the current statistics, or leaves a refresh pending until they
 * arrive. begin_scope_selection either arms a rectangle or asks for the whole model again, and
 * apply_scope_selection sends the rectangle to the worker as a preview request. The answer comes
 * back through poll_background_results, which commits the scope to the document and reloads the
 * sheet. The tests play the worker themselves, so they must read the sent request before they
 * answer it with the same generation.
 */
#include "kz-exporter/ui/stones/stone_scope.hpp"

#include <gtest/gtest.h>

#include "ov-schedule/document_table.hpp"
#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "ov-core/hash.hpp"
#include "ui/app_world.hpp"

namespace ov::exporter {
namespace {

TEST(StoneSheetNames, LegacyShapeNames) {
  // The older name keeps the colour prefix, drops the size in brackets and swaps only the shape
  // word. A shape that was not renamed gives nullopt.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"深红色 八角形钻（5.0×3.0 mm）", "深红色 方形钻"},
      {"长八角形钻", "长方形钻"},
      {"椭圆形钻", "圆形钻"},
      {"圆形钻", std::nullopt},
      {"圆形钻（八角形钻）", std::nullopt},  // only the base before "（" counts
  };
  for (const auto& [cut, legacy] : cases) EXPECT_EQ(legacy_shape_name(cut), legacy) << cut;
  // Only the last extension is removed. A path without a file name, or a name that is not valid
  // UTF-8 (the bytes FF and FE never occur in it), falls back to the generic title.
  EXPECT_EQ(stone_sheet_title("/models/ring.v2.jcd"), "ring.v2");
  EXPECT_EQ(stone_sheet_title("/"), "石单");
  EXPECT_EQ(stone_sheet_title(std::string("/m/\xff\xfe.jcd")), "石单");
}

TEST(StoneSheetNames, UnmatchedLegacyNotice) {
  schedule::StoneSheetState state;
  state.saved_edits[{"方形钻:2.0", 2}] = "4";
  state.saved_edits[{"八角形钻:2.0", 2}] = "5";  // a current key: matched
  EXPECT_EQ(unmatched_legacy_notice(state, schedule_of({"八角形钻"})),
            "旧形状手工值未匹配：方形钻。原值已保留，请核对。");
  // 圆形钻 has no older name, so no stone here could have inherited the 方形钻 value. Nothing is
  // reported, although neither saved key names this stone.
  EXPECT_EQ(unmatched_legacy_notice(state, schedule_of({"圆形钻"})), std::nullopt);

  schedule::StoneSheetState five;
  for (const char* name : {"长方形钻", "蓝色 圆形钻", "方形钻", "圆形钻", "红色 方形钻"}) {
    five.saved_edits[{std::string(name) + ":1.0", 1}] = "x";
    // A second edit under the same name must not list that name twice.
    five.saved_edits[{std::string(name) + ":1.0", 3}] = "y";
  }
  const auto schedule =
      schedule_of({"八角形钻", "椭圆形钻", "长八角形钻", "红色 八角形钻", "蓝色 椭圆形钻"});
  // The names come out sorted, not in the order they were saved, and stop after three: 蓝色 圆形钻 and
  // 长方形钻 are the two behind the "…".
  EXPECT_EQ(unmatched_legacy_notice(five, schedule),
            "旧形状手工值未匹配：圆形钻 / 方形钻 / 红色 方形钻 …。原值已保留，请核对。");
}

// An app with a.jcd current and its statistics delivered.
struct Sheet {
  // Declaration order matters: app is built from world and id from app, and destruction runs the
  // other way, so the app goes before the world it uses.
  World world;
  std::unique_ptr<ExporterApp> app = world.make({world.model("a.jcd").string()});
  std::uint64_t id = document_sheet_id(app->files[0].path);

  Sheet() {
    app->schedule_result = schedule_of({"圆形钻"});
    app->statistics_in_flight = false;
    // apply_scope_selection compares this hash with the file on disk, so it has to be the real one
    // for a selection to be accepted.
    app->preview_source_sha256 = *core::hash::sha256_file(app->files[0].path);
    // Reading the requests also empties the queue, so the counts in the tests start after those
    // made at startup.
    world.requests();
  }
  schedule::StoneTable latest() const {
    return schedule::build_stone_schedule(app->files[0].stone_sheet, *app->schedule_result, std::nullopt);
  }
  std::optional<std::string>& message() { return app->table_editor.message; }
};

TEST(StoneSheet, OpenedBeforeStatisticsTakesTheRowsWhenTheyArrive) {
  for (const bool edited : {false, true}) {
    Sheet s;
    s.app->schedule_result.reset();
    s.app->files[0].stone_sheet.english = true;
    s.app->show_stone_sheet();
    DocumentTableEditor& editor = s.app->table_editor;
    ASSERT_TRUE(editor.working_table);
    EXPECT_EQ(editor.working_table->title, "a");
    EXPECT_EQ(editor.working_table->headers,
              (std::vector<std::string>{"Shape", "Size (mm)", "Qty (PCS)", "Weight"}));
    EXPECT_TRUE(editor.working_table->rows.empty());
    EXPECT_TRUE(editor.refresh_pending);
    EXPECT_EQ(editor.table_document, s.id);
    if (edited) {  // a header cell changed: the user's work wins over the refresh
      editor.user_changed = true;
      editor.working_table->title = "mine";
      editor.working_table->headers[0] = "Cut";
    }

    s.app->schedule_result = schedule_of({"圆形钻"});
    PreviewResult status;
    // Stamped with the current generation and page mode, so that it passes for the answer to the
    // preview now expected.
    status.generation = s.app->preview_generation->load();
    status.document_page = s.app->document_page;
    // The outcome stays at its defaults. The rows can only come from the schedule_result set
    // above.
    status.outcome.emplace<DocumentStatusOutcome>();
    (*s.world.worker)->results.send(std::move(status));
    s.app->poll_background_results();
    EXPECT_FALSE(editor.refresh_pending);
    if (edited) {
      EXPECT_EQ(editor.working_table->title, "mine");
      EXPECT_TRUE(editor.working_table->rows.empty());
    } else {
      EXPECT_EQ(editor.working_table->rows.size(), s.latest().rows.size());
      // Freshly loaded rows count as saved, so the refresh itself does not look like an edit by
      // the user.
      EXPECT_EQ(editor.saved_table, editor.working_table);
    }
  }
}

TEST(StoneSheet, LegacyNoticeUnlessAScopeIsActive) {
  Sheet s;
  s.app->schedule_result = schedule_of({"八角形钻"});
  s.app->files[0].stone_sheet.saved_edits[{"方形钻:2.0", 2}] = "4";
  s.app->show_stone_sheet();
  EXPECT_EQ(s.message(), "旧形状手工值未匹配：方形钻。原值已保留，请核对。");
  // The unmatched edit is still stored; only the active scope silences the notice, and reopening
  // the sheet removes the earlier message.
  s.app->files[0].stone_sheet.scope_active = true;
  s.app->show_stone_sheet();
  EXPECT_EQ(s.message(), std::nullopt);
}

TEST(ScopeSelection, RefusalsWithTheirMessages) {
  {
    Sheet s;
    s.app->alternate_hidden = true;
    s.app->begin_scope_selection(true);
    EXPECT_EQ(s.message(), kScopeAlternateHiddenArm);
    // Applying checks the hidden alternate for itself and has its own message, since it may have
    // been hidden after arming.
    s.app->apply_scope_selection(views::SelectionScope{});
    EXPECT_EQ(s.message(), kScopeAlternateHiddenApply);
  }
  {
    Sheet s;
    // The sheet is open and untouched, which leaves the expected statistics as the only ground for
    // refusal.
    s.app->show_stone_sheet();
    s.app->request_preview();  // statistics are expected again
    s.app->begin_scope_selection(true);
    EXPECT_EQ(s.message(), "统计正在更新，请稍候再框选");
    EXPECT_FALSE(s.app->tools.scope_tool.armed);
    // A document-camera preview brings no statistics and waits for none.
    s.app->document_page = false;
    s.app->request_preview();
    s.app->begin_scope_selection(true);
    EXPECT_TRUE(s.app->tools.scope_tool.armed);
  }
  {
    Sheet s;  // the editor is closed
    s.app->begin_scope_selection(true);
    EXPECT_EQ(s.message(), kScopeSheetEdited);
    // The table is this document's own latest one, so the foreign id alone causes the refusal.
    s.app->table_editor.open_stone_sheet(s.id + 1, "b", s.latest(), false);  // another sheet
    s.app->begin_scope_selection(true);
    EXPECT_EQ(s.message(), kScopeSheetEdited);
    EXPECT_FALSE(s.app->tools.scope_tool.armed);
  }
  {
    Sheet s;
    s.app->schedule_result.reset();
    s.app->begin_scope_selection(false);
    EXPECT_EQ(s.message(), "当前统计不可用，无法框选");
    EXPECT_TRUE(s.world.requests().empty());
    // With a scope on the document, clearing asks for a preview without one.
    s.app->files[0].stone_scope = views::SelectionScope{};
    // Removes the refusal above, so that the nullopt check below speaks for the second call.
    s.message().reset();
    s.app->begin_scope_selection(false);
    EXPECT_EQ(s.message(), std::nullopt);
    const auto sent = s.world.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].stone_scope, std::nullopt);
    EXPECT_EQ(s.app->tools.scope_tool.request, ScopeRequest::Whole);
  }
}

TEST(ScopeSelection, ArmApplyAndAStaleSource) {
  Sheet s;
  s.app->show_stone_sheet();
  s.app->begin_scope_selection(true);
  EXPECT_EQ(s.message(), std::nullopt);
  EXPECT_TRUE(s.app->tools.scope_tool.armed);
  EXPECT_TRUE(s.world.requests().empty());

  views::SelectionScope scope;
  scope.x1 = 10;
  scope.y1 = 10;
  s.app->apply_scope_selection(scope);
  // A reference, so the checks further down see the tool's state at that moment.
  const ScopeTool& tool = s.app->tools.scope_tool;
  EXPECT_FALSE(tool.armed);
  EXPECT_EQ(tool.request, ScopeRequest::ForSource);
  auto sent = s.world.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].stone_scope, scope);
  EXPECT_EQ(sent[0].stone_scope_source, s.app->preview_source_sha256);
  EXPECT_TRUE(sent[0].recompute_statistics);

  // The statistics arrive: the document keeps the scope, the editor shows the new table.
  PreviewResult result;
  // Taken from the request itself, which ties this result to the scoped preview.
  result.generation = sent[0].generation;
  result.document_page = s.app->document_page;
  ViewportImagesOutcome views;
  views.schedule = schedule_of({"圆形钻", "方形钻"});
  result.outcome.emplace<ViewportImagesOutcome>(std::move(views));
  (*s.world.worker)->results.send(std::move(result));
  s.app->poll_background_results();
  EXPECT_EQ(s.app->files[0].stone_scope, scope);
  EXPECT_TRUE(s.app->files[0].stone_sheet.scope_active);
  EXPECT_FALSE(tool.busy());
  EXPECT_EQ(s.app->table_editor.working_table->rows.size(), s.latest().rows.size());

  // The file changes on disk before the next rectangle is released.
  s.app->begin_scope_selection(true);
  ASSERT_TRUE(tool.armed);
  // New content gives a new hash, which no longer matches the one recorded for the preview the
  // rectangle was drawn on.
  s.world.scratch.write("a.jcd", "model, edited");
  s.app->apply_scope_selection(scope);
  EXPECT_EQ(s.message(), "框选所依据的预览已过期，请等待刷新后重新框选");
  EXPECT_FALSE(tool.armed);
  // The stale hash is dropped and one fresh preview is requested, so a new rectangle has to wait
  // for an up-to-date picture.
  EXPECT_EQ(s.app->preview_source_sha256, std::nullopt);
  EXPECT_EQ(s.world.requests().size(), 1u);

  // A source that cannot be read: its error text.
  s.app->statistics_in_flight = s.app->statistics_pending = false;
  fs::remove(s.app->files[0].path);
  s.app->apply_scope_selection(scope);
  ASSERT_TRUE(s.message());
  EXPECT_EQ(*s.message(), "No such file or directory");
}

TEST(ScopeSelection, SheetEditsAreNeverOverwritten) {
  Sheet s;
  s.app->show_stone_sheet();
  DocumentTableEditor& editor = s.app->table_editor;
  // Untouched and saved, but older than the latest table: the editor takes the latest first.
  s.app->schedule_result = schedule_of({"圆形钻", "方形钻"});
  s.app->begin_scope_selection(true);
  EXPECT_TRUE(s.app->tools.scope_tool.armed);
  EXPECT_EQ(editor.working_table->rows.size(), s.latest().rows.size());

  // Edited, neither saved nor placed: refused.
  s.app->tools.scope_tool = ScopeTool{};
  editor.user_changed = true;
  editor.working_table->rows[0][2] = "9 PCS";
  s.app->begin_scope_selection(true);
  EXPECT_EQ(s.message(), kScopeSheetEdited);
  EXPECT_FALSE(s.app->tools.scope_tool.armed);

  // Placed as an annotation: allowed, the edits stay.
  views::TextAnnotation placed;
  // The annotation holds the same table as the editor, and editing_index ties the two together.
  // The edits therefore already live in the document, and user_changed no longer blocks the
  // selection.
  placed.table = *editor.working_table;
  s.app->files[0].original_annotations.push_back(placed);
  editor.editing_index = 0;
  s.app->begin_scope_selection(true);
  EXPECT_TRUE(s.app->tools.scope_tool.armed);
  // Unlike the untouched sheet above, this one is not reloaded from the statistics when the
  // selection is armed.
  EXPECT_EQ(editor.working_table->rows[0][2], "9 PCS");
}

}  // namespace
}  // namespace ov::exporter
