/*
 * Reads debugging switches from environment variables and decides for which pixels the tree dump
 * applies. Each switch is evaluated on first use and kept in a function-local static, so a later
 * change of the environment has no effect on it. The parsers work on text handed to them and touch
 * no environment, and the short tree_dump_covers passes the stored switches to the full test.
 */
#include "ov-raster/debug_switches.hpp"

#include <charconv>
#include <cstdlib>

namespace ov::raster {

// The sign is taken off first and the digits are read as a 64-bit magnitude, so the range can be
// checked before narrowing. Spaces are refused.
std::optional<std::int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) {
    // The negative side reaches one further: -2147483648 is accepted, and negating in 64 bits
    // avoids overflow at that value.
    if (magnitude > 2147483648u) return std::nullopt;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  }
  if (magnitude > 2147483647u) return std::nullopt;
  return static_cast<std::int32_t>(magnitude);
}

// Malformed pieces are skipped and do not count towards the limit of 32: 3,4;x;5,6 gives (3,4) and
// (5,6). A piece such as 1,2,3 is dropped because 2,3 is not a number.
std::vector<std::pair<std::int32_t, std::int32_t>> parse_pixel_list(std::string_view text) {
  constexpr std::size_t k_max_pixels = 32;
  std::vector<std::pair<std::int32_t, std::int32_t>> pixels;
  std::size_t pos = 0;
  while (pixels.size() < k_max_pixels) {
    std::size_t end = text.find(';', pos);
    const std::string_view piece =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    const std::size_t comma = piece.find(',');
    if (comma != std::string_view::npos) {
      const auto column = parse_i32(piece.substr(0, comma));
      const auto row = parse_i32(piece.substr(comma + 1));
      if (column && row) pixels.emplace_back(*column, *row);
    }
    if (end == std::string_view::npos) break;
    // After a trailing semicolon pos equals the text length, which substr still accepts, giving an
    // empty last piece.
    pos = end + 1;
  }
  return pixels;
}

std::optional<TreeDumpWindow> parse_tree_dump_window(const char* row, const char* x_lo,
                                                     const char* x_hi) {
  if (row == nullptr) return std::nullopt;
  const auto parsed_row = parse_i32(row);
  if (!parsed_row) return std::nullopt;
  TreeDumpWindow window;
  window.row = *parsed_row;
  // A missing bound keeps the default of TreeDumpWindow; one that is present but malformed opens
  // its side completely.
  if (x_lo != nullptr) window.first_column = parse_i32(x_lo).value_or(INT32_MIN);
  if (x_hi != nullptr) window.last_column = parse_i32(x_hi).value_or(INT32_MAX);
  return window;
}

bool tree_dump_covers(bool enabled,
                      const std::vector<std::pair<std::int32_t, std::int32_t>>& pixels,
                      const std::optional<TreeDumpWindow>& window, std::int32_t column,
                      std::int32_t row) {
  if (!enabled) return false;
  // A non-empty pixel list decides alone and the window is ignored. A list without one valid pair
  // is empty, so the window decides; with neither, every pixel is covered.
  if (!pixels.empty()) {
    for (const auto& [c, r] : pixels)
      if (c == column && r == row) return true;
    return false;
  }
  if (window)
    return row == window->row && column >= window->first_column && column <= window->last_column;
  return true;
}

bool tree_dump_covers(std::int32_t column, std::int32_t row) {
  return tree_dump_covers(tree_dump_enabled(), tree_dump_pixels(), tree_dump_window(), column, row);
}

bool tree_dump_enabled() {
  // The presence of the variable counts, not its value, so 0 also turns the dump on.
  static const bool enabled = std::getenv("OV_KELVO_TREE_DUMP") != nullptr;
  return enabled;
}

const std::optional<TreeDumpWindow>& tree_dump_window() {
  static const std::optional<TreeDumpWindow> window = [] {
    const char* row = std::getenv("OV_KELVO_TREE_DUMP_ROW");
    if (row == nullptr || !parse_i32(row)) return std::optional<TreeDumpWindow>{};
    return parse_tree_dump_window(row, std::getenv("OV_KELVO_TREE_DUMP_X_LO"),
                                  std::getenv("OV_KELVO_TREE_DUMP_X_HI"));
  }();
  return window;
}

const std::vector<std::pair<std::int32_t, std::int32_t>>& tree_dump_pixels() {
  static const std::vector<std::pair<std::int32_t, std::int32_t>> pixels = [] {
    const char* value = std::getenv("OV_KELVO_TREE_DUMP_PIXELS");
    return value == nullptr ? std::vector<std::pair<std::int32_t, std::int32_t>>{}
                            : parse_pixel_list(value);
  }();
  return pixels;
}

bool pix_debug_enabled() {
  static const bool enabled = std::getenv("OV_KELVO_PIX_DBG") != nullptr;
  return enabled;
}

}  // namespace ov::raster
