/*
 * Turns bytes of unknown quality into printable UTF-8: text is decoded one sequence at a time,
 * control characters, quotes and backslashes become escapes, and a byte that starts no valid
 * sequence is shown in hex. Other characters pass through unchanged, so Chinese text, for example,
 * stays readable.
 */
#include "kz-exporter/quoted_text.hpp"

#include <cstdint>

#include <fmt/core.h>

namespace ov::exporter {
namespace {

// The length of the valid UTF-8 sequence at `i`, or 0 when the byte there starts none.
std::size_t sequence_length(std::string_view s, std::size_t i, std::uint32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    code = b0;
    return 1;
  }
  std::size_t n = 0;
  // The smallest code that needs n bytes. It rejects overlong forms: C0 80 decodes to 0, which is
  // below 0x80, so the result is 0.
  std::uint32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, code = b0 & 0x1Fu, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, code = b0 & 0x0Fu, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, code = b0 & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // E4 B8 AD gives 0x4, then 0x138, then 0x4E2D.
    code = (code << 6) | (byte(i + k) & 0x3Fu);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

bool is_control(std::uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

}  // namespace

std::string escaped_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    const std::size_t n = sequence_length(text, i, code);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<std::uint8_t>(text[i]));
      // Only the one bad byte is consumed, so a valid character right behind it is still decoded.
      ++i;
      continue;
    }
    switch (code) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (is_control(code)) {
          out += fmt::format("\\u{{{:x}}}", code);
        } else {
          out.append(text.substr(i, n));
        }
    }
    i += n;
  }
  return out;
}

std::string quoted_text(std::string_view text) {
  std::string out(1, '"');
  out += escaped_text(text);
  out += '"';
  return out;
}

}  // namespace ov::exporter
