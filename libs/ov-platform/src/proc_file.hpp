#pragma once
// Reads a small text file of /proc or /sys whole, with the errno of a failure.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ov::platform::detail {

// The contents, at most `limit` bytes; the errno of the failing open or read otherwise.
std::expected<std::string, int> read_proc_file(const char* path, std::size_t limit = 64 * 1024);

// Parses an unsigned decimal number at the start of `text` after spaces; nothing when there is
// no digit or it overflows. `text` advances past the number.
bool parse_u64(std::string_view& text, std::uint64_t& value);

// The value of the line "Key:   123 kB" (as in /proc/meminfo and /proc/PID/status) in bytes,
// saturating; nothing when the line is missing or its number malformed.
std::optional<std::uint64_t> kib_line_bytes(std::string_view text, std::string_view key);

}  // namespace ov::platform::detail
