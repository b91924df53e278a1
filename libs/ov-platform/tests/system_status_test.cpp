/*
 * Runs fixed memory and CPU texts through the parsers and compares the results with sums worked
 * out by hand; the running machine is only asked for a plausible answer.
 */
#include "ov-platform/system_status.hpp"

#include <gtest/gtest.h>

namespace ov::platform {
namespace {

constexpr std::uint64_t KiB = 1024;

TEST(SystemStatus, PageFileFigureIsAvailablePlusSwapLimitedByCgroup) {
  const char* meminfo =
      "MemTotal:       16000 kB\nMemFree:  100 kB\nMemAvailable:    8000 kB\n"
      "SwapTotal: 4000 kB\nSwapFree:        3000 kB\nCommitLimit: 1 kB\nCommitted_AS: 9 kB\n";
  const auto plain = parse_memory_status(meminfo, std::nullopt);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->total_physical, 16000 * KiB);
  EXPECT_EQ(plain->available_physical, 8000 * KiB);
  // 8000 available plus 3000 free swap gives 11000; the commit figures play no part. A limit of
  // 5000 is smaller and wins.
  EXPECT_EQ(plain->available_page_file, 11000 * KiB);
  EXPECT_EQ(parse_memory_status(meminfo, 5000 * KiB)->available_page_file, 5000 * KiB);
  EXPECT_FALSE(parse_memory_status("MemTotal: 1 kB\n", std::nullopt).has_value());
  EXPECT_TRUE(query_memory_status().has_value());
}

TEST(SystemStatus, CpuLineSumsTheKernelFieldsOnce) {
  // user nice system idle iowait irq softirq steal guest guest_nice: guest is inside user.
  const auto times = parse_system_times("cpu  10 1 5 100 4 1 1 0 7 0\ncpu0 1 2 3 4\n", 100);
  ASSERT_TRUE(times.has_value());
  // The first eight fields add up to 122; counting guest again would give 129. Idle is 100 plus 4
  // of iowait.
  EXPECT_EQ(times->total, 122u * 100'000u);
  EXPECT_EQ(times->idle, 104u * 100'000u);
  EXPECT_FALSE(parse_system_times("intr 1 2 3", 100).has_value());
  EXPECT_GE(processor_count(), 1u);
}

}  // namespace
}  // namespace ov::platform
