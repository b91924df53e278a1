/*
 * Checks, repairs, decodes, encodes and trims UTF-8 text. valid_length is the one place that
 * decides validity, and lossy and valid_prefix both walk the bytes with it, one sequence at a
 * time. decode_at does no such checking, so decode and trim_white_space rely on text that is
 * already valid. append is the reverse of decoding.
 */
#include "ov-core/utf8.hpp"

namespace ov::core::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `at`, or 0 with `invalid` set to the length of the
// maximal invalid subpart to replace.
std::size_t valid_length(std::span<const std::uint8_t> b, std::size_t at, std::size_t& invalid) {
  const std::uint8_t lead = b[at];
  invalid = 1;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  // The range for the second byte only; some lead bytes narrow it below, while later bytes may be
  // anything from 0x80 to 0xBF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // A lower second byte would be an overlong form of a value below U+0800.
    if (lead == 0xE0) lo = 0xA0;
    // A higher second byte would encode a surrogate, U+D800 to U+DFFF.
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    // The first limit excludes overlong forms of values below U+10000, the next one values above
    // U+10FFFF.
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (at + k >= b.size()) {
      invalid = k;
      return 0;
    }
    const std::uint8_t c = b[at + k];
    const std::uint8_t low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
    if (c < low || c > high) {
      // The bytes before the bad one form the invalid part, and the bad one is examined afresh. In
      // E2 82 41, k is 2: two bytes become one replacement and the 41 stays "A".
      invalid = k;
      return 0;
    }
  }
  return need + 1;
}

// Joins the lead byte's payload with six bits per following byte: E2 82 AC gives 0x2, 0x02, 0x2C
// and so U+20AC, length 3. `at` must be the start of a sequence inside the text.
char32_t decode_at(std::string_view s, std::size_t at, std::size_t& length) {
  const auto lead = static_cast<std::uint8_t>(s[at]);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t value = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < length && at + k < s.size(); ++k) {
    value = (value << 6) | (static_cast<std::uint8_t>(s[at + k]) & 0x3F);
  }
  return value;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Enough for valid input; a replaced byte can grow to three, and then the string reallocates.
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t invalid = 0;
    const std::size_t n = valid_length(bytes, at, invalid);
    if (n == 0) {
      out.append(kReplacement);
      at += invalid;
      continue;
    }
    out.append(reinterpret_cast<const char*>(bytes.data() + at), n);
    at += n;
  }
  return out;
}

std::size_t valid_prefix(std::string_view text) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t invalid = 0;
    const std::size_t n = valid_length(bytes, at, invalid);
    if (n == 0) return at;
    at += n;
  }
  return at;
}

bool is_valid(std::string_view text) { return valid_prefix(text) == text.size(); }

char32_t decode(std::string_view text, std::size_t at, std::size_t& length) {
  return decode_at(text, at, length);
}

// Returns a view into the caller's storage, empty when the text is nothing but white space.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes (10xxxxxx) to the start of the last character, which can
    // then be decoded forwards.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, start, length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Picks the shortest form for the value: U+00E9 takes the two-byte branch and becomes C3 A9.
void append(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace ov::core::utf8
