/*
 * Runs whole preview jobs, from a document opened in a session to an RGBA image or an error text,
 * and judges them by pixels, counters and log lines. The jobs of a test share one renderer, which
 * keeps the uploaded scene and a memory of refused scenes and caught failures between calls. The
 * order of the jobs in a test therefore matters: a later one may reuse, skip or rebuild what an
 * earlier one left. Standard error is captured around the jobs because the number of prepared and
 * fallback lines shows which path was taken.
 */
#include "kz-exporter/gpu_preview/view_job.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "gpu_fixture.hpp"
#include "orvacad-jcd/writer.hpp"
#include "sample-model/sample_model.hpp"

namespace ov::exporter::gpu_preview {
namespace {

using testing::roomy_sources;

// The search resumes one character after each hit, so overlapping matches count separately.
std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Looks at the fourth byte of each pixel, its alpha, so a black pixel that was drawn still counts.
std::uint64_t painted(const std::vector<std::uint8_t>& image) {
  std::uint64_t count = 0;
  for (std::size_t i = 3; i < image.size(); i += 4) count += image[i] != 0 ? 1 : 0;
  return count;
}

// A session with `document` open and current.
std::unique_ptr<session::Session> open(const testing::ScratchFolder& dir,
                                   const jcd::JcdDocument& document, const std::string& name) {
  const auto path = dir.path() / name;
  const auto bytes = jcd::write_jcd_document(document);
  // The stream is a temporary and closes at the end of this statement. That puts all bytes in the
  // file before open_document reads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  auto session = std::make_unique<session::Session>();
  // EXPECT is used because the ASSERT macros return without a value and would not compile in a
  // function that returns a session.
  EXPECT_TRUE(session->open_document(path));
  return session;
}

// The slot is set to the view number, so jobs for different views do not share a slot.
GpuViewJob job_for(std::uint8_t view, std::uint8_t mode, std::uint32_t width,
                   std::uint32_t height) {
  GpuViewJob job;
  job.slot = view;
  job.view = view;
  job.display_mode = mode;
  job.width = width;
  job.height = height;
  return job;
}

TEST(GpuViewJob, ClassifiersAndAuditVerdict) {
  // Upper case must match too, as the wording of device messages is not under the caller's
  // control.
  EXPECT_TRUE(is_gpu_resource_error("lost DEVICE"));
  EXPECT_TRUE(is_gpu_resource_error(kReadBackTimedOut));
  EXPECT_TRUE(is_gpu_resource_error("dynamic GPU budget: scene needs"));
  EXPECT_FALSE(is_gpu_resource_error(kNoImage));
  // Rows of 4-byte pixels are padded to 256 bytes: 1 pixel is 4 bytes and takes 256, 64 pixels
  // fill 256 exactly, and 65 pixels are 260 bytes and take 512.
  EXPECT_EQ(read_back_row_pitch(1), 256u);
  EXPECT_EQ(read_back_row_pitch(64), 256u);
  EXPECT_EQ(read_back_row_pitch(65), 512u);
  using nlohmann::json;
  // An empty audit has no failed view. Otherwise an entry passes when gpu is true and
  // painted_pixels is above zero; missing fields or a value that is not an object count as
  // failures.
  EXPECT_FALSE(audit_has_failed_views({}));
  EXPECT_TRUE(audit_has_failed_views({json::object()}));
  EXPECT_TRUE(audit_has_failed_views({json{{"gpu", true}, {"painted_pixels", 0}}}));
  EXPECT_TRUE(audit_has_failed_views({json{{"gpu", false}, {"painted_pixels", 5}}}));
  EXPECT_TRUE(audit_has_failed_views({json::array()}));
  EXPECT_FALSE(audit_has_failed_views({json{{"gpu", true}, {"painted_pixels", 5}}}));
  EXPECT_EQ(ensure_preview_not_cancelled([] { return true; }).error(), kPreviewCancelled);
}

TEST(GpuViewJob, RendersTheSampleRingAndReusesItsUpload) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  testing::ScratchFolder dir;
  const auto session =
      open(dir, sample::build_sample_ring({.stones = 2, .shank_triangles = 96}), "ring.jcd");
  ::testing::internal::CaptureStderr();
  const auto front = gpu_view_job(*renderer, *session, job_for(0, 1, 96, 64));
  auto three_d = job_for(3, 1, 96, 64);
  three_d.viewport = true;
  const auto viewport = gpu_view_job(*renderer, *session, three_d);
  // 8192 is the largest width accepted, since 8193 is refused in the next test.
  auto wide = job_for(1, 1, 8192, 1);
  const auto line = gpu_view_job(*renderer, *session, wide);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The text after << is evaluated only when the assertion fails, so error() is not called on a
  // result that holds an image.
  ASSERT_TRUE(front) << front.error() << log;
  ASSERT_TRUE(viewport) << viewport.error();
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(front->size(), 4u * 96 * 64);
  EXPECT_GT(painted(*front), 100u);
  EXPECT_GT(painted(*viewport), 100u);
  // One preparation serves all three jobs although view, size and the viewport flag differ, so
  // none of these is part of what identifies a scene.
  EXPECT_EQ(count_of(log, "[KZ GPU] prepared_ms="), 1u) << log;
  EXPECT_EQ(count_of(log, "[KZ GPU] rendered view=0 size=96x64 frames="), 1u) << log;
  EXPECT_EQ(count_of(log, "[KZ GPU] rendered view=3 size=96x64 frames="), 1u) << log;
  EXPECT_EQ(count_of(log, "fallback"), 0u) << log;
  EXPECT_EQ(renderer->counters().scene_uploads, 1u);
  // Transparent background, premultiplied colour: no channel above its alpha.
  for (std::size_t i = 0; i < front->size(); i += 4) {
    for (int c = 0; c < 3; ++c) ASSERT_LE((*front)[i + c], (*front)[i + 3]);
  }

