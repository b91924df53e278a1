/*
 * Derives output names from a model path and a task index, and later finds which of those outputs
 * exist in a run folder. The stem is cleaned, shortened and numbered first; the format code then
 * decides which suffixes are added to it. Writing and looking up must use the same stem, since
 * output_file_names builds exact names and does not search the folder.
 */
#include "ov-export/job/output_names.hpp"

#include <fmt/core.h>

#include "ov-core/utf8.hpp"

namespace ov::exporter {
namespace {

bool is_control(std::uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

bool unsafe_in_name(char32_t code) {
  switch (code) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return is_control(code);
  }
}

// Cuts at the last dot, so a.b.stl gives a.b. A leading dot does not start an extension, which
// keeps a name such as .config whole, and without the first check the name .. would be cut to a
// single dot.
std::string file_stem(const std::string& name) {
  if (name == "..") return name;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

std::string sanitize_output_stem(const std::filesystem::path& model) {
  const std::string raw_name = model.filename().string();
  if (raw_name.empty()) return "model";
  const std::string raw_stem = file_stem(raw_name);
  const std::string text =
      core::utf8::lossy({reinterpret_cast<const std::uint8_t*>(raw_stem.data()), raw_stem.size()});
  std::string kept;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size() && characters < kStemCharacterLimit;) {
    std::size_t n = 0;
    const char32_t code = core::utf8::decode(text, i, n);
    const std::string_view c(text.data() + i, n);
    const bool unsafe = unsafe_in_name(code);
    // Stops before a character that would pass the byte limit, so a multi-byte character is never
    // split. A replaced character counts as one byte, the size of its underscore.
    if (kept.size() + (unsafe ? 1 : n) > kStemByteLimit) break;
    if (unsafe) {
      kept += '_';
    } else {
      kept.append(c);
    }
    i += n;
    ++characters;
  }
  // Trimming comes after shortening because the cut may itself leave a dot or space at the end. A
  // name made up of nothing else falls back to model.
  const std::size_t first = kept.find_first_not_of(". ");
  if (first == std::string::npos) return "model";
  const std::size_t last = kept.find_last_not_of(". ");
  return kept.substr(first, last - first + 1);
}

// The number is one-based and padded to at least four digits: index 0 gives 0001, index 9999 gives
// 10000. It keeps stems apart when two models share a name.
std::string output_stem(std::size_t index, const std::filesystem::path& model) {
  return fmt::format("{:04}-{}", index + 1, sanitize_output_stem(model));
}

// An unknown format code yields an empty list, so a lookup for it finds nothing. Format 2 has two
// candidates, and format 3 adds a suffix without an extension.
std::vector<std::string> output_candidate_names(std::uint64_t format, const std::string& stem) {
  switch (format) {
    case 0:
      return {stem + ".stl"};
    case 1:
      return {stem + ".bmp"};
    case 2:
      return {stem + ".3dm", stem + ".3dm.json"};
    case 3:
      return {stem + "-GoZ"};
    case 4:
      return {stem + ".pdf"};
    case 5:
      return {stem + ".jpg"};
    default:
      return {};
  }
}

std::vector<std::filesystem::path> output_file_names(std::uint64_t format,
                                                     const std::filesystem::path& run_folder,
                                                     const std::string& stem) {
  // Only regular files count as the images; metadata follows links, so a link never reads as
  // one here.
  const bool regular_only = format == 1 || format == 5;
  std::vector<std::filesystem::path> found;
  for (const auto& name : output_candidate_names(format, stem)) {
    const auto path = run_folder / name;
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // Missing entries and those whose status cannot be read are skipped without an error. Formats
    // other than 1 and 5 accept whatever exists under the name, a directory included.
    if (error || !std::filesystem::exists(status)) continue;
    if (regular_only && !std::filesystem::is_regular_file(status)) continue;
    found.push_back(path);
  }
  return found;
}

}  // namespace ov::exporter
