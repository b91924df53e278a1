/*
 * Builds the catalogue of installed fonts and reads a chosen font's bytes. fontconfig_font_files
 * lists the files; build_catalogue opens each one, finds its faces and takes the best name from
 * each face's "name" table. scan does this once per process and keeps the result, from which
 * find_font later picks an entry by id and read_font_file loads its path. Counts and lengths taken
 * from a font file are checked or capped before use. A file or face that cannot be read is
 * skipped, and the others still appear.
 */
#include "kz-exporter/ui/annotations/text_tool/system_fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>

#include "ov-core/utf8.hpp"
#include "ov-io/bounded_read.hpp"

namespace ov::exporter::system_fonts {
namespace {

// Font files store numbers high byte first: 0x01 0x02 reads as 258. The caller must make sure that
// at + 1 lies within the span.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is widened before the shift, since a byte of 0x80 or more moved by 24 would not fit
  // a signed int.
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// UTF-16 big-endian text (an odd last byte ignored); nothing when a surrogate is unpaired.
std::optional<std::string> decode_utf16be(std::span<const std::uint8_t> bytes) {
  std::string out;
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = be16(bytes, 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units) return std::nullopt;
      const char32_t low = be16(bytes, 2 * (i + 1));
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Joins a surrogate pair: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The
      // extra step of i then passes over the low half.
      core::utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      core::utf8::append(out, u);
    }
  }
  return out;
}

// Lower case for the sort: the cased letters of the Latin, Greek and Cyrillic blocks that font
// names use; every other character stays as it is.
char32_t lower_code_point(char32_t c) {
  // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
      c != 0x17F) {
    // In these two ranges the capital is the odd code point, as in 0x139 with its lower case
    // 0x13A.
    const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_upper ? (c % 2 == 1) : (c % 2 == 0)) return c + 1;
    return c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  // These Cyrillic capitals lie 80 below their small letters: 0x401 becomes 0x451.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 0;
    core::utf8::append(out, lower_code_point(core::utf8::decode(text, at, length)));
    at += length;
  }
  return out;
}

// A full name (id 4) beats a family name (id 1) in whatever language: the least is 100 against at
// most 45. Within one kind, Simplified Chinese comes before Traditional Chinese, then US English,
// and platform 3 breaks ties.
int score_of(std::uint16_t platform, std::uint16_t language, std::uint16_t name_id) {
  int score = name_id == 4 ? 100 : 0;
  if (language == 0x0804) {
    score += 40;
  } else if (language == 0x0404) {
    score += 35;
  } else if (language == 0x0409) {
    score += 30;
  }
  if (platform == 3) score += 5;
  return score;
}

// lstat looks at the entry itself, so a symbolic link is refused even when it leads to a regular
// file.
bool is_regular_file_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool is_font_file_name(std::string_view name) {
  if (name == "..") return false;
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 marks a hidden file without an extension, so ".ttf" is refused.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  std::string lower;
  for (char c : ext) lower.push_back(ascii_lower(c));
  return lower == "ttf" || lower == "ttc" || lower == "otf" || lower == "otc";
}

// Returns all the bytes asked for or nothing. pread leaves the descriptor's position alone, so
// calls may come in any order.
std::optional<std::vector<std::uint8_t>> read_file_range(int fd, std::uint64_t offset,
                                                         std::uint64_t length) {
  if (length > kMaxRangeRead) return std::nullopt;
  // Keeps offset + filled within off_t for every step of the loop, since length is already capped
  // at kMaxRangeRead.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max() - kMaxRangeRead)) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + filled, bytes.size() - filled,
                              static_cast<off_t>(offset + filled));
    // An interrupted read is tried again; a result of 0 means the file ended early, and the whole
    // range fails.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    filled += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::optional<std::vector<std::uint32_t>> read_face_offsets(int fd) {
  const auto header = read_file_range(fd, 0, 12);
  if (!header) return std::nullopt;
  // Only a collection starts with "ttcf"; any other file counts as a single face at offset 0.
  if (!std::equal(header->begin(), header->begin() + 4, "ttcf")) {
    return std::vector<std::uint32_t>{0};
  }
  // The cap bounds both the read and the vector, and faces beyond it are left out. The offsets
  // follow the 12-byte header at 4 bytes each, so 3 faces take 12 bytes more.
  const std::uint32_t faces = std::min(be32(*header, 8), kMaxFaces);
  const auto table = read_file_range(fd, 12, std::uint64_t{faces} * 4);
  if (!table) return std::nullopt;
  std::vector<std::uint32_t> offsets(faces);
  for (std::uint32_t i = 0; i < faces; ++i) offsets[i] = be32(*table, 4 * std::size_t{i});
  return offsets;
}

