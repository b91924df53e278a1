/*
 * Runs the GPU audit from its argument list to its JSON report, using an environment whose
 * session, device and budget come from the tests. The before_view hook lets a test step in ahead
 * of a chosen view, to throw, to alter the model or to look at the renderer's state. Results are
 * checked in three places: the returned error, the lines captured from stderr and the parsed
 * report. Tests that have to render are skipped when no headless device can be opened.
 */
#include "kz-exporter/gpu_preview/audit.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "gpu_fixture.hpp"
#include "kz-exporter/gpu_preview/view_job.hpp"
#include "orvacad-jcd/writer.hpp"
#include "sample-model/sample_model.hpp"

namespace ov::exporter::gpu_preview {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::ScratchFolder;

// Moves on by one character after each hit, so overlapping matches count too: "aa" is found twice
// in "aaa". The tests use it to check how many times a log line was written, not just that it
// appeared.
std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Opens the model in a plain session on a headless device with software adapters allowed.
GpuAuditEnvironment test_environment() {
  GpuAuditEnvironment environment;
  environment.open_session =
      [](const fs::path& model,
         const fs::path&) -> std::expected<std::unique_ptr<session::Session>, std::string> {
    auto session = std::make_unique<session::Session>();
    if (auto opened = session->open_document(model); !opened) {
      return std::unexpected(opened.error().message());
    }
    return session;
  };
  environment.open_device = [] { return gpu::Device::open_headless(true); };
  // Answers from the fixture and ignores the device passed in.
  environment.budget_sources = [](std::shared_ptr<gpu::Device>) {
    return testing::roomy_sources();
  };
  return environment;
}

// Opens a device with the same setting as test_environment, so a test is skipped exactly when the
// audit's own attempt would be expected to fail. The device is dropped again at once.
bool gpu_available() { return gpu::Device::open_headless(true).has_value(); }

// Adds one argument per call and expects the error to name the first one missing. The model
// "m.jcd" is not created, yet its absence is not what gets reported, so the count is checked
// before the file is opened.
TEST(GpuAudit, ArgumentsAreCheckedFirst) {
  ScratchFolder scratch;
  const GpuAuditEnvironment environment = test_environment();
  const std::vector<std::string> none;
  EXPECT_EQ(run_gpu_audit(none, environment).error(), "--audit-gpu needs a model");
  const std::vector<std::string> one = {"m.jcd"};
  EXPECT_EQ(run_gpu_audit(one, environment).error(), "--audit-gpu needs a JSON output");
  const std::vector<std::string> two = {"m.jcd", (scratch.path() / "r.json").string()};
  EXPECT_EQ(run_gpu_audit(two, environment).error(), "--audit-gpu needs resource directory");
  // The last call did name a report path in this folder; a refused run must not create it.
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

// All three arguments are present, so the run gets as far as the model and returns the system's
// text for the missing file. There is no skip here: the same error is expected with or without a
// graphics device.
TEST(GpuAudit, AMissingModelFailsWithTheSystemErrorText) {
  ScratchFolder scratch;
  const std::vector<std::string> arguments = {(scratch.path() / "missing.jcd").string(),
                                              (scratch.path() / "r.json").string(), "."};
  const auto audited = run_gpu_audit(arguments, test_environment());
  ASSERT_FALSE(audited);
  EXPECT_EQ(audited.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

// The report must never replace the model it audits, however the path is spelled.
TEST(GpuAudit, AReportThatWouldLandOnTheModelIsRefused) {
  ScratchFolder scratch;
  const fs::path model = scratch.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 2, .shank_triangles = 96}, model));
  const std::string before = read_all(model);
  fs::create_directory(scratch.path() / "sub");
  // A hard link is a second name for the same file and has no target to resolve, so comparing
  // cleaned-up paths would not catch it. The symbolic link does resolve to the model.
  fs::create_hard_link(model, scratch.path() / "hard.jcd");
  fs::create_symlink(model, scratch.path() / "soft.jcd");
  const std::string folder = scratch.path().string();
  for (const std::string& report :
       {folder + "/ring.jcd", folder + "//ring.jcd", folder + "/sub/../ring.jcd",
        folder + "/hard.jcd", folder + "/soft.jcd"}) {
    const std::vector<std::string> arguments = {model.string(), report, "."};
    const auto audited = run_gpu_audit(arguments, test_environment());
    ASSERT_FALSE(audited) << report;
    // The message repeats the report path as it was typed, not in a normalised form.
    EXPECT_EQ(audited.error(), "审计报告与模型是同一文件：" + report);
    EXPECT_EQ(read_all(model), before) << report;
  }
}

TEST(GpuAudit, TheSampleRingRendersSevenViewsFromOneUpload) {
  if (!gpu_available()) GTEST_SKIP() << "no headless OpenGL 4.5 context";
  ScratchFolder scratch;
  const fs::path model = scratch.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 2, .shank_triangles = 96}, model));
  const fs::path report = scratch.path() / "report.json";
  // A fourth argument is accepted and has no effect on the run.
  const std::vector<std::string> arguments = {model.string(), report.string(),
                                              scratch.path().string(), "ignored"};
  ::testing::internal::CaptureStderr();
  const auto audited = run_gpu_audit(arguments, test_environment());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(audited) << audited.error() << log;
  // One preparation line against seven frame lines shows that the views share a single scene; the
  // sceneUploads value in the report must agree.
  EXPECT_EQ(count_of(log, "[KZ GPU] prepared_ms="), 1u) << log;
  EXPECT_EQ(count_of(log, " size=1080x740 frames="), 7u) << log;
  const std::string text = read_all(report);
  // The report ends with its last JSON character, without a closing newline.
  ASSERT_NE(text.back(), '\n');
  const auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["input_unchanged"], true);
  EXPECT_EQ(json["stats"]["sceneUploads"], 1);
  ASSERT_EQ(json["views"].size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    const auto& view = json["views"][i];
    EXPECT_EQ(view["view"], i);
    EXPECT_EQ(view["gpu"], true);
    EXPECT_GT(view["painted_pixels"].get<std::uint64_t>(), 0u) << i;
    EXPECT_FALSE(view.contains("error"));
  }
  // Keys in byte order.
  EXPECT_LT(text.find("\"input_unchanged\""), text.find("\"stats\""));
  EXPECT_LT(text.find("\"gpu\""), text.find("\"ms\""));
}

