#include "ov-platform/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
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

TEST(ChildProcess, ProgramThatCannotBeExecutedIsAnError) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("ov-child-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto plain = dir / "not-executable";
  { std::ofstream(plain) << "#!/bin/sh\nexit 0\n"; }
  std::filesystem::permissions(plain, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::owner_write);
  const auto no_format = dir / "no-format";
  { std::ofstream(no_format) << "\x01\x02 not a program"; }
  std::filesystem::permissions(no_format, std::filesystem::perms::owner_all);

  errno = 4321;
  auto denied = ChildProcess::start({.program = plain});
  EXPECT_EQ(errno, 4321);  // the caller's errno is left as it was
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error(), std::errc::permission_denied);
  auto directory = ChildProcess::start({.program = dir});
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), std::errc::permission_denied);
  auto unknown = ChildProcess::start({.program = no_format});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), std::errc::executable_format_error);
  std::filesystem::remove_all(dir);
  // Every failed start was reaped: no child of ours is left.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, ChildSeesOnlyItsStandardStreams) {
  // Pipes and files of the parent, close-on-exec or not, never reach the child: only 0, 1 and
  // 2 are open in it (ls adds 3 for the directory it lists).
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  const int high = ::dup2(stray, 200);
  ASSERT_EQ(high, 200);
  auto child = start({.program = "/bin/ls", .arguments = {"/proc/self/fd"},
                      .standard_input = ChildStream::pipe});
  const std::string out = read_all(child.output());
  EXPECT_TRUE(child.wait()->success());
  EXPECT_EQ(out, "0\n1\n2\n3\n");
  ::close(high);
  ::close(stray);
}

TEST(ChildProcess, ChildrenStartedAtOnceSeeNoneOfEachOthersPipes) {
  constexpr int threads = 8;
  std::array<std::string, threads> seen;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&seen, t] {
      for (int round = 0; round < 10; ++round) {
        auto child = start({.program = "/bin/ls", .arguments = {"/proc/self/fd"}});
        std::string out = read_all(child.output());
        EXPECT_TRUE(child.wait()->success());
        if (out != "0\n1\n2\n3\n") seen[static_cast<std::size_t>(t)] = out;
      }
    });
  for (auto& w : workers) w.join();
  for (const auto& s : seen) EXPECT_EQ(s, "");
}

TEST(ChildProcess, ChildStartsWithEmptyMaskAndNoCaughtSignals) {
  // A handler of ours and a blocked signal in the starting thread; the child must start with
  // neither, while a signal we ignore (other than SIGPIPE) stays ignored, as after fork.
  struct sigaction handler {};
  handler.sa_handler = +[](int) {};
  ::sigemptyset(&handler.sa_mask);
  struct sigaction old_usr1 {}, old_usr2 {};
  ::sigaction(SIGUSR1, &handler, &old_usr1);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR2, &ignore, &old_usr2);
  sigset_t block;
  ::sigemptyset(&block);
  ::sigaddset(&block, SIGTERM);
  sigset_t old_mask;
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  auto child = shell("grep -E '^Sig(Blk|Ign|Cgt)' /proc/self/status");
  const std::string out = read_all(child.output());
  EXPECT_TRUE(child.wait()->success()) << out;
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::sigaction(SIGUSR2, &old_usr2, nullptr);

  auto field = [&out](const std::string& name) {
    const auto at = out.find(name + ":");
    EXPECT_NE(at, std::string::npos) << out;
    return std::stoull(out.substr(at + name.size() + 1), nullptr, 16);
  };
  const auto bit = [](int signal) { return 1ULL << (signal - 1); };
  EXPECT_EQ(field("SigBlk"), 0U) << out;
  EXPECT_EQ(field("SigIgn") & bit(SIGUSR2), bit(SIGUSR2)) << out;
  EXPECT_EQ(field("SigCgt") & bit(SIGUSR1), 0U) << out;
  // The starting thread's own state is given back.
  sigset_t now;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
  EXPECT_EQ(::sigismember(&now, SIGTERM), 0);
}

}  // namespace
}  // namespace ov::platform
