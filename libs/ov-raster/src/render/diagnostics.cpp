/*
 * Reads debugging switches from the environment and writes diagnostic text to standard error or a
 * dump file. The parsers turn a variable's text into a row range or a pixel; probe_pixel caches
 * their results on first use and tells a renderer whether to report a given column and row. The
 * line writers share one raw write loop that gives up quietly on errors, so diagnostics never fail
 * a caller. The float formatters give numbers one fixed textual form for those lines.
 */
#include "ov-raster/render/diagnostics.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "ov-core/utf8.hpp"
#include "ov-raster/debug_switches.hpp"

namespace ov::raster {
namespace {

std::optional<std::int32_t> trimmed_i32(std::string_view s) {
  return parse_i32(core::utf8::trim_white_space(s));
}

void write_all(int fd, std::string_view text) {
  // One write may take just part of the text, so the loop drops what was written and goes on. An
  // interrupted call is retried; another error or a zero result abandons the rest without telling
  // the caller.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A variable's value when it is set and valid UTF-8 text.
std::optional<std::string_view> text_variable(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  const std::string_view s(v);
  if (!core::utf8::is_valid(s)) return std::nullopt;
  return s;
}

}  // namespace

// Accepts "row" or "row:first-last", with both columns inclusive. "12" selects row 12 at full
// column range, while "12:3-8" gives columns 3 to 8. Text after a second colon or a second dash is
// ignored, and a range without a dash rejects the whole value.
std::optional<ProbeRow> parse_probe_row(std::string_view text) {
  const auto colon = text.find(':');
  const auto row = trimmed_i32(text.substr(0, colon));
  if (!row) return std::nullopt;
  ProbeRow out{*row, INT32_MIN, INT32_MAX};
  if (colon == std::string_view::npos) return out;
  std::string_view range = text.substr(colon + 1);
  range = range.substr(0, range.find(':'));
  const auto dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view second = range.substr(dash + 1);
  second = second.substr(0, second.find('-'));
  const auto first = trimmed_i32(range.substr(0, dash));
  const auto last = trimmed_i32(second);
  if (!first || !last) return std::nullopt;
  out.first_column = *first;
  out.last_column = *last;
  return out;
}

std::optional<std::array<std::int32_t, 2>> parse_probe_pixel(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view second = text.substr(comma + 1);
  second = second.substr(0, second.find(','));
  const auto x = trimmed_i32(text.substr(0, comma));
  const auto y = trimmed_i32(second);
  if (!x || !y) return std::nullopt;
  return std::array<std::int32_t, 2>{*x, *y};
}

bool probe_matches(const std::optional<ProbeRow>& row,
                   const std::optional<std::array<std::int32_t, 2>>& pixel, std::int32_t x,
                   std::int32_t y) {
  if (row && y == row->row && row->first_column <= x && x <= row->last_column) return true;
  // Once a pixel is given it alone decides here, and the built-in position below no longer
  // matches. A row that failed to match does not switch that position off.
  if (pixel) return x == (*pixel)[0] && y == (*pixel)[1];
  return x == 415 && y == 250;
}

bool probe_pixel(std::int32_t x, std::int32_t y) {
  static std::once_flag row_once;
  static std::optional<ProbeRow> row;
  std::call_once(row_once, [] {
    if (const auto v = text_variable("OV_KELVO_PIX_ROW")) row = parse_probe_row(*v);
  });
  if (row && y == row->row && row->first_column <= x && x <= row->last_column) return true;
  static std::once_flag pixel_once;
  static std::optional<std::array<std::int32_t, 2>> pixel;
  // The pixel variable is first read when some position misses the row range. Both values are kept
  // for the life of the process, so later changes to the environment have no effect.
  std::call_once(pixel_once, [] {
    if (const auto v = text_variable("OV_KELVO_PIX_AT")) pixel = parse_probe_pixel(*v);
  });
  return probe_matches(std::nullopt, pixel, x, y);
}

void write_diagnostic_line(std::string_view line) { write_all(STDERR_FILENO, line); }

bool report_tree_refusal(std::string_view message) {
  static std::atomic<bool> reported{false};
  // Tested before the flag is touched, so a refusal while the switch is unset does not use up the
  // single report. The atomic exchange then lets one thread through, even when several refuse at
  // once.
  if (std::getenv("OV_KELVO_TREE_DEBUG") == nullptr) return false;
  if (reported.exchange(true)) return false;
  write_diagnostic_line(fmt::format("ov-raster tree reject: {}\n", message));
  return true;
}

void write_tree_dump_line(std::string_view line) {
  static std::mutex lock;
  static int fd = -1;
  // Covers both the opening and the writing, so threads share one descriptor and their lines do
  // not mix. A failed open leaves fd at -1, and the next call tries again.
  const std::scoped_lock guard(lock);
  if (fd < 0) {
    const char* path = std::getenv("OV_KELVO_TREE_DUMP");
    if (path == nullptr || *path == '\0') return;
    // An operator's switch: never follow a planted link, never leave the file readable by others.
    fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
  }
  std::string text(line);
  text.push_back('\n');
  write_all(fd, text);
}

std::string shortest_float(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  const float magnitude = std::fabs(value);
  // Zero and magnitudes from 1e-4 up to, but not including, 1e16 print in fixed form. Elsewhere an
  // exponent is used, with ".0" put before it if there is no point: 1e20 becomes "1.0e+20", and 3
  // becomes "3.0".
  const bool exponent = value != 0 && (magnitude < 1e-4f || magnitude >= 1e16f);
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, value,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exponent) {
    const auto e = s.find('e');
    if (s.find('.') == std::string::npos) s.insert(e, ".0");
  } else if (s.find('.') == std::string::npos) {
    s += ".0";
  }
  return s;
}

std::string shortest_vector(const std::array<float, 3>& v) {
  return fmt::format("[{}, {}, {}]", shortest_float(v[0]), shortest_float(v[1]),
                     shortest_float(v[2]));
}

}  // namespace ov::raster
