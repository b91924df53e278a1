#include "ov-export/document/schedule_stage.hpp"

#include <gtest/gtest.h>

#include "exporter_test_support.hpp"
#include "ov-export/job/export_session.hpp"
#include "ov-schedule/document_table.hpp"
#include "ov-schedule/compute.hpp"
#include "sample-model/sample_model.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using testing::NullSink;
using testing::ScratchFolder;

// The projection is the identity, so the box spans -1000 to 1000 on both axes without any scaling.
views::SelectionScope everything() {
  views::SelectionScope scope;
  scope.view_projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  scope.x0 = scope.y0 = -1000;
  scope.x1 = scope.y1 = 1000;
  return scope;
}

// The folder is declared first and so destroyed last, after the session opened from a file inside
// it. The sha is a made-up text of 64 letters, not the hash of the model: a scope counts as drawn
// on this source when it carries the same text.
struct Stage {
  ScratchFolder folder;
  NullSink sink;
  core::CancelFlag cancel;
  std::unique_ptr<session::Session> session;
  fs::path model;
  std::string sha = std::string(64, 'a');
  std::vector<Json> diagnostics;
  std::vector<std::string> lines;
  int estimates = 0;
  // What the metal estimate gives; an error text, or a volume (none: no metal).
  std::expected<MetalOutcome, std::string> metal = MetalOutcome{1000.0, 0};
  // Called inside the estimate before its result is returned. The empty lambda matters, since
  // calling an unset std::function would throw.
  std::function<void()> during_estimate = [] {};

  // EXPECT is used because the ASSERT macros return from the function, which a constructor does
  // not allow.
  Stage() {
    model = folder.path() / "ring.jcd";
    EXPECT_TRUE(sample::write_sample_ring({.stones = 2, .shank_triangles = 96}, model));
    auto opened = open_export_session(model, folder.path(), std::nullopt);
    EXPECT_TRUE(opened) << opened.error();
    session = std::move(*opened);
  }
  // A null image means that no settings were given. The source is passed apart from the session,
  // so a test can report another path than the one opened.
  std::expected<schedule::StoneTable, std::string> run(const FileImageSettings* image,
                                             const fs::path& source) {
    ScheduleStageInputs inputs{*session, image, sha, source, diagnostics};
    inputs.estimate_metal = [&](const session::DocumentEntry&,
                                const std::optional<views::SelectionScope>&,
                                const core::CancelFlag&) {
      ++estimates;
      during_estimate();
      return metal;
    };
    inputs.diagnostics = [&](std::string_view line) { lines.emplace_back(line); };
    return run_schedule_stage(cancel, sink, inputs);
  }
  std::expected<schedule::StoneTable, std::string> run(const FileImageSettings* image = nullptr) {
    return run(image, model);
  }
};

TEST(ScheduleStage, AScopeDrawnOnAnotherSourceStopsBeforeAnyComputation) {
  // Two refused cases: a scope from another hash (64 times b against 64 times a), and a scope that
  // does not say where it was drawn.
  for (const std::optional<std::string>& drawn_on :
       {std::optional<std::string>(std::string(64, 'b')), std::optional<std::string>()}) {
    Stage stage;
    FileImageSettings image;
    image.stone_scope = everything();
    image.stone_scope_source = drawn_on;
    EXPECT_EQ(stage.run(&image).error(), kScopeSourceChangedText);
    EXPECT_EQ(stage.estimates, 0);
  }
}

TEST(ScheduleStage, WithoutSettingsTheTableIsChineseUniqueAtTheDefaultDensity) {
  Stage stage;
  const auto table = stage.run();
  ASSERT_TRUE(table) << table.error();
  schedule::StoneSheetState defaults;
  EXPECT_EQ(defaults.metal.density, 10.39);
  EXPECT_EQ(defaults.mode, schedule::StoneSheetMode::Unique);
  // The expected table is built from the same document with hidden stones skipped. Its 1000.0 must
  // match the volume in Stage::metal.
  auto schedule = schedule::stone_schedule::compute(
      *stage.session->current_document(), schedule::stone_schedule::HiddenStones::Skip, {});
  ASSERT_TRUE(schedule);
  EXPECT_EQ(*table, schedule::build_stone_schedule(defaults, *schedule, 1000.0));
  EXPECT_TRUE(stage.diagnostics.empty());
  EXPECT_TRUE(stage.lines.empty());
}

