/*
 * Tests the progress state a long-running command shares with its caller: stage text, detail, two
 * counters, and a run state that settles whether a cancel or a commit came first. Copies of a
 * handle act on one state, so either side can report or cancel. A cancel makes later stage changes
 * and the commit fail, while a started commit makes later cancels do nothing.
 */
#include "ov-session/progress.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ov::session {
namespace {

TEST(ProgressHandle, StagesKeepOrClearDetailAndCounters) {
  const ProgressHandle handle;
  EXPECT_EQ(handle.snapshot(), ProgressSnapshot{});
  ASSERT_TRUE(handle.set_stage("写入").has_value());
  handle.set_detail("3/10");
  handle.set_counts(3, 10);
  // Setting the stage already shown keeps the detail and counts, so a loop may repeat it; a
  // different name resets them to empty, 0 and 0.
  ASSERT_TRUE(handle.set_stage("写入").has_value());
  EXPECT_EQ(handle.snapshot(), (ProgressSnapshot{"写入", "3/10", 3, 10}));
  const ProgressHandle clone = handle;  // clones share the state
  ASSERT_TRUE(clone.set_stage("校验").has_value());
  EXPECT_EQ(handle.snapshot(), (ProgressSnapshot{"校验", "", 0, 0}));
}

TEST(ProgressHandle, CancelStopsAtTheNextCheckpointAndRefusesTheCommit) {
  const ProgressHandle handle;
  ASSERT_TRUE(handle.set_stage("a").has_value());
  handle.cancel();
  handle.cancel();  // a second request changes nothing
  EXPECT_TRUE(handle.is_cancelled());
  EXPECT_TRUE(core::is_cancelled(&handle.cancel_flag()));
  const auto stage = handle.set_stage("b");
  ASSERT_FALSE(stage.has_value());
  EXPECT_EQ(stage.error().message(), "command: 操作已取消");
  EXPECT_EQ(handle.snapshot().stage, "a");
  const auto commit = handle.begin_commit();
  ASSERT_FALSE(commit.has_value());
  EXPECT_EQ(commit.error().message(), "command: 操作已取消或已提交");
  EXPECT_EQ(handle.run_state(), RunState::CancelRequested);
}

TEST(ProgressHandle, CommitClosesTheWindowForCancellation) {
  const ProgressHandle handle;
  ASSERT_TRUE(handle.begin_commit().has_value());
  handle.cancel();
  EXPECT_EQ(handle.run_state(), RunState::Committing);
  EXPECT_FALSE(handle.is_cancelled());
  // Stages can still change while committing; only a cancelled run refuses them.
  EXPECT_TRUE(handle.set_stage("正在提交输出文件").has_value());
  const auto again = handle.begin_commit();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "command: 操作已取消或已提交");
}

TEST(ProgressHandle, CancelAndCommitRacingExcludeEachOther) {
  for (int round = 0; round < 200; ++round) {
    const ProgressHandle handle;
    bool committed = false;
    std::thread writer([&] { committed = handle.begin_commit().has_value(); });
    handle.cancel();
    writer.join();
    // Join comes first because committed is a plain bool written by the other thread. Exactly one
    // of commit and cancel may win, whichever runs first.
    EXPECT_NE(committed, handle.is_cancelled());
  }
}

}  // namespace
}  // namespace ov::session
