/*
 * Turns a model path into a numbered output name that is usable as a file name, and finds which
 * outputs of that name exist on disk. The stem is cut from the file name, made valid UTF-8,
 * cleaned character by character within a character and a byte limit, and trimmed last.
 * `output_file_names` expects the finished stem, as `output_stem` returns it, and adds only the
 * endings of the format.
 */
#include "kz-exporter/output_names.hpp"

#include <fmt/core.h>

#include "ov-core/utf8.hpp"

namespace ov::exporter {
namespace {

// The byte length of the UTF-8 character that starts with `lead` (the text is valid UTF-8).
std::size_t char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

// Covers the control codes below the space, DEL, and the second control block up to U+009F, which
// takes two bytes in UTF-8.
bool is_control(std::uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// Joins the payload bits of one whole character: E4 B8 AD gives 0x4000 | 0xE00 | 0x2D = U+4E2D.
std::uint32_t code_point(std::string_view c) {
  const auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(c[i]));
  };
  switch (c.size()) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    case 3:
      return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    default:
      return ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) |
             (b(3) & 0x3Fu);
  }
}

bool unsafe_in_name(std::uint32_t code) {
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

// Only the last ending goes ("a.b.stl" gives "a.b"), and a name whose only dot leads it stays
// whole.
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
  // The loop below relies on valid UTF-8: it trusts each lead byte for the length of its
  // character.
  const std::string text =
      core::utf8::lossy({reinterpret_cast<const std::uint8_t*>(raw_stem.data()), raw_stem.size()});
  std::string kept;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size() && characters < kStemCharacterLimit;) {
    const std::size_t n = char_length(static_cast<unsigned char>(text[i]));
    const std::string_view c(text.data() + i, n);
    const bool unsafe = unsafe_in_name(code_point(c));
    // Stops before the first character that would pass the byte limit, so none is split. An unsafe
    // character counts as the single byte of its underscore, whatever its own length.
    if (kept.size() + (unsafe ? 1 : n) > kStemByteLimit) break;
    if (unsafe) {
      kept += '_';
    } else {
      kept.append(c);
    }
    i += n;
    ++characters;
  }
  const std::size_t first = kept.find_first_not_of(". ");
  if (first == std::string::npos) return "model";
  const std::size_t last = kept.find_last_not_of(". ");
  return kept.substr(first, last - first + 1);
}

std::string output_stem(std::size_t index, const std::filesystem::path& model) {
  // The index counts from zero and the number from one, with at least four digits: 0 gives
  // "0001-", 9999 gives "10000-".
  return fmt::format("{:04}-{}", index + 1, sanitize_output_stem(model));
}

std::vector<std::filesystem::path> output_file_names(std::uint64_t format,
                                                     const std::filesystem::path& run_folder,
                                                     const std::string& stem) {
  std::vector<std::string> names;
  bool regular_only = false;
  switch (format) {
    case 0:
      names = {stem + ".stl"};
      break;
    case 1:
      names = {stem + ".bmp"}, regular_only = true;
      break;
    case 2:
      names = {stem + ".3dm", stem + ".3dm.json"};
      break;
    case 3:
      names = {stem + "-GoZ"};
      break;
    case 4:
      names = {stem + ".pdf"};
      break;
    case 5:
      names = {stem + ".jpg"}, regular_only = true;
      break;
    default:
      return {};
  }
  std::vector<std::filesystem::path> found;
  for (const auto& name : names) {
    const auto path = run_folder / name;
    // The error code overload keeps a missing or unreadable path from throwing; such a path is
    // just skipped.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) continue;
    // Metadata follows links, so a link never reads as one here: a regular file is the test.
    if (regular_only && !std::filesystem::is_regular_file(status)) continue;
    found.push_back(path);
  }
  return found;
}

}  // namespace ov::exporter
