#include "ov-export/job/activity.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ov-core/hash.hpp"
#include "ov-platform/process_paths.hpp"

namespace ov::exporter {
namespace {

using namespace std::chrono_literals;

// Time moves only when the heartbeat waits (by the wait's length); a wait that reaches
// `blocks_from` blocks until the body is done, so the number of heartbeat passes is exact.
class FakeClock final : public ProgressClock {
 public:
  explicit FakeClock(std::chrono::nanoseconds blocks_from) : blocks_from_(blocks_from) {}
  Instant now() const override { return Instant{std::chrono::nanoseconds(ns_.load())}; }
  WallTime wall_now() const override { return {}; }
  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                std::chrono::nanoseconds timeout,
                const std::function<bool()>& done) const override {
    if (done()) return true;
    ns_ += timeout.count();
    if (ns_.load() >= blocks_from_.count()) cv.wait(lock, done);
    return done();
  }
  bool reached(std::chrono::nanoseconds t) const { return ns_.load() >= t.count(); }

 private:
  std::chrono::nanoseconds blocks_from_;
  mutable std::atomic<std::int64_t> ns_{0};
};

// Each heartbeat wait moves time by the wait's length and then hands the turn to the body, which
// changes the Activity once per turn: the stage changes between every two heartbeat passes.
class LockstepClock final : public ProgressClock {
 public:
  Instant now() const override { return Instant{std::chrono::nanoseconds(ns_.load())}; }
  WallTime wall_now() const override { return {}; }
  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                std::chrono::nanoseconds timeout,
                const std::function<bool()>& done) const override {
    if (done()) return true;
    ns_ += timeout.count();
    lock.unlock();
    bool finished = false;
    {
      std::unique_lock turn(mutex_);
      body_turn_ = true;
      cv_.notify_all();
      cv_.wait(turn, [&] { return !body_turn_ || body_finished_; });
      finished = body_finished_;
    }
    lock.lock();
    if (finished) cv.wait(lock, done);  // the body has returned: wait for the runner's signal
    return done();
  }
  // Runs `step` on the body's turn until `until` has passed.
  template <typename Step>
  void run_body(std::chrono::nanoseconds until, Step step) {
    std::unique_lock turn(mutex_);
    while (ns_.load() < until.count()) {
      cv_.wait(turn, [&] { return body_turn_; });
      step();
      body_turn_ = false;
      cv_.notify_all();
    }
    body_finished_ = true;
    cv_.notify_all();
  }

 private:
  mutable std::atomic<std::int64_t> ns_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  mutable bool body_turn_ = false;
  bool body_finished_ = false;
};

struct Recorded {
  ActivitySnapshot snapshot;
  ProgressClock::Instant at;
};

class RecordingSink final : public ProgressSink {
 public:
  explicit RecordingSink(const ProgressClock& clock) : clock_(clock) {}
  void emit(ProgressEvent event) override {
    events.push_back({std::get<ProgressEvent::Progress>(event.value).progress, clock_.now()});
  }
  std::vector<Recorded> events;

 private:
  const ProgressClock& clock_;
};

TEST(Activity, InstantBodyGivesExactlyTwoEvents) {
  RecordingSink sink(system_progress_clock());
  core::CancelFlag cancel;
  const int r = run_with_activity("读取 JCD", nullptr, cancel, sink, [](Activity&) { return 7; });
  EXPECT_EQ(r, 7);
  ASSERT_EQ(sink.events.size(), 2u);
  for (const auto& e : sink.events) EXPECT_EQ(e.snapshot, (ActivitySnapshot{"读取 JCD", "", 0, 0}));
}

TEST(Activity, SilentBodyIsKeptAliveOncePerSecond) {
  FakeClock clock(3500ms);
  RecordingSink sink(clock);
  core::CancelFlag cancel;
  run_with_activity(
      "曲面采样", nullptr, cancel, sink,
      [&](Activity&) {
        while (!clock.reached(3500ms)) std::this_thread::yield();
      },
      clock);
  ASSERT_EQ(sink.events.size(), 5u);
  for (const auto& e : sink.events) EXPECT_EQ(e.snapshot.phase, "曲面采样");
  EXPECT_EQ(sink.events[1].at, ProgressClock::Instant{1040ms});
  EXPECT_EQ(sink.events[2].at, ProgressClock::Instant{2080ms});
  EXPECT_EQ(sink.events[3].at, ProgressClock::Instant{3120ms});
}