// A view that throws must cost only itself. The report is still written, with the error under view
// 2, and view 3 renders on the GPU again.
TEST(GpuAudit, AFaultReleasesEverythingAndAnEditedModelIsReported) {
  if (!gpu_available()) GTEST_SKIP() << "no headless OpenGL 4.5 context";
  ScratchFolder scratch;
  const fs::path model = scratch.path() / "ring.jcd";
  ASSERT_TRUE(sample::write_sample_ring({.stones = 1, .shank_triangles = 96}, model));
  const fs::path report = scratch.path() / "report.json";
  GpuAuditEnvironment environment = test_environment();
  environment.before_view = [&](std::uint8_t view, GpuViewportRenderer&) {
    if (view == 2) throw std::runtime_error("boom");
    // Adds one byte while the audit is under way, after earlier views have been rendered, so the
    // file no longer matches what was read at the start.
    if (view == 4) std::ofstream(model, std::ios::binary | std::ios::app) << 'x';
  };
  const std::vector<std::string> arguments = {model.string(), report.string(),
                                              scratch.path().string()};
  ::testing::internal::CaptureStderr();
  const auto audited = run_gpu_audit(arguments, environment);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(audited.error(), kAuditFailedViews);
  EXPECT_EQ(count_of(log, "[KZ GPU] fallback: GPU 执行异常：boom\n"), 1u) << log;
  // The fault discards the prepared scene, so it is built twice: once for views 0 and 1, and again
  // from view 3 on.
  EXPECT_EQ(count_of(log, "[KZ GPU] prepared_ms="), 2u) << log;
  const auto json = nlohmann::json::parse(read_all(report));
  EXPECT_EQ(json["input_unchanged"], false);
  ASSERT_EQ(json["views"].size(), 7u);
  EXPECT_EQ(json["views"][2]["gpu"], false);
  EXPECT_EQ(json["views"][2]["error"], "GPU 执行异常：boom");
  EXPECT_FALSE(json["views"][2].contains("painted_pixels"));
  EXPECT_EQ(json["views"][3]["gpu"], true);
}

// An empty document can be opened but gives nothing to draw, so the refusal comes from building
// the scene and not from reading the file.
TEST(GpuAudit, ARefusedSceneIsTriedOnceAndTheReportStays) {
  if (!gpu_available()) GTEST_SKIP() << "no headless OpenGL 4.5 context";
  ScratchFolder scratch;
  const fs::path model = scratch.path() / "empty.jcd";
  const auto bytes = jcd::write_jcd_document(jcd::JcdDocument{});
  std::ofstream(model, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  const fs::path report = scratch.path() / "report.json";
  GpuAuditEnvironment environment = test_environment();
  std::vector<bool> refused_before;
  environment.before_view = [&](std::uint8_t, GpuViewportRenderer& renderer) {
    // Runs ahead of each view and records whether a refusal is already remembered at that moment.
    refused_before.push_back(renderer.job_memory().refused_scene.has_value());
  };
  const std::vector<std::string> arguments = {model.string(), report.string(),
                                              scratch.path().string()};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_gpu_audit(arguments, environment).error(), kAuditFailedViews);
  ::testing::internal::GetCapturedStderr();
  // Only view 0 starts without a remembered refusal. The six later ones find it in place, which is
  // why the last view must report the same error as the first.
  EXPECT_EQ(refused_before, (std::vector<bool>{false, true, true, true, true, true, true}));
  const auto json = nlohmann::json::parse(read_all(report));
  ASSERT_EQ(json["views"].size(), 7u);
  EXPECT_EQ(json["views"][6]["error"], json["views"][0]["error"]);
}

}  // namespace
}  // namespace ov::exporter::gpu_preview
