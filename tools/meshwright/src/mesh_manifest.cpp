/*
 * Turns the text manifest into a list of mesh parts, one per line, with tab-separated fields whose
 * number selects the form of the line. The file is read whole, then each line is cut out, split,
 * and its fields checked and converted; the first bad one throws, so a caller gets a complete list
 * or none. Paths are made absolute against the manifest's folder, and same_path later compares
 * them by element.
 */
#include "meshwright/mesh_manifest.hpp"

#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "ov-core/utf8.hpp"
#include "ov-io/bounded_read.hpp"

namespace ov::meshwright {

namespace {

// The manifest is read whole; 100,000 lines of long paths stay far below this.
constexpr std::uint64_t k_manifest_byte_limit = 1ull << 30;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Empty fields are kept, so a trailing tab yields one more, empty field and changes the count the
// caller checks.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const auto tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

std::filesystem::path manifest_path(std::string_view field, const std::filesystem::path& folder) {
  manifest_path_to_wide(field);  // the checks; the path keeps its UTF-8 bytes
  std::filesystem::path p(
      std::u8string(reinterpret_cast<const char8_t*>(field.data()), field.size()));
  if (!p.is_absolute()) p = folder / p;
  return full_path(p);
}

}  // namespace

// Throws on an empty field, a NUL or invalid UTF-8, which is why manifest_path calls it and drops
// the result.
std::u16string manifest_path_to_wide(std::string_view field) {
  if (field.empty() || field.find('\0') != std::string_view::npos)
    fail("Empty or NUL-containing UTF-8 path");
  if (!core::utf8::is_valid(field)) fail("Invalid UTF-8 manifest path");
  std::u16string out;
  out.reserve(field.size());
  for (std::size_t at = 0; at < field.size();) {
    std::size_t length = 0;
    char32_t cp = core::utf8::decode(field, at, length);
    at += length;
    // Code points beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, giving 0xD83D and
    // 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Accepts decimal digits only, so signs and spaces fail; leading zeros are allowed.
std::uint64_t parse_manifest_number(std::string_view field, std::uint64_t max,
                                    const char* message) {
  if (field.empty()) fail(message);
  std::uint64_t value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') fail(message);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. At
    // 1844674407370955161 a next digit of 5 still fits and 6 fails.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fail(message);
    value = value * 10 + digit;
  }
  if (value > max) fail(message);
  return value;
}

// Works on the text of the path apart from the current directory, so symbolic links are not
// resolved. An empty path stays empty and does not turn into the current directory.
std::filesystem::path full_path(const std::filesystem::path& path) {
  if (path.empty()) return path;
  return std::filesystem::absolute(path).lexically_normal();
}

// Compares spelling, case included, and does not ask the file system. A trailing separator makes
// no difference: /a/b/ equals /a/b.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.root_name() != b.root_name() || a.has_root_directory() != b.has_root_directory())
    return false;
  // Runs of separators count as one: empty elements are skipped.
  const auto elements = [](const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& e : p.relative_path())
      if (!e.empty()) out.push_back(e.native());
    return out;
  };
  return elements(a) == elements(b);
}

std::vector<MeshManifestPart> read_mesh_manifest(const std::filesystem::path& manifest) {
  auto bytes = io::read_bounded(manifest, k_manifest_byte_limit);
  if (!bytes) fail("Cannot open mesh manifest");
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const auto folder = manifest.parent_path();
  std::vector<MeshManifestPart> parts;
  std::unordered_set<std::uint64_t> used;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto lf = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    // A final line feed ends the last line and does not start an empty one; a last line without
    // one is read as well.
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    // Each accepted line adds a part, so an empty list means this is the first line, the only
    // place where a byte order mark is dropped.
    if (parts.empty() && line.size() >= 3 && line.starts_with("\xEF\xBB\xBF"))
      line.remove_prefix(3);
    if (line.empty()) fail("Invalid mesh manifest line");
    // One carriage return is removed for CRLF files; any other in the line is refused below.
    if (line.back() == '\r') line.remove_suffix(1);
    // The explicit length of 2 keeps the NUL in the search set, where a plain literal would end at
    // it.
    if (line.empty() || line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos)
      fail("Invalid mesh manifest line");
    const auto fields = split_tabs(line);
    const std::size_t count = fields.size();
    // Lines of one to six fields or of eight are accepted. Seven would be a sidecar path without
    // its appearance id.
    if (count == 7 || count > 8) fail(k_manifest_field_message);

    MeshManifestPart part;
    // Without an index field the part takes its position in the list, counted from 0. That can
    // clash with an explicit index: after a first line with index 1, a second line without one is
    // refused as a duplicate.
    std::uint64_t index = parts.size();
    if (count >= 2)
      index = parse_manifest_number(fields[1], 2'147'483'647, "Final object index out of range");
    if (!used.insert(index).second) fail("Duplicate final object index");
    part.final_object_index = static_cast<std::int32_t>(index);
    part.path = manifest_path(fields[0], folder);
    if (count >= 4) {
      part.has_range = true;
      part.offset_bytes = parse_manifest_number(
          fields[2], std::numeric_limits<std::uint64_t>::max(), "Invalid STL range offset");
      part.triangle_count = static_cast<std::uint32_t>(parse_manifest_number(
          fields[3], k_max_part_triangles, "Invalid STL range triangle count"));
      if (part.triangle_count == 0) fail("STL range triangle count must be positive");
    }
    if (count >= 6) {
      if (fields[5] != "f64") fail("Unknown mesh encoding");
      part.precise_f64 = true;
    }
    if (count == 8) {
      part.sidecar_path = manifest_path(fields[6], folder);
      part.face_appearance_id = parse_manifest_number(fields[7], 9'223'372'036'854'775'807ull,
                                                      "Invalid face appearance ID");
    }
    // The normal policy is the third field in a three-field line and the fifth in longer ones,
    // because fields three and four then hold the range. With one, two or four fields the part
    // keeps its default.
    if (count == 3 || count >= 5) {
      const auto policy = count == 3 ? fields[2] : fields[4];
      if (policy != "flat" && policy != "smooth") fail("Mesh normal policy must be flat or smooth");
      part.flat = policy == "flat";
    }
    parts.push_back(std::move(part));
    if (parts.size() > k_max_manifest_parts) fail("Too many mesh parts");
  }
  if (parts.empty()) fail("Empty or unreadable mesh manifest");
  return parts;
}

}  // namespace ov::meshwright
