/*
 * Runs the text removal stage on small JCD files built in memory. Stage writes the objects to a
 * file and records its hash; the stage then takes a loaded session and returns a cleaned one or an
 * error text. Once the filter has run, a report is appended even if unresolved outlines stop the
 * export, while earlier failures leave the reports empty. Object paths in reports and marks are
 * indexes such as "0" and "1".
 */
#include <gtest/gtest.h>

#include "exporter_test_support.hpp"
#include "ov-export/job/activity.hpp"
#include "ov-export/job/export_session.hpp"
#include "orvacad-jcd/writer.hpp"
#include "ov-api/staging.hpp"
#include "ov-core/hash.hpp"

namespace ov::exporter {
namespace {

using testing::NullSink;
using testing::ScratchFolder;
using Paths = std::vector<std::string>;

// A unit square outline: known to the catalogue, but text only among other glyphs.
jcd::JcdObject square(float x) {
  // The outline spans x to x + 1, so squares placed 3 apart have a gap of 2 between them.
  jcd::Block b;
  b.block_points = {{x, 0, 0}, {x + 1, 0, 0}, {x + 1, 1, 0}, {x, 1, 0}};
  b.segments = {{4, 0}};
  b.segment_count = 1;
  b.block_params = {0, 1, 2, 0, 0, 0, 0};
  return b;
}

// The changed segment word is enough for the filter to leave the outline alone: a document of such
// blocks yields neither removed nor unresolved paths.
jcd::JcdObject smooth_block() {
  jcd::JcdObject b = square(0);
  std::get<jcd::Block>(b.kind).segments[0].segment_word = 4;
  return b;
}

std::string jcd_text(std::vector<jcd::JcdObject> objects) {
  jcd::JcdDocument document;
  // The object list is optional and has to be created before anything is pushed into it.
  document.objects.emplace();
  for (auto& o : objects) document.objects->push_back({std::move(o), ':'});
  const auto bytes = jcd::write_jcd_document(document);
  return {bytes.begin(), bytes.end()};
}

struct Stage {
  ScratchFolder folder;
  std::filesystem::path model;
  std::string sha;
  std::vector<Json> reports;
  NullSink sink;
  core::CancelFlag cancel;
  std::optional<std::filesystem::path> marks;

