/*
 * Builds the errors of JSON reading and their wording. The factories leave the position empty, so
 * that code which knows the place in the text can fill it in, and to_string adds line and column
 * only when it is present. The unknown and duplicate messages pass the offending name through
 * lossy_utf8, so malformed bytes in it do not reach the message.
 */
#include "ov-doc/json/read_error.hpp"

#include <fmt/format.h>

namespace ov::doc::json {

std::string ReadError::to_string() const {
  if (!position) return message;
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

ReadError invalid_type(std::string_view found, std::string_view expected) {
  return {ReadErrorKind::invalid_type,
          fmt::format("invalid type: {}, expected {}", found, expected), std::nullopt};
}

ReadError invalid_value(std::string_view found, std::string_view expected) {
  return {ReadErrorKind::invalid_value,
          fmt::format("invalid value: {}, expected {}", found, expected), std::nullopt};
}

ReadError invalid_length(std::size_t length, std::string_view expected) {
  return {ReadErrorKind::invalid_length,
          fmt::format("invalid length {}, expected {}", length, expected), std::nullopt};
}

std::string element_count(std::size_t n) {
  return n == 1 ? std::string("1 element") : fmt::format("{} elements", n);
}

// With length 5 and taken 3 the text is "invalid length 5, expected 3 elements in sequence".
ReadError surplus_elements(std::size_t length, std::size_t taken) {
  return invalid_length(length, fmt::format("{} in sequence", element_count(taken)));
}

// One name stands alone, two are joined by "or", and three or more become "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

ReadError unknown_field(std::string_view name, std::span<const std::string_view> names) {
  // An empty list needs its own wording, as expected_names would return a bare "one of ".
  if (names.empty())
    return {ReadErrorKind::unknown_field,
            fmt::format("unknown field `{}`, there are no fields", lossy_utf8(name)), std::nullopt};
  return {ReadErrorKind::unknown_field,
          fmt::format("unknown field `{}`, expected {}", lossy_utf8(name), expected_names(names)),
          std::nullopt};
}

ReadError duplicate_field(std::string_view name) {
  return {ReadErrorKind::duplicate_field, fmt::format("duplicate field `{}`", lossy_utf8(name)),
          std::nullopt};
}

ReadError missing_field(std::string_view name) {
  return {ReadErrorKind::missing_field, fmt::format("missing field `{}`", name), std::nullopt};
}

ReadError unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return {ReadErrorKind::unknown_variant,
          fmt::format("unknown variant `{}`, expected {}", lossy_utf8(name), expected_names(names)),
          std::nullopt};
}

ReadError syntax_error(std::string_view words) {
  return {ReadErrorKind::syntax, std::string(words), std::nullopt};
}

// Copies well-formed sequences whole and puts U+FFFD for each byte that starts none, so the result
// can grow to three times the input length.
std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    // 0xC0 and 0xC1 could only start overlong forms, so they, like stray continuation bytes, keep
    // len at 0 and fail below.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      cp = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      cp = b0 & 0x07u;
    }
    // The length test must come before the loop, since it stops a truncated sequence from reading
    // past the end.
    bool ok = len != 0 && i + len <= bytes.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0u) != 0x80u) ok = false;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (ok) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append(replacement);
      // Only one byte is skipped, so a valid character right after a broken lead byte survives;
      // the surrogate ED A0 80 gives three replacements.
      ++i;
    }
  }
  return out;
}

}  // namespace ov::doc::json
