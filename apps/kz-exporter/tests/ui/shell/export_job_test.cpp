/*
 * Follows an export from the window's side: what starting it hands to the job, and how the
 * messages that come back change the status text, the notice and the per-document states. The fake
 * world keeps each started job in a list instead of running it, so a test plays the export thread
 * by sending messages through the job's sender and then polling the app. The job owns a frozen
 * copy of the settings, while the app keeps the receiver and a cancel token. A job ends by a
 * finish message, a failure or the closing of the channel, and documents short of their expected
 * results are then marked stopped.
 */
#include <gtest/gtest.h>

#include "kz-exporter/ui/shell/exporter_app.hpp"
#include "ui/app_world.hpp"

namespace ov::exporter {
namespace {

// Two formats are on, so each exported document expects two results and three documents make six
// tasks.
constexpr std::array<bool, 6> kStlAndPdf{true, false, false, false, true, false};

// An app with documents a, b, c and d loaded, a current.
std::unique_ptr<ExporterApp> four_documents(World& world) {
  auto app = world.make({world.model("a.jcd").string(), world.model("b.jcd").string(),
                         world.model("c.jcd").string(), world.model("d.jcd").string()});
  // Set after construction and before any start, because the expected counts are worked out from
  // the formats when the export begins.
  app->settings.formats = kStlAndPdf;
  return app;
}

std::vector<fs::path> first_three(const ExporterApp& app) {
  return {app.files[0].path, app.files[1].path, app.files[2].path};
}

// Leaving out the error gives a result with a status only, from which the app has to make its own
// text if it lists the result as an error.
FileResult result(const fs::path& source, std::string format, std::string_view status,
                  std::optional<std::string> error = std::nullopt) {
  FileResult r;
  r.source = source;
  r.format = std::move(format);
  r.status = std::string(status);
  r.error = std::move(error);
  return r;
}

// Sets window state that differs from the defaults, starts a job for three of the four documents,
// and reads the copy the job received. Editing the window afterwards shows that the copy is
// independent.
TEST(ExportJobStart, FreezesSettingsAndEveryDocumentsViewState) {
  World world;
  auto app = four_documents(world);
  // Document d is loaded but not exported; its state from an earlier run must survive the start,
  // while a, b and c get fresh ones.
  app->files[3].export_state = FileExportState{{"old"}, 1, 1, false};
  app->document_view = 2;
  app->document_camera.yaw = 0.5f;
  app->document_camera.pitch = -0.25f;
  // Two viewports are in use although four views are set. The job takes the count along with the
  // views, so both must arrive.
  app->viewport_count = 2;
  app->viewport_views = {1, 2, 3, 4};
  app->viewport_cameras[1].zoom = 2.0f;
  // Left, top, right and bottom: 410 - 10 and 320 - 20 give the canvas size of 400 by 300 checked
  // below.
  app->document_canvas_rect = std::array<float, 4>{10, 20, 410, 320};
  app->files[1].stone_sheet.english = true;
  app->files[1].document_page_color = true;
  app->document_show_schedule = false;
  // Three image views are ticked here to show that the job does not use them: it gets the one view
  // on screen, number 2. The PDF views are passed on unchanged.
  app->settings.image_views = {true, true, false, false, false, false, true};
  app->notice = "earlier";
  // Moves the clock away from the time of construction, so the start time can only match if it was
  // read at the start.
  world.now += 5s;

  app->start_export(first_three(*app));
  ASSERT_EQ(world.jobs->size(), 1u);
  const ExportJob& job = world.jobs->front();
  EXPECT_EQ(job.paths, first_three(*app));
  EXPECT_EQ(app->export_total_tasks, 6u);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(app->files[i].export_state);
    EXPECT_EQ(app->files[i].export_state->expected, 2u);
    EXPECT_EQ(app->files[i].export_state->completed, 0u);
  }
  EXPECT_EQ(app->files[3].export_state->errors, std::vector<std::string>{"old"});
  EXPECT_EQ(app->status_text, "准备导出");
  EXPECT_EQ(app->notice, std::nullopt);
  EXPECT_EQ(app->export_started_at, world.now);
  EXPECT_TRUE(app->export_events);

