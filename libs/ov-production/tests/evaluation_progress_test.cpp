/*
 * Checks that progress over a list of unit positions reaches the shared handle as a stage, a
 * detail and a done count out of the number of units. One handle serves several calls, so the
 * order of the calls within a test matters.
 */
#include "ov-production/evaluation/evaluation_progress.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ov::production {
namespace {

session::ProgressSnapshot expected_progress(std::uint64_t done, std::uint64_t total) {
  return {std::string(kEvaluationStage), std::string(kEvaluationDetail), done, total};
}

TEST(EvaluationProgress, ReportReplacesStageDetailAndCountsClampedToTheUnits) {
  session::ProgressHandle handle;
  ASSERT_TRUE(handle.set_stage("earlier"));
  handle.set_detail("old detail");
  EvaluationProgress progress({0, 4, 9}, handle);
  progress.report(0);
  EXPECT_EQ(handle.snapshot(), expected_progress(0, 3));
  progress.report(17);
  EXPECT_EQ(handle.snapshot(), expected_progress(3, 3));

  // A requested cancellation neither stops the report nor shows in it.
  handle.cancel();
  progress.report(1);
  EXPECT_EQ(handle.snapshot(), expected_progress(1, 3));
}

TEST(EvaluationProgress, UnitsInAFinishedRangeCountOnce) {
  session::ProgressHandle handle;
  EvaluationProgress progress({0, 4, 9}, handle);
  // The return value is the running total, not the number newly marked, so repeating a finished
  // range gives 2 again.
  EXPECT_EQ(progress.mark_range(3, 10), 2u);  // units at 4 and 9
  EXPECT_EQ(handle.snapshot(), expected_progress(2, 3));
  EXPECT_EQ(progress.mark_range(4, 5), 2u);  // already done
  EXPECT_EQ(progress.mark_range(0, 1), 3u);
  EXPECT_EQ(handle.snapshot(), expected_progress(3, 3));

  // A new progress on the same handle replaces the finished 3 of 3 with its own total.
  EvaluationProgress single({0}, handle);
  EXPECT_EQ(single.mark_all(), 1u);
  EXPECT_EQ(handle.snapshot(), expected_progress(1, 1));
}

}  // namespace
}  // namespace ov::production
