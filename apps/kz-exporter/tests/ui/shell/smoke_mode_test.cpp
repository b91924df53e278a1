// GCC 12 reports -Wmaybe-uninitialized on moves of the nested result variants once the test
// bodies are inlined; the values are always initialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "kz-exporter/ui/shell/smoke_mode.hpp"

#include <gtest/gtest.h>

#include "kz-exporter/ui/shell/smoke_state.hpp"
#include "ui/app_world.hpp"

namespace ov::exporter {
namespace {

constexpr std::array<std::uint32_t, 2> kArea{8, 4};

// Runs the window's frames without a screen: each frame advances the clock, lays out the preview
// area, updates the app, runs the smoke steps and answers the preview requests the frame sent.
struct SmokeDriver {
  SmokeDriver(World& w, std::unique_ptr<ExporterApp> made) : world(w), app(std::move(made)) {}

  // Held by reference, so the World must outlive the driver; the tests declare it first.
  World& world;
  std::unique_ptr<ExporterApp> app;
  UiContext ui;
  std::optional<std::string> failure;  // every render fails with this text when set
  // Set at the end of a frame that asked for a screenshot and used up by the next one, so the
  // picture arrives one frame after the request.
  bool deliver_screenshot = false;
  std::vector<PreviewRequest> answered;

  FrameOutput frame() {
    // Simulated time moves 350 ms per frame, so three frames cover just over a second without real
    // waiting.
    world.now += std::chrono::milliseconds(350);
    ui.begin_pass();
    if (deliver_screenshot) {
      ui.screenshot = Screenshot{2, 1, {10, 20, 30, 255, 40, 50, 60, 255}};
      deliver_screenshot = false;
    }
    FrameInput input;
    input.preview_area = kArea;
    FrameOutput out = app->update(input);
    // Needs the output of update from this same frame, so it cannot run earlier.
    smoke::run_smoke_frame(*app, ui, out);
    deliver_screenshot = ui.screenshot_requested;
    // Requests are answered after update has run, so the app can see a result in the next frame at
    // the earliest.
    for (auto& request : world.requests()) answer(request);
    return out;
  }

  void answer(const PreviewRequest& request) {
    PreviewResult result;
    // Generation, page and size are copied from the request so that the result can be matched to
    // it.
    result.generation = request.generation;
    result.document_page = request.document_page;
    result.size = request.viewport_size;
    result.renderer = std::array<std::string, 2>{"CPU", "GPU 设备不可用"};
    // A failed render sends this one result only: no status follows, and the request is not added
    // to answered.
    if (failure) {
      result.outcome = *failure;
      (*world.worker)->results.send(std::move(result));
      return;
    }
    ViewportImagesOutcome views;
    // All four views are described, but only the first viewport_count of them get an image. A
    // request for two views yields four entries and two images of width × height × 4 bytes.
    for (std::size_t k = 0; k < 4; ++k) {
      views.views.push_back({k, request.viewport_views[k], views::ViewCamera{}});
    }
    for (std::size_t k = 0; k < request.viewport_count; ++k) {
      views.items.push_back(
          {k, std::vector<std::uint8_t>(
                  std::size_t{request.viewport_size[0]} * request.viewport_size[1] * 4, 9)});
    }
    views.schedule_error = "没有宝石";
    result.outcome = std::move(views);
    (*world.worker)->results.send(std::move(result));
    // The document status travels as a second result with the same generation, sent after the
    // images.
    PreviewResult status;
    status.generation = request.generation;
    status.document_page = request.document_page;
    status.size = request.viewport_size;
    status.renderer = std::array<std::string, 2>{"CPU", "GPU 设备不可用"};
    status.outcome = DocumentStatusOutcome{};
    (*world.worker)->results.send(std::move(status));
    answered.push_back(request);
  }

