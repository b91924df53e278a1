/*
 * Pins the wording and ranking of export results, from the pure mapping functions up to a real
 * document export that refuses to start. The Chinese texts are compared literally, so a reworded
 * message has to change here too. The last test builds its contexts from a shared DocumentRun and
 * calls the export twice on the same request, raising the cancel flag in between.
 */
#include "ov-export/job/export_outcome.hpp"

#include <gtest/gtest.h>

#include "document_run.hpp"

namespace ov::exporter {
namespace {

TEST(ExportOutcome, EachOutcomeHasItsStatusText) {
  EXPECT_EQ(outcome_text(ExportOutcome::Succeeded), "成功");
  EXPECT_EQ(outcome_text(ExportOutcome::Partial), "部分完成");
  EXPECT_EQ(outcome_text(ExportOutcome::Cancelled), "已取消");
  EXPECT_EQ(outcome_text(ExportOutcome::Failed), "失败");
}

TEST(ExportOutcome, SuccessThenCommittedFilesThenTheCancelFlagDecide) {
  // Success outranks both other flags, so all four combinations of them must give the same
  // outcome.
  for (const bool committed : {false, true})
    for (const bool cancelled : {false, true})
      EXPECT_EQ(export_outcome(true, committed, cancelled), ExportOutcome::Succeeded);
  // A committed file outranks the cancel flag: a cancelled run that already delivered something is
  // Partial, not Cancelled.
  EXPECT_EQ(export_outcome(false, true, true), ExportOutcome::Partial);
  EXPECT_EQ(export_outcome(false, true, false), ExportOutcome::Partial);
  EXPECT_EQ(export_outcome(false, false, true), ExportOutcome::Cancelled);
  EXPECT_EQ(export_outcome(false, false, false), ExportOutcome::Failed);
}

TEST(ExportError, OneFunctionGivesEveryText) {
  EXPECT_EQ(export_error_text(ExportError::cancelled()), "已取消");
  EXPECT_EQ(export_error_text({.kind = ExportError::Kind::NoTextFreeModel, .detail = {}}),
            "没有去字模型");
  EXPECT_EQ(export_error_text(ExportError::stage("没有视图")), "没有视图");
  EXPECT_EQ(export_error_text({.kind = ExportError::Kind::Panic, .detail = "std::bad_alloc"}),
            "导出计算异常：std::bad_alloc");
}

TEST(ExportError, AStageThatWasCancelledIsACancellation) {
  // The text is compared exactly. The cancelled text turns a stage error into a cancellation,
  // while the same text with one trailing space stays an ordinary stage error.
  EXPECT_EQ(ExportError::stage(std::string(kCancelledText)).kind, ExportError::Kind::Cancelled);
  EXPECT_EQ(ExportError::stage("已取消 ").kind, ExportError::Kind::Stage);
}

TEST(ExportError, TheDocumentExportSaysWhyItDidNotStart) {
  testing::DocumentRun d;
  const RunContext run{
      .cancel = d.cancel, .sink = d.sink, .run_folder = d.run, .reports = d.reports};
  const DocumentContext document{.source = d.source,
                                 .source_sha256 = d.sha,
                                 .output_stem = "0001-ring",
                                 .loaded = d.loaded,
                                 .text_removed = d.text_removed,
                                 .work_folder = d.work,
                                 .settings = d.settings,
                                 .file_image = nullptr,
                                 .stone_schedule = &d.schedule,
                                 .composite = &d.composite};
  const FormatRequest stl{.format = ExportFormat::Stl,
                          .exchange = d.exchange,
                          .exchange_folder = d.work / "exchange",
                          .mesh_stl = d.mesh_stl,
                          .native_mesh = true};
  // No text-removed model was opened for the geometry format.
  auto missing = run_document_export(run, document, stl, d.geometry);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ExportError::Kind::NoTextFreeModel);
  // The request still lacks its text-removed model, so the second call has two reasons to refuse.
  // Getting the cancellation back shows that it is reported ahead of the missing model.
  d.cancel.cancel();
  auto cancelled = run_document_export(run, document, stl, d.geometry);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), ExportError::cancelled());
}

}  // namespace
}  // namespace ov::exporter
