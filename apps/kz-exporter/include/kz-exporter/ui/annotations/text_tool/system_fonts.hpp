// The system font catalogue: one entry per face of every font file that fontconfig lists, named
// from the face's own name table (a Chinese full name preferred to an English family name), and
// the bounded reads behind it. Built once per process, off the first frame that needs it, then
// only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov::exporter::system_fonts {

// One face of the catalogue. `id` is "sysfont:" + label + ":" + file + ":" + face index, where
// label is "system" or "user" and file is the path relative to its font folder.
struct SystemFont {
  std::string id;
  std::string name;  // display name from the name table
  std::filesystem::path path;
  std::uint32_t face_index = 0;

  friend bool operator==(const SystemFont&, const SystemFont&) = default;
};

// A font file to catalogue: its path, the font folder it was found under and that folder's
// label ("system" or "user").
struct FontFile {
  std::filesystem::path path;
  std::filesystem::path folder;
  std::string label;
};

// Ranged reads above this many bytes give nothing.
inline constexpr std::uint64_t kMaxRangeRead = 2'000'000;
// A font file read whole (to load it into the toolkit) is refused above this size.
inline constexpr std::uint64_t kMaxFontFileBytes = 64ull << 20;
inline constexpr std::uint32_t kMaxFaces = 256;
inline constexpr std::uint16_t kMaxTables = 256;

// True for a font file name: the text after its last '.' is ttf, ttc, otf or otc in any case,
// and that '.' is not the name's first character.
bool is_font_file_name(std::string_view name);

// Exactly `length` bytes of the open file from `offset` (interrupted reads retried), or nothing
// for a length above kMaxRangeRead, a read error or the end of the file first.
std::optional<std::vector<std::uint8_t>> read_file_range(int fd, std::uint64_t offset,
                                                         std::uint64_t length);

// The face offsets of an open font file: those of a "ttcf" collection (at most kMaxFaces), else
// the one face at offset 0; nothing when the header cannot be read.
std::optional<std::vector<std::uint32_t>> read_face_offsets(int fd);

// (face index, display name) of every face with a usable name, in face order.
std::vector<std::pair<std::uint32_t, std::string>> read_font_family_names(
    int fd, std::span<const std::uint32_t> face_offsets);

// The display name a name table gives (the best-scored family or full name), if any.
std::optional<std::string> best_name_in_table(std::span<const std::uint8_t> table);

// The catalogue of the given files: files of the "system" label first, then "user", each group
// sorted by path; files that are not font files by name, not UTF-8 named, not regular files or
// unreadable are skipped. Sorted by lower-cased name, ties by id.
std::vector<SystemFont> build_catalogue(std::vector<FontFile> files);

// The font files fontconfig lists, with the configured font folder each lies under; files under
// the home folder are "user", all others "system".
std::vector<FontFile> fontconfig_font_files();

// The process's catalogue, built from fontconfig's files by the first caller.
const std::vector<SystemFont>& scan();

// The entry with this id, if any.
const SystemFont* find_font(std::span<const SystemFont> catalogue, std::string_view id);

// The whole font file for the toolkit: a regular file of at most kMaxFontFileBytes, opened
// without blocking; nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_font_file(const std::filesystem::path& path);

}  // namespace ov::exporter::system_fonts
