/*
 * Runs a helper program to its end and turns the way it ended into a message, or nothing on
 * success. Two threads drain its standard output and standard error, so a helper that writes a lot
 * cannot block on a full pipe, while the calling thread polls for cancellation, the time bound and
 * the exit. Afterwards the child is waited for, `stop` is raised and the threads are joined, in
 * that order, before their results are read. The kept tails supply the detail for a failed exit.
 */
#include "ov-export/job/helper_process.hpp"

#include <poll.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <expected>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ov-core/utf8.hpp"
#include "ov-export/job/export_outcome.hpp"
#include "ov-platform/child_process.hpp"
#include "ov-platform/process_paths.hpp"

namespace ov::exporter {
namespace {

using platform::ChildProcess;
using platform::ChildSpec;
using platform::ChildStream;
using platform::PipeEnd;
using Clock = std::chrono::steady_clock;

// Holds the kept bytes, or the poll or read error that ended the drain.
struct DrainResult {
  std::expected<std::vector<std::uint8_t>, std::error_code> tail;
};

// Reads a pipe to its end, keeping the last 64 KiB. Once `stop` is raised (the child and its
// process group are gone) a quiet pipe counts as ended: a descendant that left the group must
// not keep the driver waiting.
DrainResult drain_pipe(PipeEnd pipe, const std::atomic<bool>& stop) {
  std::vector<std::uint8_t> tail;
  std::array<std::byte, kDrainReadSize> buffer{};
  for (;;) {
    pollfd fd{pipe.fd(), POLLIN, 0};
    // Waits in slices of 100 ms, so `stop` is noticed even when nothing arrives.
    const int ready = ::poll(&fd, 1, 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {std::unexpected(std::error_code(errno, std::system_category()))};
    }
    // `stop` is looked at only while the pipe is quiet, so output already waiting in it is still
    // read.
    if (ready == 0) {
      if (stop.load()) break;
      continue;
    }
    auto read = pipe.read_some(buffer);
    if (!read) {
      // A broken pipe means the other end has closed, a normal end like a read of zero bytes.
      if (read.error() == std::errc::broken_pipe) break;
      return {std::unexpected(read.error())};
    }
    if (*read == 0) break;
    // Drops the oldest bytes to make room: at a limit of 65536, with 65000 held and 1000 read, 464
    // go.
    if (tail.size() + *read > kDrainTailSize) {
      const std::size_t drop = tail.size() + *read - kDrainTailSize;
      tail.erase(tail.begin(),
                 tail.begin() + static_cast<std::ptrdiff_t>(std::min(drop, tail.size())));
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
    const std::size_t skip = *read > kDrainTailSize ? *read - kDrainTailSize : 0;
    tail.insert(tail.end(), bytes + skip, bytes + *read);
  }
  return {std::move(tail)};
}

std::string detail_of(const std::vector<std::uint8_t>& error_tail,
                      const std::vector<std::uint8_t>& output_tail) {
  // Standard output is used only when standard error gave no bytes at all. A tail may start in the
  // middle of a character, which the lossy decoding tolerates.
  const std::string text = core::utf8::lossy(error_tail.empty() ? output_tail : error_tail);
  return std::string(core::utf8::trim_white_space(text));
}

}  // namespace

std::string exit_status_text(std::uint32_t code) {
  // Codes with the top bit set are printed in hex, such as 0xc0000005; a code of 3 stays decimal.
  if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

std::optional<std::string> run_helper_process(const HelperCommand& command,
                                              const core::CancelFlag& cancel,
                                              const HelperTiming& timing) {
  if (cancel.is_cancelled()) return std::string(kCancelledText);
  ChildSpec spec;
  spec.program = command.program;
  spec.arguments = command.arguments;
  spec.environment_additions = command.environment_additions;
  spec.standard_input = ChildStream::null_device;
  spec.standard_output = ChildStream::pipe;
  spec.standard_error = ChildStream::pipe;
  auto started = ChildProcess::start(spec);
  if (!started) return "输出辅助程序无法启动：" + platform::io_error_text(started.error());
  ChildProcess& child = *started;

  // The drains hold references to this flag and to the results. A jthread joins in its destructor,
  // so these have to be declared before the threads to outlive them.
  std::atomic<bool> stop{false};
  DrainResult output_result, error_result;
  std::jthread output_thread, error_thread;
  try {
    output_thread = std::jthread([&, pipe = std::move(child.output())]() mutable {
      output_result = drain_pipe(std::move(pipe), stop);
    });
    error_thread = std::jthread([&, pipe = std::move(child.error())]() mutable {
      error_result = drain_pipe(std::move(pipe), stop);
    });
  } catch (const std::system_error& e) {
    // A drain that cannot start must not leave the child running.
    child.kill();
    (void)child.wait();
    // The first drain may already be running; raising `stop` lets it finish, so its destructor can
    // join on return.
    stop = true;
    return "输出辅助程序无法启动：" + platform::io_error_text(e.code());
  }

  std::optional<std::string> loop_text;
  std::optional<platform::ChildExit> exit;
  const auto start = Clock::now();
  for (;;) {
    // Tested before the time bound and the child's state, so a helper that ends at the same moment
    // still counts as cancelled.
    if (cancel.is_cancelled()) {
      loop_text = "辅助输出已取消";
      child.kill();
      break;
    }
    if (Clock::now() - start > timing.time_bound) {
      loop_text = "辅助输出超时";
      child.kill();
      break;
    }
    auto polled = child.try_wait();
    if (!polled) {
      loop_text = platform::io_error_text(polled.error());
      child.kill();
      break;
    }
    if (*polled) {
      exit = **polled;
      break;
    }
    std::this_thread::sleep_for(timing.poll_interval);
  }
  (void)child.wait();  // reaps the child and ends the rest of its process group
  stop = true;
  // The threads write their results without a lock, so the results may be read only after both
  // joins.
  output_thread.join();
  error_thread.join();
  // A drain error is reported ahead of a cancellation, a time-out or the exit status.
  if (!output_result.tail) return platform::io_error_text(output_result.tail.error());
  if (!error_result.tail) return platform::io_error_text(error_result.tail.error());
  // Each way out of the loop sets either loop_text or exit, so exit holds a value past this line.
  if (loop_text) return loop_text;
  if (exit->success()) return std::nullopt;
  const std::string status = exit->signalled
                                 ? fmt::format("signal: {}", exit->code)
                                 : exit_status_text(static_cast<std::uint32_t>(exit->code));
  return "辅助程序退出 " + status + "：" + detail_of(*error_result.tail, *output_result.tail);
}

}  // namespace ov::exporter
