#pragma once
// Wall-clock timing lines of named phases, written to standard error when the environment
// variable OV_KERNEL_TIMING is present, valid UTF-8 and not empty. The variable is read once
// per process, at the first timing_start(); later changes have no effect. With timing off
// each call costs one read of the initialised switch. A caller (a test) can instead route the
// lines of its own thread to a sink of its choosing with ScopedTimingSink.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ov::kernel {

using TimingStart = std::optional<std::chrono::steady_clock::time_point>;

// Receives each diagnostic line, newline included.
using TimingSink = std::function<void(std::string_view line)>;

// While alive, timing is on for the kernel work run on the constructing thread and its lines
// go to `sink` instead of standard error; the previous routing comes back on destruction.
// Work handed to pool threads keeps the process-wide switch.
class ScopedTimingSink {
 public:
  explicit ScopedTimingSink(TimingSink sink);
  ~ScopedTimingSink();
  ScopedTimingSink(const ScopedTimingSink&) = delete;
  ScopedTimingSink& operator=(const ScopedTimingSink&) = delete;

 private:
  TimingSink sink_;
  const TimingSink* previous_;
};

// Writes one diagnostic line (newline included) to this thread's sink, or to standard error
// (a failed or short write is dropped).
void timing_write(std::string_view line);

// The current monotonic instant when timing is on, otherwise none.
TimingStart timing_start();

// With a start instant: writes "<label>: <seconds> sec\n" to standard error, the seconds
// elapsed since start (0 if the clock reads earlier) in plain decimal with the fewest digits
// that read back as the same double and no fraction when whole ("Assembly: 0.25 sec",
// "x: 2 sec"). Leading blanks of the label are kept. A failed write is ignored. Without a
// start instant nothing happens.
void timing_report(std::string_view label, TimingStart start);

// The line timing_report writes for a given label and elapsed seconds.
std::string timing_line(std::string_view label, double seconds);

}  // namespace ov::kernel