  const ExportSettings& s = job.settings;
  EXPECT_EQ(s.image_views, (std::array<bool, 7>{false, false, true, false, false, false, false}));
  EXPECT_EQ(s.pdf_views, app->settings.pdf_views);
  ASSERT_TRUE(s.bmp_preview);
  // The BMP preview follows the current document's view, with yaw and pitch as its orbit.
  EXPECT_EQ(s.bmp_preview->view_index, 2u);
  EXPECT_EQ(s.bmp_preview->orbit, (std::array<float, 2>{0.5f, -0.25f}));
  EXPECT_EQ(s.csg_strategy, CsgStrategy::Grouped);
  EXPECT_TRUE(s.csg_adaptive);
  EXPECT_EQ(s.csg_workers, 3u);
  // Every loaded document, ticked or not, carries its image settings.
  ASSERT_EQ(s.file_images.size(), 4u);
  EXPECT_EQ(s.file_images[3].path, app->files[3].path);
  const FileImageSettings& b = s.file_images[1];
  EXPECT_TRUE(b.document_color);
  EXPECT_FALSE(b.document_show_schedule);
  ASSERT_TRUE(b.stone_sheet);
  EXPECT_TRUE(b.stone_sheet->english);
  EXPECT_EQ(b.document_view_count, 2u);
  // Viewport 1 pairs view 2 with the camera zoomed to 2; the two come from separate arrays and
  // have to stay together.
  ASSERT_TRUE(b.document_views[1]);
  EXPECT_EQ(b.document_views[1]->view_index, 2u);
  EXPECT_EQ(b.document_views[1]->zoom, 2.0f);
  EXPECT_EQ(b.document_canvas_size, (std::array<float, 2>{400, 300}));
  // The current document's view state was stored first.
  EXPECT_EQ(s.file_images[0].view.view_index, 2u);

