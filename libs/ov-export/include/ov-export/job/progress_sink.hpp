// Where a run's progress events go. Every sink first appends the event's line to the run's
// progress.jsonl, then delivers the event: the GUI sink hands it to the window and asks for a
// redraw, the console sink prints one line to standard output and counts failed results.
//
// How a run uses them: once the run folder exists, the run opens its log with
// ProgressLog::create(run folder / "progress.jsonl"), takes its start instant (clock.now()), and
// builds the sink its caller asked for (ConsoleSink for --batch, GuiSink for the window). It
// emits Started first, Stage/Progress/Result events while it works (stage runners in
// activity.hpp emit the Progress events), and Finished last. A sink is called by one thread at
// a time (the run's thread, or the running stage's heartbeat) and never fails towards its caller.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "ov-export/job/progress_clock.hpp"
#include "ov-export/job/progress_event.hpp"

namespace ov::exporter {

// The run's open progress.jsonl (owned). Each line goes to the file in one unbuffered write
// sequence, not flushed or synced; a failed write drops the rest of that line silently.
class ProgressLog {
 public:
  // Creates or truncates the file; the error is the system's text.
  static std::expected<ProgressLog, std::string> create(const std::filesystem::path& path);

  explicit ProgressLog(int fd) : fd_(fd) {}
  ProgressLog(ProgressLog&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ProgressLog& operator=(ProgressLog&&) = delete;
  ProgressLog(const ProgressLog&) = delete;
  ~ProgressLog();

  void write_line(std::string_view line) const noexcept;

 private:
  int fd_;
};

// Writes all bytes to a descriptor, retrying interruptions; a failure drops the rest.
void write_all_or_drop(int fd, std::string_view bytes) noexcept;

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // Takes the event; never reports an error.
  virtual void emit(ProgressEvent event) = 0;
};

// The log-line part both sinks share.
class LoggingSink : public ProgressSink {
 protected:
  LoggingSink(const ProgressLog& log, ProgressClock::Instant started, const ProgressClock& clock)
      : log_(log), started_(started), clock_(clock) {}
  // Appends the event's compact log line and a line feed to progress.jsonl.
  void log(const ProgressEvent& event) const;

 private:
  const ProgressLog& log_;
  ProgressClock::Instant started_;
  const ProgressClock& clock_;
};

// The --batch sink: one console line per event on `out_fd`; every result whose status is not
// "成功" (失败, 已取消, 部分完成) adds one to `failures`. A closed standard output loses the
// line, never the run (the program ignores SIGPIPE).
class ConsoleSink final : public LoggingSink {
 public:
  ConsoleSink(const ProgressLog& log, ProgressClock::Instant started, std::uint32_t& failures,
              int out_fd = 1, const ProgressClock& clock = system_progress_clock())
      : LoggingSink(log, started, clock), failures_(failures), out_fd_(out_fd) {}
  void emit(ProgressEvent event) override;

 private:
  std::uint32_t& failures_;
  int out_fd_;
};

// The desktop window's sink: `send` puts the event, unchanged, on the export job's channel
// (dropping it when the window no longer listens), `request_redraw` wakes the window.
class GuiSink final : public LoggingSink {
 public:
  using Send = std::function<void(ProgressEvent)>;
  using Redraw = std::function<void()>;
  GuiSink(const ProgressLog& log, ProgressClock::Instant started, Send send, Redraw redraw,
          const ProgressClock& clock = system_progress_clock())
      : LoggingSink(log, started, clock), send_(std::move(send)), redraw_(std::move(redraw)) {}
  void emit(ProgressEvent event) override;

 private:
  Send send_;
  Redraw redraw_;
};

}  // namespace ov::exporter
