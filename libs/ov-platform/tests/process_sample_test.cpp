/*
 * Checks process figures in two steps: fixed stat and status texts go through the parsers, then
 * real processes go through the live query. The live part needs a child in a known state, so it
 * forks one and controls when it is reaped.
 */
#include "ov-platform/process_sample.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ov::platform {
namespace {

TEST(ProcessSample, ParsesStatLinesWithAwkwardCommandNames) {
  // Fields 14/15 are utime/stime (12 + 8 ticks), field 22 the start time (5000 ticks).
  const std::string tail =
      " -1 4194560 100 0 0 0 12 8 0 0 20 -5 1 0 5000 1000 200 18446744073709551615";
  struct Row {
    std::string text;
    char state;
  };
  // The second name holds blanks and closing parentheses, so the fields must be counted from the
  // last ")"; counting from the first would misread the state.
  for (const Row& row :
       {Row{"42 (kz) S 1 42 42 0" + tail, 'S'}, Row{"42 (a b) (c)) Z 1 42 42 0" + tail, 'Z'}}) {
    const auto stat = parse_process_stat(row.text, 100);
    ASSERT_TRUE(stat.has_value()) << row.text;
    EXPECT_EQ(stat->state, row.state);
    // At 100 ticks per second a tick lasts 10 ms, which is 100'000 units of 100 ns.
    EXPECT_EQ(stat->sample.cpu_time, 20u * 100'000u);
    EXPECT_EQ(stat->sample.creation_time, 5000u * 100'000u);
  }
  for (const char* bad : {"", "42 (kz", "42 (kz) S 1 2 3"})
    EXPECT_FALSE(parse_process_stat(bad, 100).has_value()) << bad;
}

TEST(ProcessSample, PrivateBytesAreAnonymousResidentPlusSwap) {
  EXPECT_EQ(parse_process_private_bytes("Name:\tx\nRssAnon:\t  100 kB\nVmSwap:\t 28 kB\n"),
            128u * 1024u);
  // Absent lines count as zero, not as a failure.
  EXPECT_EQ(parse_process_private_bytes("Name:\tx\n"), 0u);
}

TEST(ProcessSample, LiveSelfEndedChildAndZombie) {
  const auto self = query_process(current_process_id());
  ASSERT_EQ(self.state, ProcessState::alive);
  EXPECT_GT(self.sample.creation_time, 0u);
  EXPECT_EQ(query_process(current_process_id()).sample.creation_time, self.sample.creation_time);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // Not yet reaped: a zombie is already proof of death.
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child a zombie for the next query.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(query_process(static_cast<std::uint32_t>(child)).state, ProcessState::ended);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(query_process(static_cast<std::uint32_t>(child)).state, ProcessState::ended);
  EXPECT_EQ(query_process(0).state, ProcessState::ended);
}

}  // namespace
}  // namespace ov::platform
