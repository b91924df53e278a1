/*
 * Turns text fields into checked values: decimal numbers, colours, object names and manifest
 * strings. Every rejected input goes through Fail, and the code after each check relies on Fail
 * not returning. The colour parser builds on the number parser, while the two string functions
 * measure first and then convert with the functions from unicode.cpp.
 */
#include "gozwright/value_parsers.hpp"

#include <limits>

#include "gozwright/errors.hpp"
#include "gozwright/unicode.hpp"

namespace ov::gozwright {
namespace {

constexpr std::string_view k_color_message = "Color must contain 3 or 4 integer channels in 0..255";

}  // namespace

std::uint64_t ParseDecimalU64(std::u16string_view text, std::uint64_t maximum,
                              std::string_view message) {
  if (text.empty()) Fail(message);
  std::uint64_t value = 0;
  constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') Fail(message);
    const auto digit = static_cast<std::uint64_t>(c - u'0');
    // Tests before multiplying, so the next line cannot wrap. With the 64-bit maximum ending in
    // ...1615, a value of 1844674407370955161 may still take the digit 5 but not 6.
    if (value > (k_max - digit) / 10) Fail(message);
    value = value * 10 + digit;
  }
  // The caller's limit is checked once at the end; leading zeros are therefore accepted and do not
  // count against it.
  if (value > maximum) Fail(message);
  return value;
}

std::uint32_t ParseDecimalU32(std::u16string_view text, std::uint32_t maximum,
                              std::string_view message) {
  // The cast loses nothing, because the result is at most `maximum`, itself a 32-bit value.
  return static_cast<std::uint32_t>(ParseDecimalU64(text, maximum, message));
}

void ParseGozColor(std::u16string_view text, GozPart& part) {
  if (text.empty() || text.back() == u',') Fail(k_color_message);
  std::uint32_t channels[4] = {};
  std::size_t fields = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(u',', start);
    const std::size_t end = comma == std::u16string_view::npos ? text.size() : comma;
    // Must come before the store below: a fifth field would otherwise be written past the end of
    // `channels`.
    if (fields == 4) Fail(k_color_message);
    // An empty field, as in "1,,3", is refused by the number parser.
    channels[fields++] = ParseDecimalU32(text.substr(start, end - start), 255, k_color_message);
    if (comma == std::u16string_view::npos) break;
    start = comma + 1;
  }
  if (fields != 3 && fields != 4) Fail(k_color_message);
  // Packs red, green and blue into 0xRRGGBB: "10,20,30" gives 0x0A141E. `part` is first touched
  // here, after all fields have passed.
  part.color = channels[0] * 65536 + channels[1] * 256 + channels[2];
  part.has_color = true;
  // With three channels the part keeps the alpha it already had.
  if (fields == 4) part.alpha = channels[3];
}

std::string GozObjectNameToUtf8(std::u16string_view name) {
  if (name.empty()) Fail("Object name must not be empty");
  const std::optional<std::size_t> length = MeasureUtf8(name);
  // The limit counts UTF-8 bytes, not UTF-16 units, and is applied before the converted string is
  // built. An unpaired surrogate leaves `length` empty and fails here too.
  if (!length || *length > k_max_name_bytes) Fail("Invalid or oversized object name");
  std::optional<std::string> utf8 = Utf16ToUtf8(name);
  if (!utf8 || utf8->size() != *length) Fail("Object name UTF-8 conversion failed");
  // Moves the string out of the optional; returning *utf8 by itself would copy it.
  return std::move(*utf8);
}

std::u16string GozManifestToWide(std::string_view utf8) {
  if (utf8.empty()) Fail("Empty UTF-8 value in parts manifest");
  const std::optional<std::size_t> length = MeasureUtf16(utf8);
  if (!length) Fail("Invalid UTF-8 in parts manifest");
  std::optional<std::u16string> wide = Utf8ToUtf16(utf8);
  if (!wide || wide->size() != *length) Fail("Parts manifest UTF-8 conversion failed");
  return std::move(*wide);
}

}  // namespace ov::gozwright
