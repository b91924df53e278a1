// The cut names of the standard gem library's higher slots, the digests that make a mounted
// library the standard one, and the size text of a schedule row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov-session/render_snapshot.hpp"
#include "ov-schedule/stone_schedule.hpp"
#include "ov-scene/embedded_gemlib.hpp"

namespace ov::schedule {

namespace embedded_gemlib {

// One row of the built-in cut-name table.
struct CutName {
  std::uint32_t index = 0;  // the library index it names
  std::string name;

  bool operator==(const CutName&) const = default;
};

// The built-in cut-name table in table order (indices 10 to 29), parsed from its JSON text on
// first use and kept for the life of the process. Built-in text that fails to parse stops the
// program ("bundled cut names must parse").
const std::vector<CutName>& cut_names();

// The name of the first table entry with `index`, if any.
std::optional<std::string_view> cut_name_of(std::uint32_t index);

// The embedded JSON text of the table.
std::string_view cut_names_json();

// Digests of the libraries that count as standard, 64 lowercase hexadecimal digits each: the
// built-in library as the program writes it, then the same ten slots written with the 0xFF
// terminator.
inline constexpr std::array<std::string_view, 2> kStandardGemlibDigests = {
    scene::embedded_gemlib::kStandardGemlibDigest,
    "a986455f9f6437f7cc782b905d9eb0acfbc0d6c6acfa44b8ae10bcdbecb18e72",
};

}  // namespace embedded_gemlib

// True when two 64-byte digest texts are equal once ASCII upper-case letters are folded to
// lower case. Texts of any other length are never equal.
bool digest_text_eq(std::string_view a, std::string_view b);

// True when a document's mounted gem library (its summary; absent when none is mounted) has a
// SHA-256 text of 64 bytes that names one of the standard digests, in either letter case.
bool is_standard_gem_library(std::optional<session::GemLibrarySummary> summary);

// The size text of a row: the numbers of a trailing "（a×b×c mm）" in its cut name, each
// rounded to one decimal ("5.0×3.0×1.9 mm"); the suffix's inside unchanged when a piece is not
// a number ("3×x mm"); otherwise the diameter rounded to one decimal ("1.3 mm").
std::string parse_size_suffix(const StoneScheduleEntry& entry);

}  // namespace ov::schedule
