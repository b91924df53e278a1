#include "ov-platform/session_launch.hpp"

#include <gtest/gtest.h>

namespace ov::platform {
namespace {

TEST(RunInOwnSession, ExitCodesAndFailures) {
  EXPECT_EQ(run_in_own_session("/bin/sh", {"-c", "exit 3"}), (ChildExit{false, 3}));
  // Its own session: the shell's session id is its own pid.
  EXPECT_EQ(
      run_in_own_session("/bin/sh", {"-c", "set -- $(cat /proc/$$/stat); test \"$6\" -eq $$"}),
      (ChildExit{false, 0}));
  EXPECT_EQ(run_in_own_session("/bin/sh", {"-c", "kill -9 $$"}), (ChildExit{true, 9}));
  const auto missing = run_in_own_session("/nonexistent/program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace ov::platform
