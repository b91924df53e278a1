/*
 * Delivers progress events to a log file and then to the console or the GUI. Both sinks log first
 * through LoggingSink, which turns the event into one compact JSON line. Writing is best effort: a
 * failed write is dropped silently, so trouble with the log or console does not stop the export.
 */
#include "ov-export/job/progress_sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ov-platform/process_paths.hpp"

namespace ov::exporter {

std::expected<ProgressLog, std::string> ProgressLog::create(const std::filesystem::path& path) {
  // An existing log is emptied, and the descriptor is not inherited by programs started later
  // through exec.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::unexpected(platform::io_error_text(std::error_code(errno, std::system_category())));
  return ProgressLog(fd);
}

ProgressLog::~ProgressLog() {
  if (fd_ >= 0) ::close(fd_);
}

void ProgressLog::write_line(std::string_view line) const noexcept { write_all_or_drop(fd_, line); }

// Continues after a partial write and retries when a signal interrupts it. On another error, or
// when nothing is written, the rest of the bytes is given up.
void write_all_or_drop(int fd, std::string_view bytes) noexcept {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

void LoggingSink::log(const ProgressEvent& event) const {
  std::string line;
  append_compact_json(line, progress_line_json(event, started_, clock_.now(), clock_.wall_now()));
  line.push_back('\n');
  log_.write_line(line);
}

void ConsoleSink::emit(ProgressEvent event) {
  log(event);
  // Only result events can raise the count, and every status other than kStatusSucceeded counts as
  // a failure.
  if (const auto* result = std::get_if<ProgressEvent::Result>(&event.value);
      result != nullptr && result->result.status != kStatusSucceeded)
    ++failures_;
  write_all_or_drop(out_fd_, console_line(event));
}

void GuiSink::emit(ProgressEvent event) {
  // Logging has to precede the send, which moves the event away. The redraw comes last so that it
  // follows the delivery; either callback may be unset.
  log(event);
  if (send_) send_(std::move(event));
  if (redraw_) redraw_();
}

}  // namespace ov::exporter
