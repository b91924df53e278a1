/*
 * Measures elapsed time on the steady clock and writes it as one text line per measurement. A
 * start is taken first and later passed to the report, which formats the difference and sends it
 * to the calling thread's current sink, or to standard error when there is none. Timing runs when
 * that thread has a sink or the environment switch is on; otherwise the start is empty and the
 * report does nothing.
 */
#include "mesh-kernel/timing.hpp"

#include "timing_switch.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ov::kernel {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07u;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, an overlong form, and ED
    // A0 80 to the surrogate 0xD800. Two-byte overlongs are already excluded by leads starting at
    // C2.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

bool timing_enabled() {
  // Read once per process, so later changes to the variable have no effect.
  static const bool enabled = timing_value_enables(std::getenv("OV_KERNEL_TIMING"));
  return enabled;
}

// The sink of the innermost ScopedTimingSink alive on this thread, or null.
thread_local const TimingSink* current_sink = nullptr;

}  // namespace

ScopedTimingSink::ScopedTimingSink(TimingSink sink)
    : sink_(std::move(sink)), previous_(current_sink) {
  // This points into the object itself, so nested sinks must end in reverse order on the thread
  // that made them.
  current_sink = &sink_;
}

ScopedTimingSink::~ScopedTimingSink() { current_sink = previous_; }

void timing_write(std::string_view line) {
  if (current_sink != nullptr) {
    (*current_sink)(line);
    return;
  }
  // Diagnostics never change an outcome: a failed or short write is dropped.
  const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  (void)written;
}

bool timing_value_enables(const char* value) {
  return value != nullptr && value[0] != '\0' && valid_utf8(value);
}

TimingStart timing_start() {
  if (current_sink == nullptr && !timing_enabled()) return std::nullopt;
  return std::chrono::steady_clock::now();
}

std::string timing_line(std::string_view label, double seconds) {
  // Large enough for any finite double in shortest fixed form, including the long zero runs of
  // tiny values.
  char digits[400];
  const auto result =
      std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed);
  std::string line;
  line.reserve(label.size() + 32);
  line.append(label);
  line.append(": ");
  line.append(digits, result.ptr);
  line.append(" sec\n");
  return line;
}

void timing_report(std::string_view label, TimingStart start) {
  if (!start) return;
  const auto now = std::chrono::steady_clock::now();
  double seconds = 0.0;
  if (now > *start) {
    // Whole seconds and remainder convert separately, each exactly: 2500000000 ns gives 2 + 0.5 =
    // 2.5.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *start).count();
    seconds =
        static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  }
  timing_write(timing_line(label, seconds));
}

}  // namespace ov::kernel