// Scores every usable name record and keeps the best. Gives nothing if the table is shorter than
// its 6-byte header or no record has readable text.
std::optional<std::string> best_name_in_table(std::span<const std::uint8_t> table) {
  if (table.size() < 6) return std::nullopt;
  const std::size_t count = be16(table, 2);
  const std::size_t storage = be16(table, 4);
  std::optional<std::string> best;
  int best_score = -1;
  for (std::size_t i = 0; i < count; ++i) {
    // Records are 12 bytes each after the header, so record 2 starts at 30. The count comes from
    // the file, and the next test ends the loop where the table is really over.
    const std::size_t record = 6 + 12 * i;
    if (record + 12 > table.size()) break;
    const std::uint16_t platform = be16(table, record);
    const std::uint16_t language = be16(table, record + 4);
    const std::uint16_t name_id = be16(table, record + 6);
    const std::size_t length = be16(table, record + 8);
    // Text offsets count from the storage area, not from the table's start. The sums of 16-bit
    // values cannot overflow size_t.
    const std::size_t start = storage + be16(table, record + 10);
    if (name_id != 1 && name_id != 4) continue;
    if (start + length > table.size()) continue;
    const auto bytes = table.subspan(start, length);
    std::optional<std::string> text;
    // Platforms 0 and 3 hold UTF-16. Platform 1 text is taken only if its bytes are valid UTF-8,
    // and other platforms leave text empty, so the record is skipped below.
    if (platform == 0 || platform == 3) {
      text = decode_utf16be(bytes);
    } else if (platform == 1) {
      std::string raw(bytes.begin(), bytes.end());
      if (core::utf8::is_valid(raw)) text = std::move(raw);
    }
    if (!text || core::utf8::trim_white_space(*text).empty()) continue;
    const int score = score_of(platform, language, name_id);
    // Strictly greater, so the first of several equal records wins.
    if (score > best_score) {
      best_score = score;
      best = std::move(text);
    }
  }
  return best;
}

// The number paired with each name is the face's position in face_offsets, not its byte offset.
// Faces without a usable name are left out, so the numbers may have gaps.
std::vector<std::pair<std::uint32_t, std::string>> read_font_family_names(
    int fd, std::span<const std::uint32_t> face_offsets) {
  std::vector<std::pair<std::uint32_t, std::string>> names;
  for (std::size_t face = 0; face < face_offsets.size(); ++face) {
    const std::uint64_t at = face_offsets[face];
    const auto header = read_file_range(fd, at, 12);
    if (!header) continue;
    const std::uint16_t tables = be16(*header, 4);
    if (tables > kMaxTables) continue;
    // The table directory follows the face's 12-byte header, with 16 bytes per table: the tag
    // first, the offset at 8 and the length at 12.
    const auto directory = read_file_range(fd, at + 12, std::uint64_t{tables} * 16);
    if (!directory) continue;
    for (std::size_t t = 0; t < tables; ++t) {
      const std::size_t record = 16 * t;
      if (!std::equal(directory->begin() + static_cast<std::ptrdiff_t>(record),
                      directory->begin() + static_cast<std::ptrdiff_t>(record + 4), "name")) {
        continue;
      }
      // The table's offset counts from the start of the file, even within a collection, so the
      // face's own offset is not added.
      const auto table =
          read_file_range(fd, be32(*directory, record + 8), be32(*directory, record + 12));
      if (!table) continue;
      if (auto name = best_name_in_table(*table)) {
        names.emplace_back(static_cast<std::uint32_t>(face), std::move(*name));
        break;
      }
    }
  }
  return names;
}