  explicit Stage(std::vector<jcd::JcdObject> objects) {
    model = folder.write("m.jcd", jcd_text(std::move(objects)));
    // Hashed from the written file, so it matches the source until a test rewrites the model.
    sha = *core::hash::sha256_file(model);
  }
  std::expected<std::unique_ptr<session::Session>, std::string> run(
      const std::expected<std::unique_ptr<session::Session>, std::string>& loaded) {
    // The last input, a session to take over, is left out here, so the caller's session stays
    // usable.
    return run_text_removal_stage(
        cancel, sink, {loaded, model, folder.path(), std::nullopt, marks, sha, reports});
  }
  std::expected<std::unique_ptr<session::Session>, std::string> run() {
    // The temporary session lives until the end of the full expression, which covers the whole
    // stage call.
    return run(open_export_session(model, folder.path(), std::nullopt));
  }
};

TEST(TextRemovalStage, UnresolvedMessageShowsAtMostSixPaths) {
  EXPECT_EQ(unresolved_text_message({"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"}),
            "有 9 个折线块待确认文字身份，停止去字导出：p1, p2, p3, p4, p5, p6");
  EXPECT_EQ(unresolved_text_message({"p1"}), "有 1 个折线块待确认文字身份，停止去字导出：p1");
}

TEST(TextRemovalStage, NineUnresolvedOutlinesStopTheDocumentWithTheirReportKept) {
  std::vector<jcd::JcdObject> squares;
  for (int i = 0; i < 9; ++i) squares.push_back(square(static_cast<float>(3 * i)));
  Stage stage(std::move(squares));
  const auto result = stage.run();
  ASSERT_FALSE(result);
  // The message gives the full count but lists six paths; the report below keeps all nine.
  EXPECT_EQ(result.error(), "有 9 个折线块待确认文字身份，停止去字导出：0, 1, 2, 3, 4, 5");
  ASSERT_EQ(stage.reports.size(), 1u);
  EXPECT_EQ(stage.reports[0]["text"]["unresolved_paths"].size(), 9u);
  EXPECT_EQ(stage.reports[0]["source_sha256"], stage.sha);
  EXPECT_EQ(stage.reports[0]["source"], stage.model.string());
}

TEST(TextRemovalStage, MarkedTextIsRemovedFromANewSessionOnly) {
  Stage stage({smooth_block(), square(5)});
  // Marks are keyed by the document's hash. Path "1" is the second object, the square, which would
  // otherwise be unresolved.
  stage.marks = stage.folder.write(
      "marks.json", R"({"documents": {")" + stage.sha + R"(": {"text": ["1"], "geometry": []}}})");
  const auto loaded = open_export_session(stage.model, stage.folder.path(), std::nullopt);
  ASSERT_TRUE(loaded);
  const auto loaded_before = (*loaded)->current_document()->content_revision;
  const auto cleaned = stage.run(loaded);
  ASSERT_TRUE(cleaned) << cleaned.error();
  // The session passed in keeps its revision, so the removal happened in another one.
  EXPECT_EQ((*loaded)->current_document()->content_revision, loaded_before);
  const auto live = api::collect_live_objects((*cleaned)->current_document()->document);
  ASSERT_TRUE(live);
  // The removed block keeps its place in the list; removal shows as 2 in the low 16 bits of its
  // state, and the mask ignores the bits above.
  EXPECT_EQ((*live)[1].entry.object.header().state & 0xFFFFu, 2u);
  ASSERT_EQ(stage.reports.size(), 1u);
  EXPECT_EQ(stage.reports[0]["text"]["removed_paths"], Json::array({"1"}));
}

TEST(TextRemovalStage, ATakenOverSessionLetsGoOfItsSourceCopyAndAReopenedOneKeepsIt) {
  Stage stage({smooth_block(), smooth_block()});
  auto loaded = open_export_session(stage.model, stage.folder.path(), std::nullopt);
  ASSERT_TRUE(loaded);
  const auto reopened = stage.run(loaded);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_NE((*reopened)->current_document()->source_record->bytes, nullptr);
  // The address of loaded at the end lets the stage take the session over instead of opening the
  // file again.
  const auto taken = run_text_removal_stage(stage.cancel, stage.sink,
                                            {loaded, stage.model, stage.folder.path(), std::nullopt,
                                             stage.marks, stage.sha, stage.reports, &loaded});
  ASSERT_TRUE(taken) << taken.error();
  // The expected still holds a value, but the pointer inside has been moved out and must not be
  // used again.
  EXPECT_EQ(*loaded, nullptr);
  const session::DocumentEntry* entry = (*taken)->current_document();
  ASSERT_TRUE(entry->source_record);
  // Only the copy of the source bytes is dropped; the record and its hash remain.
  EXPECT_EQ(entry->source_record->bytes, nullptr);
  EXPECT_EQ(entry->source_record->sha256.text(), stage.sha);
  EXPECT_NE(source_stamp(taken), nullptr);  // the source checks still have their stamp
}

TEST(TextRemovalStage, FailuresBeforeTheFilterAppendNothing) {
  Stage stage({smooth_block()});
  const std::expected<std::unique_ptr<session::Session>, std::string> failed =
      std::unexpected(std::string("读取失败"));
  EXPECT_EQ(stage.run(failed).error(), "读取失败");

  const auto loaded = open_export_session(stage.model, stage.folder.path(), std::nullopt);
  // The file is rewritten after the session was opened, so the source no longer matches what was
  // loaded.
  testing::write_bytes(stage.model, jcd_text({smooth_block(), smooth_block()}));
  EXPECT_EQ(stage.run(loaded).error(), "来源 JCD 已被外部修改，本次输出未提交");
  // Covers both failures above, the failed load and the changed source.
  EXPECT_TRUE(stage.reports.empty());
}

TEST(TextRemovalStage, NothingToRemoveGivesThreeEmptyLists) {
  Stage stage({smooth_block()});
  const auto cleaned = stage.run();
  ASSERT_TRUE(cleaned) << cleaned.error();
  ASSERT_EQ(stage.reports.size(), 1u);
  // Compares the whole object: each list must be present even when empty, and an extra key would
  // fail.
  EXPECT_EQ(stage.reports[0]["text"], (Json{{"confirmed_geometry_paths", Json::array()},
                                            {"removed_paths", Json::array()},
                                            {"unresolved_paths", Json::array()}}));
}

}  // namespace
}  // namespace ov::exporter
