// The `--batch` mode around the batch run: the console sink (with a status line on a terminal),
// SIGINT and SIGTERM as the run's cancellation, and the run's outcome as the mode's outcome.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <fmt/core.h>

#include "kz-exporter/shell/batch_cli.hpp"
#include "kz-exporter/shell/program_start.hpp"
#include "ov-export/batch/batch_run.hpp"
#include "ov-export/job/progress_event.hpp"
#include "ov-platform/process_paths.hpp"
#include "ov-resources/coordinator.hpp"

namespace ov::exporter {
namespace {

// The first stop signal received (0: none). The handler only stores it; a second signal ends
// the process at once with that signal.
std::atomic<int> g_stop_signal{0};

extern "C" void on_stop_signal(int signal_number) {
  int none = 0;
  if (!g_stop_signal.compare_exchange_strong(none, signal_number)) {
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
  }
}

// Carries a received stop signal into the run's cancel flag while the run lasts.
class StopSignals {
 public:
  explicit StopSignals(const core::CancelFlag& cancel)
      : watcher_([cancel](std::stop_token stop) {
          while (!stop.stop_requested()) {
            if (g_stop_signal.load() != 0) cancel.cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
  }
  // After the report is written: a received signal now ends the process by that signal.
  ~StopSignals() {
    watcher_.request_stop();
    watcher_.join();
    const int received = g_stop_signal.load();
    if (received != 0) {
      std::fflush(stdout);
      ::signal(received, SIG_DFL);
      ::raise(received);
    }
  }

 private:
  std::jthread watcher_;
};

bool status_line_wanted() {
  if (::isatty(STDERR_FILENO) != 1) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term) != "dumb";
}

std::size_t terminal_columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// At most `columns` terminal cells of UTF-8 text, counting every non-ASCII character as two.
std::string fit(std::string_view text, std::size_t columns) {
  std::string out;
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::size_t cells = n == 1 ? 1 : 2;
    if (used + cells > columns || i + n > text.size()) break;
    out.append(text.substr(i, n));
    used += cells;
    i += n;
  }
  return out;
}

// The console sink, with one status line on standard error: document i/n, file, format, phase,
// done/total and elapsed time. The line is cleared before every standard-output line and at
// the end, so standard output stays exactly the console sink's.
class StatusLineSink final : public ProgressSink {
 public:
  StatusLineSink(std::unique_ptr<ProgressSink> console, std::uint64_t formats)
      : console_(std::move(console)), formats_(formats) {}
  ~StatusLineSink() override { clear(); }

  void emit(ProgressEvent event) override {
    clear();
    update(event);
    const bool finished = std::holds_alternative<ProgressEvent::Finished>(event.value);
    console_->emit(std::move(event));
    if (!finished) draw();
  }

 private:
  void update(const ProgressEvent& event) {
    if (const auto* started = std::get_if<ProgressEvent::Started>(&event.value)) {
      documents_ = formats_ == 0 ? 0 : started->total / formats_;
    } else if (const auto* stage = std::get_if<ProgressEvent::Stage>(&event.value)) {
      if (stage->document && *stage->document + 1 != document_) {
        document_ = *stage->document + 1;
        file_ = stage->file;
        format_.clear();
      }
      if (stage->format) format_ = format_label(*stage->format);
      phase_ = stage->stage;
      done_ = total_ = 0;
    } else if (const auto* progress = std::get_if<ProgressEvent::Progress>(&event.value)) {
      phase_ = progress->progress.phase;
      done_ = progress->progress.done;
      total_ = progress->progress.total;
    }
  }

  void draw() {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string text = fmt::format("[{}/{}] {}", document_, documents_, escape_controls(file_));
    if (!format_.empty()) text.append(" · ").append(format_);
    if (!phase_.empty()) text.append(" · ").append(escape_controls(phase_));
    if (total_ > 0) text += fmt::format(" {}/{}", done_, total_);
    text += fmt::format(" {:.1f}s", elapsed);
    std::string line(1, '\r');
    line += fit(text, terminal_columns() - 1);
    shown_ = ::write(STDERR_FILENO, line.data(), line.size()) > 0;
  }

  void clear() {
    if (!shown_) return;
    constexpr std::string_view kClear = "\r\x1b[K";
    (void)!::write(STDERR_FILENO, kClear.data(), kClear.size());
    shown_ = false;
  }

  std::unique_ptr<ProgressSink> console_;
  std::uint64_t formats_;
  std::uint64_t documents_ = 0;
  std::uint64_t document_ = 0;
  std::string file_, format_, phase_;
  std::uint64_t done_ = 0, total_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

std::optional<std::string> run_batch_cli(const std::vector<std::string>& arguments) {
  auto request = parse_batch_arguments(arguments, default_export_settings(program_folder()),
                                       [] { return resources::cpu_worker_limit(); });
  if (!request) return std::move(request.error());
  if (request->help) {
    fmt::print("{}", usage_text());
    std::fflush(stdout);
    return std::nullopt;
  }
  const core::CancelFlag cancel;
  std::uint32_t failures = 0;
  const std::uint64_t formats = static_cast<std::uint64_t>(
      std::count(request->settings.formats.begin(), request->settings.formats.end(), true));
  const bool status_line = status_line_wanted();
  std::expected<void, std::string> run;
  {
    StopSignals signals(cancel);
    run = run_batch_export(std::move(request->inputs), std::move(request->settings), cancel,
                           [&](const ProgressLog& log,
                               ProgressClock::Instant started) -> std::unique_ptr<ProgressSink> {
                             auto console = std::make_unique<ConsoleSink>(log, started, failures);
                             if (!status_line) return console;
                             return std::make_unique<StatusLineSink>(std::move(console), formats);
                           });
  }
  if (!run) return std::move(run.error());
  if (failures > 0) return fmt::format("{} 个导出任务失败，详见报告", failures);
  return std::nullopt;
}

}  // namespace ov::exporter