std::vector<SystemFont> build_catalogue(std::vector<FontFile> files) {
  std::stable_sort(files.begin(), files.end(), [](const FontFile& a, const FontFile& b) {
    const bool a_user = a.label == "user";
    const bool b_user = b.label == "user";
    // True when only b is a user file, which puts user files after the others.
    if (a_user != b_user) return b_user;
    return a.path < b.path;
  });
  std::vector<SystemFont> catalogue;
  for (const FontFile& file : files) {
    const std::string file_name = file.path.filename().native();
    if (!is_font_file_name(file_name) || !core::utf8::is_valid(file.path.native())) continue;
    if (!is_regular_file_no_follow(file.path)) continue;
    auto open = io::open_regular_file(file.path);
    if (!open) continue;
    const auto offsets = read_face_offsets(open->fd());
    if (!offsets) continue;
    // The folder-relative path, so that two nested files of one name keep distinct ids.
    std::string relative = file.path.lexically_relative(file.folder).generic_string();
    // A file outside its folder would give an empty or climbing path, so its bare name is used
    // instead.
    if (relative.empty() || relative.starts_with("..")) relative = file_name;
    for (auto& [face, name] : read_font_family_names(open->fd(), *offsets)) {
      // The id joins label, relative path and face, as in "sysfont:user:a/b.ttf:0". It starts with
      // the prefix that ensure_font looks for, so the two must change together.
      catalogue.push_back(
          SystemFont{"sysfont:" + file.label + ":" + relative + ":" + std::to_string(face),
                     std::move(name), file.path, face});
    }
  }
  // Lower-case names are worked out once per entry rather than at each comparison. The index leads
  // back to the entry.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(catalogue.size());
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    keys.emplace_back(lower_case(catalogue[i].name), i);
  }
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    // Equal names fall back to the id, which keeps the order stable between scans. The entries
    // must stay in place until the sort is done, because this reads them.
    return catalogue[a.second].id < catalogue[b.second].id;
  });
  std::vector<SystemFont> sorted;
  sorted.reserve(catalogue.size());
  // Each index occurs once in keys, so no entry is moved from twice.
  for (const auto& key : keys) sorted.push_back(std::move(catalogue[key.second]));
  return sorted;
}

std::vector<FontFile> fontconfig_font_files() {
  std::vector<FontFile> files;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return files;
  std::vector<std::filesystem::path> folders;
  if (FcStrList* dirs = FcConfigGetFontDirs(config)) {
    while (const FcChar8* dir = FcStrListNext(dirs)) {
      // Copies the string into a path, because the list that owns it is released below.
      folders.emplace_back(reinterpret_cast<const char*>(dir));
    }
    FcStrListDone(dirs);
  }
  const char* home_env = std::getenv("HOME");
  // With HOME unset or empty, the path stays empty and every file is labelled "system".
  const std::filesystem::path home = home_env != nullptr && *home_env != '\0'
                                         ? std::filesystem::path(home_env)
                                         : std::filesystem::path();
  // Compares the paths as text without touching the disk. The folder itself does not count as
  // being under itself.
  const auto under = [](const std::filesystem::path& path, const std::filesystem::path& folder) {
    const std::string rel = path.lexically_relative(folder).generic_string();
    return !rel.empty() && rel != "." && !rel.starts_with("..");
  };
  FcPattern* pattern = FcPatternCreate();
  // An empty pattern matches every font, and only the file property is asked for.
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* set = pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
  std::set<std::filesystem::path> seen;
  for (int i = 0; set != nullptr && i < set->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    // The string belongs to the font set, so it is copied before the set is destroyed below.
    const std::filesystem::path path(reinterpret_cast<const char*>(file));
    // A collection can be reported once per face; the set lets each path through once.
    if (!seen.insert(path).second) continue;
    // The outermost configured folder holding the file is its font folder (fontconfig also
    // reports the nested folders it scanned).
    std::filesystem::path folder = path.parent_path();
    for (const auto& candidate : folders) {
      // All the candidates that pass hold the same file, so the shorter path is the outer folder.
      // If none fits, the file's own parent folder stays.
      if (under(path, candidate) && candidate.native().size() < folder.native().size()) {
        folder = candidate;
      }
    }
    const bool user = !home.empty() && under(path, home);
    files.push_back(FontFile{path, folder, user ? "user" : "system"});
  }
  // Each object is released only if it was made, as any of the three may be null here. The
  // configuration goes last, after the objects obtained through it.
  if (set != nullptr) FcFontSetDestroy(set);
  if (objects != nullptr) FcObjectSetDestroy(objects);
  if (pattern != nullptr) FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return files;
}

const std::vector<SystemFont>& scan() {
  // Filled on the first call, and later calls return the same list. Fonts installed afterwards
  // appear only once the program is restarted.
  static const std::vector<SystemFont> catalogue = build_catalogue(fontconfig_font_files());
  return catalogue;
}

// The pointer leads into the caller's catalogue and is valid only as long as that storage is; an
// unknown id gives null.
const SystemFont* find_font(std::span<const SystemFont> catalogue, std::string_view id) {
  const auto it = std::find_if(catalogue.begin(), catalogue.end(),
                               [&](const SystemFont& font) { return font.id == id; });
  return it == catalogue.end() ? nullptr : &*it;
}

std::optional<std::vector<std::uint8_t>> read_font_file(const std::filesystem::path& path) {
  // Checked again here, because the file may have been replaced since the catalogue was built.
  if (!is_regular_file_no_follow(path)) return std::nullopt;
  auto bytes = io::read_bounded(path, kMaxFontFileBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace ov::exporter::system_fonts