  // A wire-only request is another scene: it is prepared anew and draws lines.
  ::testing::internal::CaptureStderr();
  const auto wires = gpu_view_job(*renderer, *session, job_for(0, 0, 96, 64));
  const std::string wire_log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(wires) << wires.error();
  // The threshold is lower than for the shaded image because thin lines cover far fewer pixels.
  EXPECT_GT(painted(*wires), 20u);
  EXPECT_EQ(count_of(wire_log, "[KZ GPU] prepared_ms="), 1u) << wire_log;
}

TEST(GpuViewJob, RefusesBadSizesAndRemembersRefusedScenes) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  testing::ScratchFolder dir;
  const auto session = open(dir, jcd::JcdDocument{}, "empty.jcd");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(gpu_view_job(*renderer, *session, job_for(0, 1, 8193, 10)).error(),
            kPreviewSizeInvalid);
  EXPECT_EQ(gpu_view_job(*renderer, *session, job_for(0, 1, 10, 0)).error(), kPreviewSizeInvalid);
  const auto first = gpu_view_job(*renderer, *session, job_for(0, 0, 10, 10));
  ASSERT_FALSE(first);
  ASSERT_TRUE(renderer->job_memory().refused_scene);
  // A marker value: a job that prepared again would overwrite it, so finding 12345 afterwards
  // proves that the step was skipped. The repeat asks for view 2, which shows that the refusal
  // belongs to the scene and not to a view.
  renderer->set_prepare_ms(12345);
  // The same scene fails at once, without preparing again.
  EXPECT_EQ(gpu_view_job(*renderer, *session, job_for(2, 0, 10, 10)).error(), first.error());
  EXPECT_EQ(renderer->stats_json()["prepareMs"], 12345);
  // Another display mode is another scene.
  const auto shaded = gpu_view_job(*renderer, *session, job_for(0, 1, 10, 10));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(renderer->stats_json()["prepareMs"], 12345);
  // Shaded mode may succeed or fail on an empty document. If it fails it needs its own message, or
  // the count of two below would become three.
  if (!shaded) {
    EXPECT_NE(shaded.error(), first.error());
  }
  // Two lines are due, one for the first refusal and one for the remembered one. The newline ties
  // the match to the end of the line.
  EXPECT_EQ(count_of(log, "[KZ GPU] fallback: " + first.error() + "\n"), 2u) << log;

  // A cancelled request fails without a fallback line.
  ::testing::internal::CaptureStderr();
  auto cancelled = job_for(0, 1, 10, 10);
  cancelled.cancelled = [] { return true; };
  EXPECT_EQ(gpu_view_job(*renderer, *session, cancelled).error(), kPreviewCancelled);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(GpuViewJob, ResourceFailuresAreRetriedAndFaultsReleaseEverything) {
  auto sources = roomy_sources();
  // The coordinator shares this number through the pointer, so a later change reaches the renderer
  // without building it again.
  auto budget = std::make_shared<std::uint64_t>(1000);
  sources.coordinator = [budget] {
    resources::ResourceStatus status;
    status.memory_budget = *budget;
    return status;
  };
  OV_GPU_RENDERER(renderer, sources);
  testing::ScratchFolder dir;
  const auto session =
      open(dir, sample::build_sample_ring({.stones = 1, .shank_triangles = 96}), "ring.jcd");
  ::testing::internal::CaptureStderr();
  const auto starved = gpu_view_job(*renderer, *session, job_for(0, 1, 32, 32));
  ASSERT_FALSE(starved);
  EXPECT_TRUE(is_gpu_resource_error(starved.error())) << starved.error();
  // Lack of memory can pass, so it must not mark the scene as refused. The same job succeeds below
  // once the budget is 8 GiB.
  EXPECT_FALSE(renderer->job_memory().refused_scene);
  *budget = std::uint64_t{8} << 30;
  ASSERT_TRUE(gpu_view_job(*renderer, *session, job_for(0, 1, 32, 32)));

  // After an unexpected failure the next job starts from nothing and uploads again.
  renderer->job_memory().caught_failure = std::string(kExecutionFault) + "boom";
  ASSERT_TRUE(gpu_view_job(*renderer, *session, job_for(0, 1, 32, 32)));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The starved job logs no preparation. The two lines belong to the job after the budget grew and
  // the one after the failure, which would have reused the upload if the failure had not released
  // it.
  EXPECT_EQ(count_of(log, "[KZ GPU] prepared_ms="), 2u) << log;
  EXPECT_EQ(renderer->counters().scene_uploads, 2u);
  EXPECT_EQ(renderer->counters().rendered_frames, 2u);
  EXPECT_FALSE(renderer->job_memory().caught_failure);
}

TEST(GpuViewJob, AFrameThatNeverFinishesTimesOut) {
  OV_GPU_RENDERER(renderer, roomy_sources());
  testing::ScratchFolder dir;
  const auto session =
      open(dir, sample::build_sample_ring({.stones = 1, .shank_triangles = 96}), "ring.jcd");
  auto job = job_for(0, 1, 32, 32);
  // Every reading of the clock is 31 s after the one before.
  auto ticks = std::make_shared<int>(0);
  // Readings are 31 s, 62 s, 93 s and so on, which reaches the render timeout without waiting. The
  // counter is shared, so copies of the clock go on from the same count.
  job.clock.now = [ticks] {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(31 * ++*ticks));
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(gpu_view_job(*renderer, *session, job).error(), kRenderTimedOut);
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace ov::exporter::gpu_preview
