#include "mesh-kernel/timing.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "timing_switch.hpp"

namespace ov::kernel {
namespace {

TEST(Timing, SwitchValues) {
  EXPECT_FALSE(timing_value_enables(nullptr));
  EXPECT_FALSE(timing_value_enables(""));
  EXPECT_TRUE(timing_value_enables("1"));
  EXPECT_TRUE(timing_value_enables("ja, \xE6\x97\xB6"));
  EXPECT_FALSE(timing_value_enables("\xFF"));
  EXPECT_FALSE(timing_value_enables("\xC0\xAF"));      // overlong
  EXPECT_FALSE(timing_value_enables("\xED\xA0\x80"));  // surrogate
}

TEST(Timing, LineFormat) {
  EXPECT_EQ(timing_line("Assembly", 0.25), "Assembly: 0.25 sec\n");
  EXPECT_EQ(timing_line("  Intersect12 P->Q", 2.0), "  Intersect12 P->Q: 2 sec\n");
  EXPECT_EQ(timing_line("x", 1e-7), "x: 0.0000001 sec\n");
  EXPECT_EQ(timing_line("x", 0.1 + 0.2), "x: 0.30000000000000004 sec\n");
}

// The switch is read once per process: this program sets the variable before its first use.
TEST(Timing, OnWhenSetAndWriteFailureIsHarmless) {
  ASSERT_EQ(setenv("OV_KERNEL_TIMING", "1", 1), 0);
  const TimingStart start = timing_start();
  ASSERT_TRUE(start.has_value());
  unsetenv("OV_KERNEL_TIMING");
  EXPECT_TRUE(timing_start().has_value());  // later changes have no effect
  testing::internal::CaptureStderr();
  timing_report("  xy", start);
  timing_report("never", std::nullopt);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("  xy: ", 0), 0u);
  EXPECT_EQ(out.substr(out.size() - 5), " sec\n");
  EXPECT_EQ(out.find_first_of("eE"), out.find("sec") + 1);  // no exponent
  // With standard error closed the report is silently dropped.
  const int saved = dup(STDERR_FILENO);
  close(STDERR_FILENO);
  timing_report("lost", start);
  dup2(saved, STDERR_FILENO);
  close(saved);
}

}  // namespace
}  // namespace ov::kernel