TEST(Activity, ChangingBodyIsReportedAtMostEvery200ms) {
  LockstepClock clock;
  RecordingSink sink(clock);
  core::CancelFlag cancel;
  std::uint64_t i = 0;
  run_with_activity(
      "计算", nullptr, cancel, sink,
      [&](Activity& a) { clock.run_body(2000ms, [&] { a.set_phase("计算", ++i, 0); }); }, clock);
  // Passes every 80 ms with a change each time: an event at 240, 480, ... 1920 ms.
  ASSERT_EQ(sink.events.size(), 2u + 8u);
  for (std::size_t k = 1; k + 1 < sink.events.size(); ++k)
    EXPECT_EQ(sink.events[k].at, ProgressClock::Instant{240ms * k}) << k;
}

TEST(Activity, HandleProgressIsShownInTheExportsOwnWords) {
  const struct {
    std::string stage;
    std::string detail;
    ActivitySnapshot expected;
  } cases[] = {
      {"正在写入模型交换 STL", "", {"STL 写入", "own", 5, 9}},
      {"原版简化", "handle", {"原版网格", "handle", 5, 9}},
      {"其它步骤", "", {"其它步骤", "own", 5, 9}},
      {"", "handle", {"label", "own", 1, 2}},
  };
  for (const auto& c : cases) {
    Activity activity("label");
    activity.set_phase("label", 1, 2);
    activity.set_detail("own");
    session::ProgressHandle handle;
    handle.replace({c.stage, c.detail, 5, 9});
    EXPECT_EQ(activity.snapshot_with_progress(&handle), c.expected) << c.stage;
  }
  Activity activity("a");
  activity.set_phase("a", 3, 4);
  EXPECT_EQ(activity.snapshot(), (ActivitySnapshot{"a", "", 3, 4}));
}

TEST(Activity, RunCancellationReachesARunningHandleButNeverACommit) {
  for (const bool committing : {false, true}) {
    FakeClock clock(500ms);
    RecordingSink sink(clock);
    core::CancelFlag cancel;
    cancel.cancel();
    session::ProgressHandle handle;
    if (committing) {
      ASSERT_TRUE(handle.begin_commit());
    }
    run_with_activity(
        "写入", &handle, cancel, sink,
        [&](Activity&) {
          while (!clock.reached(500ms)) std::this_thread::yield();
        },
        clock);
    EXPECT_EQ(handle.is_cancelled(), !committing);
    EXPECT_EQ(handle.run_state(),
              committing ? session::RunState::Committing : session::RunState::CancelRequested);
  }
}

TEST(Activity, FailuresPassThroughTheRunner) {
  RecordingSink sink(system_progress_clock());
  core::CancelFlag cancel;
  const auto goz = run_goz_stage(std::nullopt, "a.stl", "goz", false, nullptr, cancel, sink);
  EXPECT_EQ(goz.error(), "没有交换部件");
  EXPECT_EQ(sink.events.size(), 2u);
  EXPECT_EQ(sink.events[0].snapshot.phase, "写入 GoZ");

  sink.events.clear();
  // A file that cannot be read fails with the hashing failure's text, and names no digest.
  std::string sha = "unset";
  const auto load = run_load_stage("/nowhere/a.jcd", "/nowhere", std::nullopt, cancel, sink, sha);
  EXPECT_EQ(load.error(),
            platform::io_error_text(core::hash::sha256_file("/nowhere/a.jcd").error()));
  EXPECT_EQ(sha, "unset");
  EXPECT_EQ(sink.events.size(), 2u);

  // A body that ends abnormally still stops the heartbeat; no final event.
  sink.events.clear();
  EXPECT_THROW(run_with_activity("x", nullptr, cancel, sink,
                                 [](Activity&) -> int { throw std::runtime_error("fault"); }),
               std::runtime_error);
  EXPECT_EQ(sink.events.size(), 1u);
}

}  // namespace
}  // namespace ov::exporter
