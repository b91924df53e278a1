// The renderer's explanations of chosen pixels: the pixel probe (OV_KELVO_PIX_DBG with
// OV_KELVO_PIX_ROW / OV_KELVO_PIX_AT), the tree-dump file (OV_KELVO_TREE_DUMP) and the refusal
// report (OV_KELVO_TREE_DEBUG). Diagnostics never change what is rendered: every write error is
// ignored.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov::raster {

// The probed row and its inclusive column range.
struct ProbeRow {
  std::int32_t row = 0;
  std::int32_t first_column = INT32_MIN;
  std::int32_t last_column = INT32_MAX;
  bool operator==(const ProbeRow&) const = default;
};

// "row" or "row:first-last", each piece trimmed of white space; nothing when a piece does not
// parse or the range lacks its second piece. Pieces after the second are ignored.
std::optional<ProbeRow> parse_probe_row(std::string_view text);
// "x,y", pieces trimmed; nothing when a piece is missing or does not parse.
std::optional<std::array<std::int32_t, 2>> parse_probe_pixel(std::string_view text);
// The probe rule on given settings: the row setting when it holds the pixel, else the pixel
// setting, else the pixel (415, 250).
bool probe_matches(const std::optional<ProbeRow>& row,
                   const std::optional<std::array<std::int32_t, 2>>& pixel, std::int32_t x,
                   std::int32_t y);

// Whether pixel (x, y) is probed. The row setting is read at the first call, the pixel setting
// at the first call the row setting does not accept; both are kept for the process.
bool probe_pixel(std::int32_t x, std::int32_t y);

// Writes `line` (which carries its own line feed) to standard error, ignoring failures.
void write_diagnostic_line(std::string_view line);

// The refusal report: "ov-raster tree reject: {message}" once per process, only while
// OV_KELVO_TREE_DEBUG is set at the moment of the refusal. Returns whether it wrote the line.
bool report_tree_refusal(std::string_view message);

// Appends `line` and a line feed to the tree-dump file. At the first line the path is read
// from OV_KELVO_TREE_DUMP and the file created (O_NOFOLLOW, mode 0600, truncated); an unset or
// empty value, or a file that cannot be created, drops the line and the next line tries again.
void write_tree_dump_line(std::string_view line);

// A float in its shortest round-trip form, always with a decimal point ("1.0", "0.1", "1e-05"
// as "1.0e-05"): exponent form below 1e-4 and from 1e16 on.
std::string shortest_float(float value);
// Three floats as "[a, b, c]" in the shortest form.
std::string shortest_vector(const std::array<float, 3>& v);

}  // namespace ov::raster
