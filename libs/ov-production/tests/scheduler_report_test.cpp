/*
 * Checks the figures a scheduler report starts with and the text made from it. A report is built
 * from a requested worker count, a processor count and an optional memory reading, and from these
 * come the worker limit, the reserve and the admission budget. The same report then goes through
 * two JSON forms, one with the strategy pair and one without, and each form is turned into a trace
 * line. The expected numbers and strings are written out in full, so a change in rounding, key
 * order or wording fails here.
 */
#include "ov-production/scheduling/scheduler_report.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace ov::production {
namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

TEST(SchedulerReport, ControllerFiguresFromTheMachine) {
  const auto report =
      initial_scheduler_report(32, 16, platform::MemoryStatus{64 * kGiB, 40 * kGiB, 30 * kGiB});
  // A tenth of the total, rounded down: 68'719'476'736 / 10. It is above the 2 GiB minimum, so the
  // minimum does not apply.
  EXPECT_EQ(report.reserve_bytes, 6'871'947'673u);
  // The smaller of available physical memory (40 GiB) and available commit (30 GiB).
  EXPECT_EQ(report.effective_available_bytes, 32'212'254'720u);
  // What is left after the reserve, r = 25'340'307'047, less r x 15 / 100 = 3'801'046'057 rounded
  // down. Rounding the 85 % itself down would give one byte less.
  EXPECT_EQ(report.admission_budget_bytes, 21'539'260'990u);
  EXPECT_EQ(report.requested_workers, 32u);
  EXPECT_EQ(report.logical_worker_limit, 16u);
  EXPECT_EQ(report.memory, (SchedulerMemory{64 * kGiB, 40 * kGiB, 30 * kGiB, 16, true, true}));
  EXPECT_EQ(report.peak_admitted_workers + report.admitted_jobs + report.oversized_exclusive_jobs,
            0u);

  // A failed query: one worker, the 2 GiB reserve, nothing to admit against.
  const auto blind = initial_scheduler_report(0, 0, std::nullopt);
  EXPECT_EQ(blind.requested_workers, 1u);
  EXPECT_EQ(blind.logical_worker_limit, 1u);
  EXPECT_EQ(blind.reserve_bytes, 2'147'483'648u);
  EXPECT_EQ(blind.effective_available_bytes, 0u);
  EXPECT_EQ(blind.admission_budget_bytes, 0u);
  // The processor count of 0 is raised to 1 here as well, and the snapshot flag is false.
  EXPECT_EQ(blind.memory, (SchedulerMemory{0, 0, 0, 1, false, true}));

  // Less than the reserve left: budget 0. A huge figure saturates instead of wrapping.
  EXPECT_EQ(initial_scheduler_report(4, 8, platform::MemoryStatus{8 * kGiB, kGiB, kGiB})
                .admission_budget_bytes,
            0u);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const auto huge = initial_scheduler_report(4, 8, platform::MemoryStatus{max, max, max});
  EXPECT_EQ(huge.admission_budget_bytes,
            (max - max / 10) - max / 100);  // r x 15 saturates at the maximum
}

TEST(SchedulerReport, JsonFormsAndTraceLines) {
  EXPECT_EQ(kSchedulerCostPolicy.size(), 280u);
  EXPECT_EQ(as_str(CsgStrategy::Baseline), "baseline");
  EXPECT_EQ(as_str(CsgStrategy::Grouped), "grouped");
  EXPECT_EQ(as_str(CsgStrategy::GroupedFrontier), "grouped-frontier");

  const auto report = initial_scheduler_report(2, 4, std::nullopt);
  const auto stored =
      scheduler_report_json(report, CsgStrategy::GroupedFrontier, CsgStrategy::Grouped);
  // Keys in ascending byte order at every level, as the job keeps and writes it.
  const std::string text = stored.dump();
  // A plain nlohmann::json sorts its keys when it parses, so the text survives the round trip only
  // if it was already sorted.
  EXPECT_EQ(nlohmann::json::parse(text).dump(), text);
  EXPECT_EQ(stored["schema"], "KZ21-CSG-SCHEDULER-1");
  EXPECT_EQ(stored["requested_csg_strategy"], "grouped-frontier");
  EXPECT_EQ(stored["effective_csg_strategy"], "grouped");
  EXPECT_EQ(stored["memory_is_estimate"], true);
  EXPECT_EQ(stored["oversized_exclusive_jobs"], 0);
  EXPECT_EQ(stored["memory"]["operating_system_snapshot"], false);
  // The 13 keys of the settings form plus the two strategies.
  EXPECT_EQ(stored.size(), 15u);

  const auto settings = scheduler_settings_json(report);
  EXPECT_FALSE(settings.contains("requested_csg_strategy"));
  // The settings keep their insertion order, with schema first. The worker limit is 1 despite 4
  // processors, because there is no memory reading.
  EXPECT_EQ(scheduler_trace_line("settings", settings),
            "EXCHANGE adaptive settings={\"schema\":\"KZ21-CSG-SCHEDULER-1\",\"memory\":{"
            "\"total_physical_bytes\":0,\"available_physical_bytes\":0,"
            "\"available_commit_bytes\":0,\"available_logical_processors\":4,"
            "\"operating_system_snapshot\":false,\"live\":true},\"requested_workers\":2,"
            "\"logical_worker_limit\":1,\"reserve_bytes\":2147483648,"
            "\"effective_available_bytes\":0,\"admission_budget_bytes\":0,"
            "\"peak_admitted_workers\":0,\"peak_estimated_bytes\":0,\"admitted_jobs\":0,"
            "\"oversized_exclusive_jobs\":0,\"cost_policy\":\"" +
                std::string(kSchedulerCostPolicy) + "\",\"memory_is_estimate\":true}\n");
  EXPECT_EQ(scheduler_trace_line("completed", stored),
            "EXCHANGE adaptive completed=" + text + "\n");
}

}  // namespace
}  // namespace ov::production
