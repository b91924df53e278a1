/*
 * Checks when a ProgressReporter calls its callback and with what fraction. A test starts a stage
 * with begin_stage, feeds it finished items through item_done or advance, and looks at the calls
 * that arrived. A stage with a total reports once at its start and again whenever the done count
 * reaches next_report, which then moves on by step. The entry points are static and take a
 * pointer, so that null can stand for no reporter.
 */
#include "mesh-kernel/progress.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace ov::kernel {
namespace {

// The callback captures `this`, so a Recorder has to stay where it was built: a copied or moved
// one would still append to the first object's `calls`.
struct Recorder {
  std::vector<std::pair<ProgressStage, std::optional<double>>> calls;
  ProgressReporter reporter{ProgressCallback(
      [this](ProgressStage s, std::optional<double> f) { calls.emplace_back(s, f); })};
};

TEST(Progress, StageWithTotalReportsAboutOncePerPercent) {
  Recorder r;
  ProgressReporter::begin_stage(&r.reporter, 3, 250);
  EXPECT_EQ(r.reporter.step(), 2u);
  EXPECT_EQ(r.reporter.next_report(), 2u);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].first, 3u);
  EXPECT_EQ(r.calls[0].second, 0.0);
  for (int i = 0; i < 260; ++i) ProgressReporter::item_done(&r.reporter);
  // Reports at done 2, 4, ..., 260: 130 of them after the first.
  ASSERT_EQ(r.calls.size(), 131u);
  EXPECT_EQ(r.calls[1].second, 2.0 / 250.0);
  EXPECT_EQ(r.calls.back().second, 1.0);  // never beyond 1
  for (const auto& c : r.calls) EXPECT_LE(*c.second, 1.0);

  ProgressReporter::begin_stage(&r.reporter, 4, 50);
  EXPECT_EQ(r.reporter.step(), 1u);
  EXPECT_EQ(r.reporter.done(), 0u);
}

TEST(Progress, StageWithoutTotalReportsOnceWithNoFraction) {
  Recorder r;
  ProgressReporter::begin_stage(&r.reporter, 5, 0);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_FALSE(r.calls[0].second.has_value());
  EXPECT_EQ(r.reporter.next_report(), UINT64_MAX);
  for (int i = 0; i < 1000; ++i) ProgressReporter::item_done(&r.reporter);
  EXPECT_EQ(r.calls.size(), 1u);
}

TEST(Progress, NextReportSaturates) {
  Recorder r;
  ProgressReporter::begin_stage(&r.reporter, 0, 1000);
  // Only 3 is left below the top of the 64-bit range, so adding a larger step would wrap
  // next_report round to a small number and set off reports again.
  ProgressReporter::advance(&r.reporter, UINT64_MAX - 3);
  EXPECT_EQ(r.reporter.next_report(), UINT64_MAX);
  EXPECT_EQ(r.calls.back().second, 1.0);
}

TEST(Progress, AbsentReporterIsANoOp) {
  ProgressReporter::begin_stage(nullptr, 1, 10);
  ProgressReporter::advance(nullptr, 5);
  ProgressReporter::report(nullptr, 1, 0.5);
  ProgressReporter::item_done(nullptr);
}

TEST(Progress, ThrowingCallbackPoisonsTheReporter) {
  int calls = 0;
  ProgressReporter reporter{ProgressCallback([&](ProgressStage, std::optional<double>) {
    ++calls;
    throw std::runtime_error("stop");
  })};
  EXPECT_THROW(ProgressReporter::begin_stage(&reporter, 0, 10), std::runtime_error);
  EXPECT_TRUE(reporter.poisoned());
  ProgressReporter::begin_stage(&reporter, 1, 10);  // no callback, no throw
  ProgressReporter::report(&reporter, 1, 0.5);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace ov::kernel
