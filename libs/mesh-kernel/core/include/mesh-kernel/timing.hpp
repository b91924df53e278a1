#pragma once
// Wall-clock timing lines of named phases, written to standard error when the environment
// variable OV_KERNEL_TIMING is present, valid UTF-8 and not empty. The variable is read once
// per process, at the first timing_start(); later changes have no effect. With timing off
// each call costs one read of the initialised switch.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ov::kernel {

using TimingStart = std::optional<std::chrono::steady_clock::time_point>;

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
