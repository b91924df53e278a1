/*
 * Runs real shell scripts through the helper driver and checks what it returns: nullopt for exit
 * code 0, otherwise a text with the exit status and the tail of the output. The later tests cancel
 * a running helper, let one run out of time and let one leave a child behind. They read process
 * ids from files the scripts write, to prove that the descendants ended too.
 */
#include "ov-export/job/helper_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "exporter_test_support.hpp"

namespace ov::exporter {
namespace {

using testing::ScratchFolder;

// The fake helpers are small shell scripts run by /bin/sh.
HelperCommand shell(const std::string& script) { return {"/bin/sh", {"-c", script}, {}}; }

TEST(HelperProcess, ExitTextsAndTails) {
  core::CancelFlag cancel;
  EXPECT_EQ(run_helper_process(shell("echo noise >&2; exit 0"), cancel), std::nullopt);
  // Nothing went to the error stream, so the tail is taken from standard output and trimmed.
  EXPECT_EQ(run_helper_process(shell("printf 'done\\n'; exit 1"), cancel),
            "辅助程序退出 exit code: 1：done");
  EXPECT_EQ(run_helper_process(shell("echo text; printf ' \\n' >&2; exit 3"), cancel),
            "辅助程序退出 exit code: 3：");  // the error tail is chosen on its raw bytes
  // The script writes 34464 + 65536 = 100000 bytes, and only the last 65536 are kept, which are
  // exactly the b's. That is also more than a pipe usually holds, so the driver has to keep
  // reading while the helper runs.
  const auto long_tail = run_helper_process(
      shell("head -c 34464 /dev/zero | tr '\\0' a >&2; head -c 65536 /dev/zero | tr '\\0' b >&2;"
            " exit 2"),
      cancel);
  ASSERT_TRUE(long_tail.has_value());
  EXPECT_EQ(*long_tail, "辅助程序退出 exit code: 2：" + std::string(65536, 'b'));
  // The byte 0xFF is not valid UTF-8 and is replaced by U+FFFD, whose three bytes are expected
  // here.
  EXPECT_EQ(run_helper_process(shell("printf '\\377' >&2; exit 4"), cancel),
            "辅助程序退出 exit code: 4：\xEF\xBF\xBD");
  EXPECT_EQ(run_helper_process(shell("kill -9 $$"), cancel), "辅助程序退出 signal: 9：");
  // 3221225477 is 0xC0000005; a code that large is shown in hex, while small ones stay decimal.
  EXPECT_EQ(exit_status_text(3221225477u), "exit code: 0xc0000005");
  EXPECT_EQ(exit_status_text(2), "exit code: 2");
}

TEST(HelperProcess, StartFailuresAndCancelBeforeStart) {
  core::CancelFlag cancel;
  EXPECT_EQ(run_helper_process({"/nonexistent/helper", {}, {}}, cancel),
            "输出辅助程序无法启动：No such file or directory (os error 2)");
  cancel.cancel();
  EXPECT_EQ(run_helper_process(shell("exit 0"), cancel), "已取消");
}

// Running (not a zombie awaiting its reaper), checked for up to a second: the kill is sent
// before the driver returns but delivered asynchronously.
bool alive(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    // Signal 0 delivers nothing and only asks whether the process exists.
    if (::kill(pid, 0) != 0) return false;
    const std::string stat = testing::read_all("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the command name, which is in parentheses and may contain a ')'
    // itself, so the search starts from the end.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z')) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

pid_t wait_for_pid(const std::filesystem::path& file) {
  for (int i = 0; i < 500; ++i) {
    const std::string text = testing::read_all(file);
    // The newline is written last, so its presence means the number is complete. The loop gives up
    // after 500 waits of 10 ms and returns -1.
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST(HelperProcess, CancelAndTimeBoundEndTheWholeGroup) {
  ScratchFolder folder;
  const auto pid_file = folder.path() / "pid";
  core::CancelFlag cancel;
  // Cancelling waits until the background sleep has reported its id. An earlier cancel could stop
  // the helper before there was a grandchild to check.
  std::jthread canceller([&] {
    if (wait_for_pid(pid_file) > 0) cancel.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto cancelled =
      run_helper_process(shell("sleep 30 & echo $! > '" + pid_file.string() + "'; wait"), cancel);
  EXPECT_EQ(cancelled, "辅助输出已取消");
  // The sleep lasts 30 seconds, so finishing within 10 shows that the helper was ended and not
  // waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  const pid_t grandchild = wait_for_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(alive(grandchild));

  core::CancelFlag never;
  HelperTiming short_bound;
  short_bound.time_bound = std::chrono::milliseconds(200);
  EXPECT_EQ(run_helper_process(shell("sleep 30"), never, short_bound), "辅助输出超时");

  // A background process left by a successful helper is ended with it.
  const auto background = folder.path() / "background";
  // The sleep's output goes to /dev/null so that it does not hold the helper's pipes open. The
  // shell exits with 0 at once, and the process it left must still be ended.
  EXPECT_EQ(
      run_helper_process(
          shell("sleep 30 > /dev/null 2>&1 & echo $! > '" + background.string() + "'"), never),
      std::nullopt);
  const pid_t left = wait_for_pid(background);
  ASSERT_GT(left, 0);
  EXPECT_FALSE(alive(left));
}

}  // namespace
}  // namespace ov::exporter
