#pragma once
// The rasteriser's debug switches, each read from the environment once per process at first
// use and then kept. An unset or invalid value means the default.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ov::raster {

// The tree-dump row and its column range (inclusive).
struct TreeDumpWindow {
  std::int32_t row = 0;
  std::int32_t first_column = INT32_MIN;
  std::int32_t last_column = INT32_MAX;
  bool operator==(const TreeDumpWindow&) const = default;
};

// OV_KELVO_TREE_DUMP present at all (any value).
bool tree_dump_enabled();
// OV_KELVO_TREE_DUMP_ROW with OV_KELVO_TREE_DUMP_X_LO and _X_HI (read only when the row is
// valid); nothing when the row is unset or invalid.
const std::optional<TreeDumpWindow>& tree_dump_window();
// OV_KELVO_TREE_DUMP_PIXELS: (column, row) pairs, see parse_pixel_list.
const std::vector<std::pair<std::int32_t, std::int32_t>>& tree_dump_pixels();
// OV_KELVO_PIX_DBG present at all.
bool pix_debug_enabled();

// Whether the tree dump covers pixel (column, row): never when the dump is off; otherwise the
// listed pixels when the list is not empty, else the window's row between its first and last
// column when a window is set, else every pixel.
bool tree_dump_covers(std::int32_t column, std::int32_t row);
bool tree_dump_covers(bool enabled,
                      const std::vector<std::pair<std::int32_t, std::int32_t>>& pixels,
                      const std::optional<TreeDumpWindow>& window, std::int32_t column,
                      std::int32_t row);

// An i32 written as an optional '+' or '-' and at least one decimal digit, nothing else.
std::optional<std::int32_t> parse_i32(std::string_view text);

// The value split at every ';', each piece at its first ','; pieces whose halves are not both
// i32 (no comma, an empty half, a second comma) are skipped; at most the first 32 valid pairs.
std::vector<std::pair<std::int32_t, std::int32_t>> parse_pixel_list(std::string_view text);

// The window from the three variable values (null: unset).
std::optional<TreeDumpWindow> parse_tree_dump_window(const char* row, const char* x_lo,
                                                     const char* x_hi);

}  // namespace ov::raster
