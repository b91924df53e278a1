#include "ov-platform/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace ov::platform {
namespace {

// Everything the child wrote on the pipe, up to its end.
std::string read_all(const PipeEnd& pipe) {
  std::string out;
  std::array<std::byte, 4096> buffer{};
  for (;;) {
    auto n = pipe.read_some(buffer);
    EXPECT_TRUE(n.has_value());
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

ChildProcess start(ChildSpec spec) {
  auto child = ChildProcess::start(spec);
  EXPECT_TRUE(child.has_value()) << child.error().message();
  return std::move(*child);
}

ChildProcess shell(const std::string& script) {
  return start({.program = "/bin/sh", .arguments = {"-c", script}});
}

TEST(ChildProcess, ArgumentsReachTheChildUnchanged) {
  // No shell between us and the child: quotes, blanks, $ and empty arguments stay as they are.
  const std::vector<std::string> args{"", "a b", "\"q\"", "$HOME", "; rm -rf x", "\\"};
  std::vector<std::string> printf_args{"%s|"};
  printf_args.insert(printf_args.end(), args.begin(), args.end());
  auto child = start({.program = "/usr/bin/printf", .arguments = printf_args});
  EXPECT_EQ(read_all(child.output()), "|a b|\"q\"|$HOME|; rm -rf x|\\|");
  EXPECT_EQ(child.wait(), (ChildExit{false, 0}));
}

TEST(ChildProcess, ExitCodesAndSignals) {
  struct Case {
    const char* script;
    ChildExit expected;
  };
  for (const Case& c : {Case{"exit 0", {false, 0}}, Case{"exit 3", {false, 3}},
                        Case{"exit 255", {false, 255}}, Case{"kill -9 $$", {true, SIGKILL}}}) {
    auto child = shell(c.script);
    auto ended = child.wait();
    ASSERT_TRUE(ended.has_value()) << c.script;
    EXPECT_EQ(*ended, c.expected) << c.script;
    // The result stays available.
    EXPECT_EQ(child.try_wait().value(), c.expected) << c.script;
  }
}

TEST(ChildProcess, MissingProgramIsAnError) {
  auto child = ChildProcess::start({.program = "/nonexistent/program"});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), std::error_code(ENOENT, std::system_category()));
}

TEST(ChildProcess, EnvironmentAdditionsReplaceAndAdd) {
  ::setenv("OV_CHILD_TEST_OLD", "old", 1);
  auto child = start({.program = "/bin/sh",
                      .arguments = {"-c", "printf '%s,%s' \"$OV_CHILD_TEST_OLD\" \"$OV_NEW\""},
                      .environment_additions = {{"OV_CHILD_TEST_OLD", "new"}, {"OV_NEW", "x=y"}}});
  EXPECT_EQ(read_all(child.output()), "new,x=y");
  EXPECT_TRUE(child.wait()->success());
}

TEST(ChildProcess, InputPipeAndNullDevice) {
  auto cat = start({.program = "/bin/cat", .standard_input = ChildStream::pipe});
  const std::string text = "through the pipe\n";
  ASSERT_TRUE(cat.input().write_all(std::as_bytes(std::span(text))).has_value());
  cat.input().close();  // end of the child's input
  EXPECT_EQ(read_all(cat.output()), text);
  EXPECT_TRUE(cat.wait()->success());

  auto from_null = start({.program = "/bin/cat"});  // standard input is /dev/null
  EXPECT_EQ(read_all(from_null.output()), "");
  EXPECT_TRUE(from_null.wait()->success());
}

TEST(ChildProcess, WritingToAChildThatEndedIsAnErrorNotASignal) {
  // This test program has not ignored SIGPIPE: the write must still come back with EPIPE.
  auto child = start({.program = "/bin/true", .standard_input = ChildStream::pipe});
  EXPECT_TRUE(child.wait()->success());
  const std::string text(1 << 16, 'x');
  auto written = child.input().write_all(std::as_bytes(std::span(text)));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), std::errc::broken_pipe);
}

TEST(ChildProcess, ProgramsTheChildLeftRunningEndWithIt) {
  // The background sleep keeps the output pipe open; the pipe reaches its end only because the
  // child's process group is ended once the child itself has exited.
  auto child = shell("sleep 30 & exit 0");
  EXPECT_EQ(child.wait(), (ChildExit{false, 0}));
  EXPECT_EQ(read_all(child.output()), "");
}

TEST(ChildProcess, KillEndsTheWholeGroup) {
  auto child = shell("sleep 30 & sleep 30; exit 0");
  child.kill();
  EXPECT_EQ(child.wait(), (ChildExit{true, SIGKILL}));
  EXPECT_EQ(read_all(child.output()), "");
}

TEST(ChildProcess, DestroyingKillsAndReaps) {
  pid_t pid = 0;
  {
    auto child = start({.program = "/bin/sleep", .arguments = {"30"}});
    pid = child.pid();
  }
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, ChildEndsWithTheThreadThatStartedIt) {
  std::optional<ChildProcess> child;
  std::thread([&] { child.emplace(start({.program = "/bin/sleep", .arguments = {"30"}})); }).join();
  EXPECT_EQ(child->wait(), (ChildExit{true, SIGKILL}));
}

TEST(ChildProcess, ChildStartsWithDefaultSigpipeAndNoStrayDescriptors) {
  auto old = ::signal(SIGPIPE, SIG_IGN);
  const int stray = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(stray, 3);
  // SIGPIPE is bit 13, i.e. 0x1000 in the SigIgn mask of /proc/self/status.
  const std::string script =
      "test ! -e /proc/self/fd/" + std::to_string(stray) + " && grep SigIgn /proc/self/status";
  auto child = shell(script);
  const std::string out = read_all(child.output());
  EXPECT_TRUE(child.wait()->success()) << out;
  const auto mask = std::stoull(out.substr(out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & 0x1000ULL, 0U) << out;
  ::close(stray);
  ::signal(SIGPIPE, old);
}

}  // namespace
}  // namespace ov::platform