TEST(ScheduleStage, AModelWithoutMetalShowsADash) {
  Stage stage;
  // An outcome without a volume is a valid answer, not a failure: the cell shows a dash and no
  // diagnostic is written.
  stage.metal = MetalOutcome{};
  const auto table = stage.run();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->rows.back()[3], "—");
  EXPECT_TRUE(stage.diagnostics.empty());
}

TEST(ScheduleStage, AFailedEstimateKeepsAManualWeightUnlessScoped) {
  schedule::StoneSheetSettings sheet;
  // The edit targets column 3 of the metal row, the cell read below as rows.back()[3].
  sheet.edits = {{std::string(schedule::kMetalRowKey), 3, "5.5"}};
  struct Case {
    bool scoped;
    bool manual;
  };
  // Both cases carry the manual 5.5. It stands in for the failed estimate on the whole model, but
  // not under a scope, where the cell shows the unknown text.
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    Stage stage;
    stage.metal = std::unexpected(std::string("可用内存不足，暂不能估重"));
    FileImageSettings image;
    image.stone_sheet = sheet;
    if (c.scoped) {
      image.stone_scope = everything();
      image.stone_scope_source = stage.sha;
    }
    const auto table = stage.run(&image);
    ASSERT_TRUE(table) << table.error();
    if (c.manual) {
      EXPECT_NE(table->rows.back()[3], kMetalUnknownText);
    } else {
      EXPECT_EQ(table->rows.back()[3], kMetalUnknownText);
    }
    // The failure is reported once in either case, even when the manual weight fills the cell;
    // manual_weight tells the two apart.
    ASSERT_EQ(stage.diagnostics.size(), 1u);
    EXPECT_EQ(stage.diagnostics[0], (Json{{"manual_weight", c.manual},
                                          {"mass_error", "可用内存不足，暂不能估重"},
                                          {"source", stage.model.string()}}));
    ASSERT_EQ(stage.lines.size(), 1u);
    EXPECT_EQ(stage.lines[0],
              "[KZ material] " + stage.model.string() + ": 可用内存不足，暂不能估重\n");
  }
}

TEST(ScheduleStage, TheDiagnosticLineEscapesControlCharactersAndEnglishSaysNA) {
  Stage stage;
  stage.metal = std::unexpected(std::string("failed"));
  FileImageSettings image;
  image.stone_sheet = schedule::StoneSheetSettings{};
  image.stone_sheet->english = true;
  // The hex escape ends at the bracket, which is no hex digit, so the name holds a real escape
  // character. No file of that name is created; the path only has to reach the diagnostic.
  const auto table = stage.run(&image, stage.folder.path() / "bad\x1b[2Jname.jcd");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->rows.back()[3], kMetalUnknownEnglishText);
  ASSERT_EQ(stage.lines.size(), 1u);
  EXPECT_EQ(stage.lines[0].find('\x1b'), std::string::npos) << stage.lines[0];
}

TEST(ScheduleStage, CancellingDuringTheEstimateEndsWithoutADiagnostic) {
  Stage stage;
  stage.metal = std::unexpected(std::string("估重已取消"));
  // The flag is set while the estimate runs, and the estimate then returns an error. Cancellation
  // must win, or the user's own stop would be reported as a failed weighing.
  stage.during_estimate = [&] { stage.cancel.cancel(); };
  EXPECT_EQ(stage.run().error(), "已取消");
  EXPECT_TRUE(stage.diagnostics.empty());
  EXPECT_TRUE(stage.lines.empty());
}

TEST(ScheduleStage, NoCurrentDocument) {
  Stage stage;
  // Replaces the opened session with a fresh one that holds no document.
  stage.session = std::make_unique<session::Session>();
  EXPECT_EQ(stage.run().error(), "没有模型");
}

}  // namespace
}  // namespace ov::exporter

namespace ov::exporter {
namespace {

TEST(ScheduleStage, TheRasterEstimateWeighsTheSampleRing) {
  Stage stage;
  // Without a scope the whole document is weighed.
  const auto outcome = estimate_document_metal(*stage.session->current_document(), std::nullopt,
                                               stage.cancel);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(outcome->volume_mm3);
  EXPECT_GT(*outcome->volume_mm3, 0.0);
}

}  // namespace
}  // namespace ov::exporter