  // Later edits stay in the window.
  app->settings.width = 17;
  app->files[1].stone_sheet.english = false;
  EXPECT_NE(job.settings.width, 17u);
  EXPECT_TRUE(job.settings.file_images[1].stone_sheet->english);
}

// Three starts that must not create a job: no paths, no format, and a second start while one runs.
// Only the missing format is explained to the user, and it leaves the documents without an export
// state.
TEST(ExportJobStart, IgnoredWhileRunningOrWithoutPathsAndRefusedWithoutFormat) {
  World world;
  auto app = four_documents(world);
  app->start_export({});
  EXPECT_TRUE(world.jobs->empty());
  EXPECT_FALSE(app->export_events);

  app->settings.formats.fill(false);
  app->start_export(first_three(*app));
  EXPECT_TRUE(world.jobs->empty());
  EXPECT_EQ(app->notice, "请选择导出格式");
  EXPECT_EQ(app->status_text, "就绪");
  EXPECT_FALSE(app->files[0].export_state);

  app->settings.formats = kStlAndPdf;
  app->start_export(first_three(*app));
  // Copies of the token share one state. Cancelling through the app at the end reaches this copy
  // only if the ignored start did not put a new token in place.
  const auto first_cancel = app->export_cancel;
  app->start_export({app->files[3].path});  // the same frame: ignored
  EXPECT_EQ(world.jobs->size(), 1u);
  EXPECT_EQ(app->export_total_tasks, 6u);
  EXPECT_FALSE(app->files[3].export_state);
  app->export_cancel.cancel();
  EXPECT_TRUE(first_cancel.is_cancelled());
}

// The start has already set up the channel and the document states when the thread fails to
// launch. All of it has to be wound up, or the app would seem to be exporting and refuse later
// starts.
TEST(ExportJobStart, AThreadThatCannotStartEndsTheJob) {
  World world;
  auto context = world.context();
  context.start_export_thread = [](ExportJob) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  ExporterApp app(std::move(context), {world.model("a.jcd").string()});
  app.start_export({app.files[0].path});
  EXPECT_FALSE(app.export_events);
  EXPECT_EQ(app.status_text, "任务未完成");
  ASSERT_TRUE(app.notice);
  EXPECT_TRUE(app.notice->starts_with("无法启动导出线程："));
  EXPECT_TRUE(app.files[0].export_state->stopped);
}

// One run in three polls, with several messages waiting at each. Messages are applied in the order
// sent, and the window shows the state after the last.
TEST(ExportJobIntake, ARunFromStartToFinish) {
  World world;
  auto app = four_documents(world);
  app->start_export(first_three(*app));
  // A copy of the sender. The job in the list keeps its own as well, so the channel stays open to
  // the end of the test.
  const core::Sender<ExportMessage> events = world.jobs->front().events;
  const fs::path a = app->files[0].path;

  events.send(ProgressEvent(ProgressEvent::Started{"/out/KZ-1-2", 6}));
  events.send(ProgressEvent(ProgressEvent::Stage{"加载模型"}));
  events.send(ProgressEvent(ProgressEvent::Progress{{"读取", "", 1, 4}}));
  events.send(ProgressEvent(ProgressEvent::Stage{"STL"}));
  app->poll_background_results();
  EXPECT_EQ(app->export_run_folder, fs::path("/out/KZ-1-2"));
  EXPECT_EQ(app->status_text, "STL");
  EXPECT_EQ(app->export_activity, std::nullopt);  // the progress came before the last stage
  EXPECT_TRUE(app->export_events);

  // Two progress messages in one poll: the later one, step 2 of 4, is what remains.
  events.send(ProgressEvent(ProgressEvent::Progress{{"a", "", 1, 4}}));
  events.send(ProgressEvent(ProgressEvent::Progress{{"b", "", 2, 4}}));
  events.send(ProgressEvent(ProgressEvent::Result{result(a, "STL", kStatusSucceeded)}));
  // A failure counts towards the completed results just as a success does, which brings a to two
  // of two. Its error line joins the format and the text.
  events.send(
      ProgressEvent(ProgressEvent::Result{result(a, "PDF 多视图图纸", kStatusFailed, "没有视图")}));
  // No loaded document has this path. The result is kept in the overall list, giving three, but is
  // charged to no document.
  events.send(ProgressEvent(ProgressEvent::Result{result("/elsewhere.jcd", "STL", kStatusFailed)}));
  app->poll_background_results();
  EXPECT_EQ(app->export_activity, (ActivitySnapshot{"b", "", 2, 4}));
  EXPECT_EQ(app->files[0].export_state->completed, 2u);
  EXPECT_EQ(app->files[0].export_state->errors,
            std::vector<std::string>{"PDF 多视图图纸：没有视图"});
  EXPECT_EQ(app->export_results.size(), 3u);

  events.send(ProgressEvent(ProgressEvent::Finished{"/out/KZ-1-2/export-report.json", false}));
  app->poll_background_results();  // finished while the thread still holds its end
  EXPECT_EQ(app->status_text, "批量导出完成");
  EXPECT_EQ(app->export_report_path, fs::path("/out/KZ-1-2/export-report.json"));
  EXPECT_EQ(app->notice, std::nullopt);
  EXPECT_FALSE(app->export_events);
  EXPECT_EQ(app->export_activity, std::nullopt);
  // Document a received both of its results, b none of its two, and d was not part of the run.
  EXPECT_FALSE(app->files[0].export_state->stopped);
  EXPECT_TRUE(app->files[1].export_state->stopped);
  EXPECT_EQ(app->files[3].export_state, std::nullopt);
}

// The first run is cancelled after one result. The second ends without a single message, so its
// status text stays where the start left it and only the notice tells of the loss.
TEST(ExportJobIntake, CancelledRunAndAThreadLostBeforeAnyMessage) {
  World world;
  auto app = four_documents(world);
  app->start_export({app->files[0].path});
  {
    // The copy is taken before the job list is cleared, since clearing destroys the job's own
    // sender. When the block ends the last sender is gone, and the app finds the queued messages
    // followed by a closed channel.
    const core::Sender<ExportMessage> events = world.jobs->front().events;
    world.jobs->clear();
    events.send(
        ProgressEvent(ProgressEvent::Result{result(app->files[0].path, "STL", kStatusCancelled)}));
    events.send(ProgressEvent(ProgressEvent::Finished{"/r.json", true}));
  }
  app->poll_background_results();
  EXPECT_EQ(app->status_text, "已取消，已完成文件已保留");
  // The cancelled result has no error text, so the line is made from the format and the status.
  EXPECT_EQ(app->files[0].export_state->errors, std::vector<std::string>{"STL：已取消"});
  EXPECT_TRUE(app->files[0].export_state->stopped);  // one of two results came
  EXPECT_EQ(app->notice, std::nullopt);

  app->start_export(first_three(*app));
  world.end_jobs();
  app->poll_background_results();
  EXPECT_EQ(app->notice, "导出工作线程已结束，请查看结果目录与报告");
  EXPECT_EQ(app->status_text, "准备导出");
  EXPECT_EQ(app->export_total_tasks, 6u);
  EXPECT_FALSE(app->export_events);
  EXPECT_TRUE(app->files[2].export_state->stopped);
}

// The failure text must win over the general notice for a closed channel, although the channel is
// closed by the time of the poll. Document a had both results already and is not marked stopped; b
// and c had none.
TEST(ExportJobIntake, APanicAfterTwoOfSixResults) {
  World world;
  auto app = four_documents(world);
  app->start_export(first_three(*app));
  {
    const core::Sender<ExportMessage> events = world.jobs->front().events;
    world.jobs->clear();
    events.send(ProgressEvent(ProgressEvent::Started{"/out/run", 6}));
    events.send(
        ProgressEvent(ProgressEvent::Result{result(app->files[0].path, "STL", kStatusSucceeded)}));
    events.send(ProgressEvent(
        ProgressEvent::Result{result(app->files[0].path, "PDF 多视图图纸", kStatusSucceeded)}));
    events.send(ExportFailure{"导出计算异常：boom"});
  }
  app->poll_background_results();
  EXPECT_EQ(app->notice, "导出计算异常：boom");
  EXPECT_EQ(app->status_text, "任务未完成");
  EXPECT_FALSE(app->files[0].export_state->stopped);
  EXPECT_TRUE(app->files[1].export_state->stopped);
  EXPECT_TRUE(app->files[2].export_state->stopped);
  EXPECT_FALSE(app->export_events);
}

}  // namespace
}  // namespace ov::exporter
