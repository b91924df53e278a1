/*
 * Runs the export thread's body directly on the test thread and inspects the messages it sends.
 * Job supplies a scratch folder, a small sample ring, settings and a stubbed geometry stage, and a
 * test changes these before calling run. A good run sends progress events from Started to
 * Finished, while an error or an exception ends in a failure text. The redraw callback is counted
 * to match it against the messages.
 */
#include "ov-export/batch/export_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

#include "exporter_test_support.hpp"
#include "sample-model/sample_model.hpp"

namespace ov::exporter {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

struct Job {
  ScratchFolder scratch;
  ExportSettings settings;
  BatchStages stages;
  std::atomic<int> redraws = 0;

  Job() {
    settings.output = scratch.path() / "out";
    settings.formats = {true, false, false, false, false, false};
    const sample::SampleOptions tiny{.stones = 1, .shank_triangles = 96};
    EXPECT_TRUE(sample::write_sample_ring(tiny, scratch.path() / "a.jcd"));
    // The stub stands in for the geometry stage: it writes a few bytes at the requested mesh path
    // and reports success. The failure tests replace it with one that throws.
    stages.exchange_geometry = [](const ExchangeGeometryRequest& r) {
      std::ofstream(r.request.mesh_stl) << "mesh";
      return std::expected<void, std::string>();
    };
  }

  // Runs the thread body to its end and returns every message it sent; the channel is closed
  // afterwards.
  std::vector<ExportMessage> run() {
    // Nothing reads while the body runs, because both ends are used on one thread. An unbounded
    // channel lets every send finish without a reader.
    auto [sender, receiver] = core::unbounded_channel<ExportMessage>();
    export_thread_main(ExportJob{{scratch.path() / "a.jcd"},
                                 settings,
                                 core::CancelFlag(),
                                 std::move(sender),
                                 [this] { ++redraws; }},
                       stages);
    std::vector<ExportMessage> messages;
    while (auto m = receiver.try_recv()) messages.push_back(std::move(*m));
    // The sender was moved into the job, so the channel closes only if the body let go of it by
    // the time it returned. A reader relies on that to know that no more messages will come.
    EXPECT_TRUE(receiver.closed());
    return messages;
  }
};

// Returns null for a progress message, so callers check the pointer before reading the text.
const std::string* failure_text(const ExportMessage& message) {
  const auto* failure = std::get_if<ExportFailure>(&message);
  return failure ? &failure->text : nullptr;
}

TEST(ExportThread, ASuccessfulRunSendsItsEventsAndNothingMore) {
  Job job;
  const auto messages = job.run();
  ASSERT_GE(messages.size(), 3u);
  const auto& first = std::get<ProgressEvent>(messages.front()).value;
  EXPECT_TRUE(std::holds_alternative<ProgressEvent::Started>(first));
  const auto& last = std::get<ProgressEvent>(messages.back()).value;
  EXPECT_TRUE(std::holds_alternative<ProgressEvent::Finished>(last));
  for (const auto& m : messages) EXPECT_EQ(failure_text(m), nullptr);
  // Each message asks for exactly one redraw; a message without one could stay unseen in the
  // window.
  EXPECT_EQ(job.redraws.load(), static_cast<int>(messages.size()));
}

TEST(ExportThread, RunErrorsAndPanicsBecomeOneFailureText) {
  {
    Job job;
    job.settings.output = job.scratch.path() / "a.jcd" / "out";  // under a file: no run folder
    const auto messages = job.run();
    // The run folder cannot be created, so the failure is the only message and not even Started
    // comes before it.
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_NE(failure_text(messages[0]), nullptr);
    EXPECT_FALSE(failure_text(messages[0])->empty());
    EXPECT_EQ(job.redraws.load(), 1);
  }
  {
    Job job;
    job.stages.exchange_geometry =
        [](const ExchangeGeometryRequest&) -> std::expected<void, std::string> {
      throw std::runtime_error("boom");
    };
    const auto messages = job.run();
    ASSERT_FALSE(messages.empty());
    // The stage throws after the run has begun, so progress events may come first; only the last
    // message has to be the failure.
    ASSERT_NE(failure_text(messages.back()), nullptr);
    EXPECT_EQ(*failure_text(messages.back()), "导出计算异常：boom");
  }
  {
    Job job;
    job.stages.exchange_geometry =
        [](const ExchangeGeometryRequest&) -> std::expected<void, std::string> { throw 7; };
    const auto messages = job.run();
    ASSERT_FALSE(messages.empty());
    ASSERT_NE(failure_text(messages.back()), nullptr);
    EXPECT_EQ(*failure_text(messages.back()), "导出计算异常：未知异常");
  }
}

}  // namespace
}  // namespace ov::exporter
