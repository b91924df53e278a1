// The one JSON form of every record the exporter writes: a value tree whose objects keep their
// members in ascending byte order of the keys, written by our own text writer (shortest
// round-trip numbers, null for non-finite ones, UTF-8 strings with the minimal escapes), and the
// two file operations that read and write one JSON document.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ov::exporter {

// nlohmann's default object is a std::map<std::string, ...>: its keys compare like memcmp, so
// members are always in byte order whatever order they were added in. Build single-precision
// numbers as double (static_cast<double>(f)); the writer never sees a float.
using Json = nlohmann::json;

// Largest file `read_json_file` reads.
inline constexpr std::uint64_t kJsonFileLimit = 64ull * 1024 * 1024;
// Arrays and objects nest at most this deep.
inline constexpr std::size_t kJsonNestingLimit = 128;

// Compact text: no white space between tokens, keys in byte order at every depth. Doubles take
// the shortest digits that read back to the same value, an integral double keeps ".0" (2.0),
// magnitudes outside 1e-5..1e16 use an exponent (1e-6, 1e+16); NaN and infinities are null.
// Strings escape only '"', '\\', \b \f \n \r \t and other bytes below 0x20 (\u00xx); invalid
// UTF-8 is written as U+FFFD so the text is always valid JSON.
void append_compact_json(std::string& out, const Json& value);
std::string compact_json(const Json& value);

// Pretty text: two spaces per level, one member or element per line, ": " after keys, empty
// containers as {} and [], no line feed after the last closing bracket or brace.
std::string pretty_json(const Json& value);

// Parses a text that holds exactly one value, with blanks, tabs, CR and LF around it. Errors are
// the parser's words followed by " at line L column C" (1-based line, column of the byte where
// the fault was noticed): trailing text, nesting deeper than kJsonNestingLimit, invalid UTF-8.
// A repeated key keeps its last value.
std::expected<Json, std::string> parse_json(std::string_view text);

// Reads a whole file (at most kJsonFileLimit bytes) and parses it with parse_json; an I/O
// failure gives the system's error text.
std::expected<Json, std::string> read_json_file(const std::filesystem::path& path);

// Renders the value in the pretty form and writes it in place, creating or truncating the file
// (for work-folder files nobody reads while they are written). Error: the I/O error's text.
std::optional<std::string> write_pretty_json_file(const Json& value,
                                                  const std::filesystem::path& path);

}  // namespace ov::exporter
