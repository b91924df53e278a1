/*
 * Turns a JcdError into text in two forms: a sentence for display and a diagnostic form that names
 * the variant and its fields. Both visit the stored variant with one lambda per alternative and
 * share no state. Texts inside the diagnostic form pass through quoted, so that control bytes and
 * quotes stay visible.
 */
#include "orvacad-jcd/error.hpp"

#include <fmt/format.h>

namespace ov::jcd {
namespace {

// Merges the lambdas' call operators into one visitor, and std::visit picks by alternative type.
// An alternative added to JcdError::Value without a lambda in both visitors does not compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets Overload{...} deduce its bases from the lambdas passed.
template <class... F>
Overload(F...) -> Overload<F...>;

// The quoted form of a text in diagnostics: escapes quotes, backslashes and control bytes.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the control byte test
    // below; the cast prevents that.
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else {
      // Bytes from 0x80 up are copied as they are, which keeps UTF-8 sequences whole.
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace

std::string JcdError::message() const {
  return std::visit(
      Overload{
          [](const Io& e) { return "I/O error: " + e.error.message(); },
          [](const TooShort& e) {
            // 17 is the 16-byte signature plus one byte after it.
            return fmt::format("JCD preamble requires {} bytes, found {}", 17, e.actual);
          },
          [](const InvalidSignature&) { return std::string("invalid JCD signature"); },
          [](const UnsupportedTerminator& e) {
            return fmt::format("unsupported JCD preamble terminator 0x{:02x}", e.byte);
          },
          [](const Truncated& e) {
            return fmt::format("JCD truncated at offset {}: need {}, remaining {}", e.pos, e.need,
                               e.remaining);
          },
          [](const UnknownType& e) { return fmt::format("unknown JCD type id {}", e.id); },
          [](const InvalidMarker& e) {
            return fmt::format("invalid JCD marker 0x{:02x} at offset {}", e.marker, e.pos);
          },
          [](const InvalidCount& e) {
            // The label may carry its own reason, as in "invalid JCD point array exceeds file
            // count 5".
            return fmt::format("invalid JCD {} count {}", e.label, e.count);
          },
          [](const Trailing& e) {
            return fmt::format("{} trailing bytes after JCD terminator", e.count);
          },
          [](const TooDeep&) { return std::string("JCD Type32 nesting exceeds 1024"); },
      },
      value);
}

std::string JcdError::debug() const {
  return std::visit(
      Overload{
          [](const Io& e) { return "Io(" + quoted(e.error.message()) + ")"; },
          [](const TooShort& e) { return fmt::format("TooShort {{ actual: {} }}", e.actual); },
          [](const InvalidSignature&) { return std::string("InvalidSignature"); },
          [](const UnsupportedTerminator& e) {
            // The byte is printed in decimal here, while message() uses hex.
            return fmt::format("UnsupportedTerminator({})", e.byte);
          },
          [](const Truncated& e) {
            return fmt::format("Truncated {{ pos: {}, need: {}, remaining: {} }}", e.pos, e.need,
                               e.remaining);
          },
          [](const UnknownType& e) { return fmt::format("UnknownType({})", e.id); },
          [](const InvalidMarker& e) {
            // Marker 0x41 appears as 65 in this form.
            return fmt::format("InvalidMarker {{ marker: {}, pos: {} }}", e.marker, e.pos);
          },
          [](const InvalidCount& e) {
            // The label is quoted, as in InvalidCount { label: "point array", count: -1 }.
            return fmt::format("InvalidCount {{ label: {}, count: {} }}", quoted(e.label), e.count);
          },
          [](const Trailing& e) { return fmt::format("Trailing {{ count: {} }}", e.count); },
          [](const TooDeep&) { return std::string("TooDeep"); },
      },
      value);
}

}  // namespace ov::jcd
