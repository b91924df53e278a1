/*
 * Follows a progress event from its value to the places it is delivered. progress_event_to_json
 * makes the details object, progress_line_json adds the times around it for the log, and
 * console_line makes the text for people. ConsoleSink and GuiSink write to a ProgressLog given
 * from outside and also deliver the event, to a descriptor or to callbacks. The tests hold that a
 * lost delivery costs neither the log line nor the failure count.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include "exporter_test_support.hpp"
#include "ov-export/job/progress_event.hpp"
#include "ov-export/job/progress_sink.hpp"

namespace ov::exporter {
namespace {

using namespace std::chrono_literals;
using testing::read_all;
using testing::ScratchFolder;

// Source, digest, format and seconds are fixed, so the expected texts differ just by status and
// error.
FileResult result(std::string status, std::optional<std::string> error) {
  FileResult r;
  r.source = "/p/a.jcd";
  r.source_sha256 = std::string(64, 'a');
  r.format = "STL";
  r.status = std::move(status);
  r.error = std::move(error);
  r.seconds = 1.5;
  return r;
}

TEST(ProgressEvent, LogLineHasSortedMembersAndTimes) {
  // Fixed instants are passed in place of clock readings, which makes the line exact: 1500 ms
  // after the start gives 1.5 seconds.
  const ProgressClock::Instant start{10s};
  const ProgressClock::WallTime wall{std::chrono::milliseconds(1'700'000'000'123)};
  const auto line = compact_json(
      progress_line_json(ProgressEvent::Stage{"加载 /p/a.jcd"}, start, start + 1500ms, wall));
  EXPECT_EQ(line,
            "{\"details\":{\"event\":\"stage\",\"stage\":\"加载 /p/a.jcd\"},"
            "\"elapsed_seconds\":1.5,\"epoch_ms\":1700000000123}");
  // A clock before the start instant or before 1970 reads 0.
  const auto early = progress_line_json(ProgressEvent::Stage{""}, start, start - 1s,
                                        ProgressClock::WallTime{-5ms});
  EXPECT_EQ(compact_json(early["elapsed_seconds"]), "0.0");
  EXPECT_EQ(early["epoch_ms"], 0u);
}

TEST(ProgressEvent, SecondsSinceReadsTheSteadyClock) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::steady_clock::now();
  // This is a lower bound because the clock moves on between the two readings.
  EXPECT_GE(seconds_since(now - 2s), 2.0);
  EXPECT_EQ(seconds_since(now + 1h), 0.0);  // a start not reached yet reads 0
}

TEST(ProgressEvent, EventObjectsAndConsoleLines) {
  // The details sort their keys, but the PROGRESS line keeps its own order of phase, detail, done
  // and total. A result without an error ends in "None" on the console and has a null error in the
  // details.
  const struct {
    ProgressEvent event;
    std::string details;
    std::string console;
  } cases[] = {
      {ProgressEvent::Started{"/p/out", 0}, R"({"event":"started","total":0})",
       "TASKS 0 OUTPUT /p/out\n"},
      {ProgressEvent::Stage{""}, R"({"event":"stage","stage":""})", "STAGE \n"},
      {ProgressEvent::Progress{{"写入", "d\"", 3, 4}},
       R"({"event":"progress","progress":{"detail":"d\"","done":3,"phase":"写入","total":4}})",
       "\tPROGRESS {\"phase\":\"写入\",\"detail\":\"d\\\"\",\"done\":3,\"total\":4}\n"},
      {ProgressEvent::Result{result("成功", std::nullopt)},
       R"({"event":"result","result":{"error":null,"format":"STL","outputs":[],"seconds":1.5,)"
       R"("source":"/p/a.jcd","source_sha256":")" +
           std::string(64, 'a') + R"(","status":"成功"}})",
       "成功 STL /p/a.jcd None\n"},
      {ProgressEvent::Finished{"/p/export-report.json", true},
       R"({"cancelled":true,"event":"finished","report":"/p/export-report.json"})",
       "REPORT /p/export-report.json\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact_json(progress_event_to_json(c.event)), c.details);
    EXPECT_EQ(console_line(c.event), c.console);
  }
}

TEST(ProgressEvent, ErrorsAndPathsCannotBreakLines) {
  ProgressEvent failed = ProgressEvent::Result{result("失败", "a\nb \"q\" \\ \x1b 中")};
  EXPECT_EQ(console_line(failed), "失败 STL /p/a.jcd Some(\"a\\nb \\\"q\\\" \\\\ \\u{1b} 中\")\n");
  EXPECT_NE(
      compact_json(progress_event_to_json(failed)).find(R"("error":"a\nb \"q\" \\ \u001b 中")"),
      std::string::npos);
  // A file name holding LF or ESC cannot forge a line or drive the terminal; quotes stay.
  EXPECT_EQ(console_line(ProgressEvent::Finished{"/p/x\nREPORT \"y\"\x1b[2J\t\xE2\x80\xAE", false}),
            "REPORT /p/x\\nREPORT \"y\"\\u{1b}[2J\\t\\u{202e}\n");
  // The length 4 is needed: without it the string would end at the NUL and the rest would go
  // untested.
  EXPECT_EQ(quoted_form(std::string("a\0b\r", 4)), "\"a\\0b\\r\"");
  // A path that is not UTF-8 still gives a valid log line, with U+FFFD in its place.
  FileResult odd = result("成功", std::nullopt);
  odd.source = "/p/\xFF.jcd";
  const auto line = compact_json(progress_line_json(ProgressEvent::Result{odd}, {}, {}, {}));
  EXPECT_NE(line.find("\"source\":\"/p/\xEF\xBF\xBD.jcd\""), std::string::npos);
  EXPECT_TRUE(parse_json(line));
}

TEST(ProgressSink, ConsoleCountsEveryUnsuccessfulResultAndLogsEachEvent) {
  ScratchFolder folder;
  auto log = ProgressLog::create(folder.path() / "progress.jsonl");
  ASSERT_TRUE(log) << log.error();
  // A plain file takes the place of stdout, so the printed text can be read back.
  const int out = ::open((folder.path() / "stdout").c_str(), O_WRONLY | O_CREAT, 0600);
  std::uint32_t failures = 0;
  {
    // The inner block ends the sink's life before its descriptor is closed and the two files are
    // read.
    ConsoleSink sink(*log, system_progress_clock().now(), failures, out);
    // Two of the five statuses are 成功. The other three, cancelled and partly done included, raise
    // the counter to 3.
    for (const char* status : {"成功", "失败", "已取消", "部分完成", "成功"})
      sink.emit(ProgressEvent::Result{result(status, std::nullopt)});
    sink.emit(ProgressEvent::Stage{"s"});
  }
  ::close(out);
  EXPECT_EQ(failures, 3u);
  const std::string printed = read_all(folder.path() / "stdout");
  EXPECT_EQ(printed.substr(printed.size() - 8), "STAGE s\n");
  const std::string logged = read_all(folder.path() / "progress.jsonl");
  // Five results and one stage make six lines.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 6);
  EXPECT_EQ(logged.back(), '\n');
  // The text ends with LF, so the search starts one character before it to find the end of the
  // line before the last.
  const std::string last = logged.substr(logged.rfind('\n', logged.size() - 2) + 1);
  // Just the start of the line is compared, because the elapsed time comes from the real clock.
  EXPECT_EQ(
      last.rfind("{\"details\":{\"event\":\"stage\",\"stage\":\"s\"},\"elapsed_seconds\":", 0), 0u);
}

TEST(ProgressSink, ClosedStdoutAndClosedWindowDropOnlyTheDelivery) {
  // Without this, writing to a pipe that has no reader would end the test process with SIGPIPE;
  // ignored, the write fails with an error instead.
  std::signal(SIGPIPE, SIG_IGN);
  ScratchFolder folder;
  auto log = ProgressLog::create(folder.path() / "progress.jsonl");
  ASSERT_TRUE(log);
  // The read end is closed at once, so what the console sink writes cannot be delivered.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  std::uint32_t failures = 0;
  ConsoleSink console(*log, {}, failures, fds[1]);
  console.emit(ProgressEvent::Result{result("失败", "x")});
  ::close(fds[1]);
  // The failure is counted although its console line was lost.
  EXPECT_EQ(failures, 1u);

  std::vector<ProgressEvent> received;
  int redraws = 0;
  // The first callback receives the event and the second asks for a redraw; one event must cause
  // one call of each.
  GuiSink gui(
      *log, {}, [&](ProgressEvent e) { received.push_back(std::move(e)); }, [&] { ++redraws; });
  gui.emit(ProgressEvent::Started{"/p/run", 6});
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(std::get<ProgressEvent::Started>(received[0].value).output, "/p/run");
  EXPECT_EQ(redraws, 1);
  // Callbacks that do nothing play the part of a window that is gone.
  GuiSink closed(
      *log, {}, [](ProgressEvent) {}, [] {});
  closed.emit(ProgressEvent::Stage{"after close"});
  const std::string logged = read_all(folder.path() / "progress.jsonl");
  // The three sinks share one log, and each has emitted one event.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 3);
  EXPECT_NE(logged.find("after close"), std::string::npos);
}

}  // namespace
}  // namespace ov::exporter
