/*
 * Converts text strictly between UTF-8 and UTF-16: ill-formed input gives nullopt, not replacement
 * characters. Two decoders yield code points one at a time, two loops pass them to a callback, and
 * the public functions supply callbacks that either count or append. Measuring and converting in
 * one direction share a loop, so they accept the same input. ArgumentToUtf16 runs its own loop
 * instead, because it must carry on past bytes that do not decode.
 */
#include "gozwright/unicode.hpp"

#include <cstdint>

namespace ov::gozwright {
namespace {

// Decodes one code point at `pos`; returns the number of bytes used, or 0 for an invalid
// sequence. `cp` receives the code point.
std::size_t DecodeUtf8(std::string_view s, std::size_t pos, char32_t& cp) {
  // Goes through uint8_t because char may be signed, which would break the range comparisons
  // below. `pos` must be less than s.size().
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t length = 0;
  char32_t min = 0;
  // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms of values
  // below 0x80.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1Fu;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0Fu;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07u;
    min = 0x10000;
  } else {
    return 0;
  }
  // Cannot wrap, since `pos` is inside the string; a sequence cut off by the end is invalid.
  if (s.size() - pos < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t b = byte(pos + i);
    if ((b & 0xC0u) != 0x80u) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // Refuses what the lead byte alone cannot rule out: overlong forms (E0 80 80 is below 0x800),
  // values past the Unicode limit (F4 90 80 80) and encoded surrogates (ED A0 80).
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // Leaves 20 bits, ten for each surrogate: 0x1F600 becomes 0xF600, then D83D and DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes one code point of UTF-16 at `pos`; returns the units used, or 0 for an unpaired
// surrogate.
std::size_t DecodeUtf16(std::u16string_view s, std::size_t pos, char32_t& cp) {
  const char16_t u = s[pos];
  if (IsLowSurrogate(u)) return 0;
  if (!IsHighSurrogate(u)) {
    cp = u;
    return 1;
  }
  if (pos + 1 >= s.size() || !IsLowSurrogate(s[pos + 1])) return 0;
  // Reverses the split in AppendUtf16: D83D DE00 gives 0x3D << 10 | 0x200 = 0xF600, plus 0x10000 =
  // 0x1F600.
  cp = 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (s[pos + 1] - 0xDC00u));
  return 2;
}

// Used for both measuring and appending, so a measured length matches the bytes later written.
std::size_t Utf8Length(char32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

void AppendUtf8(std::string& out, char32_t cp) {
  const auto put = [&](char32_t v) {
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(v)));
  };
  switch (Utf8Length(cp)) {
    case 1:
      put(cp);
      break;
    case 2:
      put(0xC0 | (cp >> 6));
      put(0x80 | (cp & 0x3F));
      break;
    case 3:
      put(0xE0 | (cp >> 12));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
      break;
    default:
      put(0xF0 | (cp >> 18));
      put(0x80 | ((cp >> 12) & 0x3F));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
      break;
  }
}

// Calls `sink` with every code point of `utf8`; false at the first invalid sequence.
template <typename Sink>
bool ForEachUtf8(std::string_view utf8, Sink&& sink) {
  for (std::size_t pos = 0; pos < utf8.size();) {
    char32_t cp = 0;
    const std::size_t used = DecodeUtf8(utf8, pos, cp);
    // The sink has already received the valid prefix by now, so callers must drop what they
    // gathered.
    if (used == 0) return false;
    sink(cp);
    pos += used;
  }
  return true;
}

// Calls `sink` with every code point of `utf16`; false at the first unpaired surrogate.
template <typename Sink>
bool ForEachUtf16(std::u16string_view utf16, Sink&& sink) {
  for (std::size_t pos = 0; pos < utf16.size();) {
    char32_t cp = 0;
    const std::size_t used = DecodeUtf16(utf16, pos, cp);
    if (used == 0) return false;
    sink(cp);
    pos += used;
  }
  return true;
}

}  // namespace

std::optional<std::size_t> MeasureUtf16(std::string_view utf8) {
  std::size_t units = 0;
  if (!ForEachUtf8(utf8, [&](char32_t cp) { units += cp < 0x10000 ? 1 : 2; })) return std::nullopt;
  return units;
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for the whole result: no code point takes more UTF-16 units than UTF-8 bytes.
  out.reserve(utf8.size());
  if (!ForEachUtf8(utf8, [&](char32_t cp) { AppendUtf16(out, cp); })) return std::nullopt;
  return out;
}

std::optional<std::size_t> MeasureUtf8(std::u16string_view utf16) {
  std::size_t bytes = 0;
  if (!ForEachUtf16(utf16, [&](char32_t cp) { bytes += Utf8Length(cp); })) return std::nullopt;
  return bytes;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  // Only a lower bound, since one unit can need up to three bytes; the string may still grow.
  out.reserve(utf16.size());
  if (!ForEachUtf16(utf16, [&](char32_t cp) { AppendUtf8(out, cp); })) return std::nullopt;
  return out;
}

std::u16string ArgumentToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    char32_t cp = 0;
    const std::size_t used = DecodeUtf8(bytes, pos, cp);
    if (used == 0) {
      // ASCII always decodes, so the byte is at least 0x80 and the unit falls in DC80..DCFF: 0xFF
      // becomes DCFF. AppendUtf16 emits surrogates only in pairs, so this unit stays unpaired and
      // Utf16ToUtf8 later rejects the text.
      out.push_back(static_cast<char16_t>(0xDC00 + static_cast<std::uint8_t>(bytes[pos])));
      // Moves on by one byte only, so a valid character right after a broken lead byte is still
      // decoded.
      ++pos;
      continue;
    }
    AppendUtf16(out, cp);
    pos += used;
  }
  return out;
}

}  // namespace ov::gozwright