  // Frames until the window is asked to close (at most `limit`); the number of frames run.
  int run_until_closed(int limit = 200) {
    for (int n = 1; n <= limit; ++n) {
      if (frame().close_window) return n;
    }
    return -1;
  }
};

TEST(SmokeMode, RunWritesItsFilesAndCloses) {
  World world;
  // The test creates neither folder level, so the run has to make both before it can write.
  const fs::path out = world.scratch.path() / "out" / "deep";
  const auto a = world.model("a.jcd");
  const auto b = world.model("b.jcd");
  SmokeDriver d{world, world.make({"--ui-smoke", "--ui-smoke-output", out.string(),
                                   "--ui-smoke-files", "1,0,5", "--ui-smoke-views", "2",
                                   "--ui-smoke-view-count", "2", a.string(), b.string()})};
  const int frames = d.run_until_closed();
  ASSERT_GT(frames, 7);
  EXPECT_EQ(testing::read_all(out / "ui-smoke-ok.txt"),
            "KZ UI initialized; panels and preview rendered");
  EXPECT_FALSE(fs::exists(out / "ui-smoke-error.txt"));
  // The screenshot, alpha dropped: a 2 × 1 PNG.
  const std::string png = testing::read_all(out / "ui-preview.png");
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // Byte 25 comes after the 8-byte signature, 4 bytes each of chunk length, type, width and
  // height, and the bit depth: 8 + 16 + 1 = 25.
  EXPECT_EQ(png[25], 2);  // colour type: truecolour without alpha

  const Json state = Json::parse(testing::read_all(out / "ui-preview-state.json"));
  const Json& files = state.at("file_switch_results");
  // Only files 0 and 1 are open, so the requested 5 leaves no entry. The three results are the
  // starting document and the switches to 1 and 0.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].at("file"), 0);  // the document current before the first switch
  EXPECT_EQ(files[1].at("file"), 1);
  EXPECT_EQ(files[2].at("file"), 0);
  EXPECT_EQ(files[0].at("renderer"), Json::parse(R"(["CPU","GPU 设备不可用"])"));
  ASSERT_EQ(state.at("view_switch_results").size(), 1u);
  // The switch requested as 2 is recorded as view 6, so the option and the state file number views
  // differently.
  EXPECT_EQ(state.at("view_switch_results")[0].at("view"), 6);
  EXPECT_EQ(state.at("document_view_count"), 2);
  EXPECT_EQ(state.at("current_file"), 0);
  EXPECT_TRUE(d.app->smoke_state_captured);
  // No lock or temporary files beside the results.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++entries;
  // These are the ok file, the PNG and the state JSON.
  EXPECT_EQ(entries, 3u);
}

TEST(SmokeMode, AFailedPreviewWritesTheErrorFile) {
  World world;
  const fs::path out = world.scratch.path() / "out";
  SmokeDriver d{world, world.make({"--ui-smoke", "--ui-smoke-output", out.string(),
                                   world.model("a.jcd").string()})};
  // Must be set before the first frame, because requests are answered within the frame that sends
  // them.
  d.failure = "渲染失败";
  ASSERT_GT(d.run_until_closed(), 0);
  EXPECT_EQ(testing::read_all(out / "ui-smoke-error.txt"), "渲染失败");
  EXPECT_FALSE(fs::exists(out / "ui-smoke-ok.txt"));
}

TEST(SmokeMode, StateOnlyKeepsTheWindowAndRewritesItsState) {
  World world;
  const fs::path out = world.scratch.path() / "out";
  SmokeDriver d{world, world.make({"--ui-smoke", "--ui-smoke-state-only", "--ui-smoke-output",
                                   out.string(), world.model("a.jcd").string()})};
  // 40 frames are 14 simulated seconds, and the window must still be open after them.
  EXPECT_EQ(d.run_until_closed(40), -1);
  EXPECT_FALSE(d.ui.screenshot_requested);
  EXPECT_FALSE(fs::exists(out / "ui-preview.png"));
  ASSERT_TRUE(fs::exists(out / "ui-preview-state.json"));
  // Changed only after the state file exists, so finding the new text proves that a later frame
  // wrote the file again.
  d.app->notice = "changed";
  d.frame();
  const Json state = Json::parse(testing::read_all(out / "ui-preview-state.json"));
  EXPECT_EQ(state.at("notice"), "changed");
}

TEST(SmokeMode, NothingOutsideSmokeMode) {
  World world;
  SmokeDriver d{world, world.make({world.model("a.jcd").string()})};
  EXPECT_EQ(d.run_until_closed(20), -1);
  EXPECT_FALSE(d.app->smoke_actions_started);
}

TEST(SmokeMode, QueuedActionsRunOnceSettled) {
  World world;
  SmokeDriver d{world,
                world.make({"--ui-smoke", "--ui-smoke-state-only", "--ui-smoke-output",
                            (world.scratch.path() / "o").string(), "--ui-smoke-color",
                            "--ui-smoke-adjustment-tools", "9", world.model("a.jcd").string()})};
  d.frame();
  // The tab is opened in the very first frame, while the queued actions still wait for the
  // preview. The option value 9 ends up as tab 4.
  EXPECT_EQ(d.ui.memory.get<OpenTab>(ui_ids::adjustment_tab()), OpenTab{4});
  EXPECT_FALSE(d.app->smoke_actions_started);
  for (int i = 0; i < 10; ++i) d.frame();
  EXPECT_TRUE(d.app->smoke_actions_started);
  // Started alone is not enough: the queue must also drain, and the colour option must have
  // reached the app.
  EXPECT_TRUE(d.app->pending_actions.empty());
  EXPECT_TRUE(d.app->document_page_color);
}

TEST(SmokeMode, ExportThatEndsBeforeCaptureReportsNotCaptured) {
  World world;
  const fs::path out = world.scratch.path() / "out";
  SmokeDriver d{world,
                world.make({"--ui-smoke-export", "--ui-smoke-native-mesh", "--ui-smoke-output",
                            out.string(), world.model("a.jcd").string()})};
  // Stops at the first frame that queues a job, so the job is ended below before much simulated
  // time has passed.
  for (int i = 0; i < 30 && world.jobs->empty(); ++i) d.frame();
  ASSERT_EQ(world.jobs->size(), 1u);
  EXPECT_TRUE(d.app->smoke_export_started);
  // The job ends (its thread drops the sender) within its first second.
  world.end_jobs();
  // Five frames are 1.75 simulated seconds, so the window must close soon after the job ends.
  EXPECT_GT(d.run_until_closed(5), 0);
  const Json result = Json::parse(testing::read_all(out / "ui-export-result.json"));
  EXPECT_EQ(result.at("captured"), false);
  // With nothing captured, the result file records that fact and no state file is written.
  EXPECT_FALSE(fs::exists(out / "ui-preview-state.json"));
}

}  // namespace
}  // namespace ov::exporter
