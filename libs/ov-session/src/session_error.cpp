/*
 * Turns session errors into text in two forms: a message for display and a debug form that names
 * the kind of error and escapes its strings. Both visit the same variant, so a new kind needs a
 * branch in each visitor. The debug form is put together from helpers for quoted text, records
 * with named fields and tuples with one value; records and tuples have a compact and an indented
 * layout.
 */
#include "ov-session/session_error.hpp"

#include <string_view>
#include <utility>
#include <vector>

namespace ov::session {
namespace {

// Inherits the call operator of each lambda, so std::visit picks the branch by the type of the
// held alternative. With no catch-all branch in the visitors here, an alternative left out fails
// to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A text in its debug form: quoted, with quotes, backslashes and control characters escaped.
std::string debug_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
    // character below 0x20; the unsigned copy prevents that.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f)
          out += fmt::format("\\u{{{:x}}}", byte);
        else
          out += c;
    }
  }
  out += '"';
  return out;
}

std::string_view kind_name(io::IoErrorKind kind) {
  switch (kind) {
    case io::IoErrorKind::NotFound:
      return "NotFound";
    case io::IoErrorKind::PermissionDenied:
      return "PermissionDenied";
    case io::IoErrorKind::InvalidData:
      return "InvalidData";
    case io::IoErrorKind::InvalidInput:
      return "InvalidInput";
    case io::IoErrorKind::Unsupported:
      return "Unsupported";
    case io::IoErrorKind::OutOfMemory:
      return "OutOfMemory";
    case io::IoErrorKind::WouldBlock:
      return "WouldBlock";
    case io::IoErrorKind::Other:
      return "Other";
  }
  // Reached only by a value outside the enumerators. Having no default label in the switch lets
  // compilers warn about a kind that is not handled.
  return "Other";
}

using Field = std::pair<std::string_view, std::string>;

// `name { a: 1, b: 2 }`, or one field per line when pretty.
std::string record(std::string_view name, const std::vector<Field>& fields, bool pretty) {
  std::string out(name);
  if (pretty) {
    out += " {\n";
    // The indented form puts a comma after the last field too, while the compact form only
    // separates fields.
    for (const auto& [key, value] : fields) out += fmt::format("    {}: {},\n", key, value);
    return out + "}";
  }
  out += " { ";
  for (std::size_t i = 0; i < fields.size(); ++i)
    out += fmt::format("{}{}: {}", i == 0 ? "" : ", ", fields[i].first, fields[i].second);
  return out + " }";
}

// `name(value)`, or the value on its own line when pretty.
std::string tuple(std::string_view name, std::string_view value, bool pretty) {
  if (pretty) return fmt::format("{}(\n    {},\n)", name, value);
  return fmt::format("{}({})", name, value);
}

}  // namespace

std::string quoted_debug_text(std::string_view text) { return debug_text(text); }

// Appends to the buffer and keeps what the caller already wrote there.
void SessionError::message(fmt::memory_buffer& out) const {
  auto sink = std::back_inserter(out);
  std::visit(
      Overloaded{
          [&](const Io& e) { fmt::format_to(sink, "I/O: {}", e.error.text()); },
          [&](const Decode& e) { fmt::format_to(sink, "decode: {}", e.text); },
          [&](const RevisionMismatch& e) {
            fmt::format_to(sink, "revision mismatch: expected {}, actual {}", e.expected, e.actual);
          },
          [&](const NoDocument&) { fmt::format_to(sink, "no document open"); },
          [&](const Command& e) { fmt::format_to(sink, "command: {}", e.text); },
          [&](const ExternalModification& e) {
            fmt::format_to(sink, "file changed outside OrvaCad; use Save As or reopen it: {}",
                           e.path.string());
          },
          [&](const IdempotencyConflict& e) {
            fmt::format_to(sink, "idempotency conflict: key {} seen with a different request",
                           e.key);
          },
      },
      value_);
}

std::string SessionError::message() const {
  fmt::memory_buffer out;
  message(out);
  return fmt::to_string(out);
}

// A revision mismatch of 3 against 4 gives RevisionMismatch { expected: 3, actual: 4 } in the
// compact form.
std::string SessionError::debug(bool pretty) const {
  return std::visit(
      Overloaded{
          [&](const Io& e) {
            // The I/O error nests one level deeper in the pretty form.
            const std::vector<Field> fields{Field{"kind", std::string(kind_name(e.error.kind))},
                                            Field{"message", debug_text(e.error.message)}};
            std::string inner = record("IoError", fields, pretty);
            // The tuple helper indents only the first line of its value, so the later lines are
            // shifted here: the record's fields end up eight spaces in and its closing brace four.
            // Line breaks inside the message are already escaped, so the loop meets only layout
            // breaks.
            if (pretty) {
              std::string indented;
              for (const char c : inner) {
                indented += c;
                if (c == '\n') indented += "    ";
              }
              inner = std::move(indented);
            }
            return tuple("Io", inner, pretty);
          },
          [&](const Decode& e) { return tuple("Decode", debug_text(e.text), pretty); },
          [&](const RevisionMismatch& e) {
            return record("RevisionMismatch",
                          {Field{"expected", fmt::to_string(e.expected)},
                           Field{"actual", fmt::to_string(e.actual)}},
                          pretty);
          },
          [&](const NoDocument&) { return std::string("NoDocument"); },
          [&](const Command& e) { return tuple("Command", debug_text(e.text), pretty); },
          [&](const ExternalModification& e) {
            return record("ExternalModification", {Field{"path", debug_text(e.path.string())}},
                          pretty);
          },
          [&](const IdempotencyConflict& e) {
            return record("IdempotencyConflict", {Field{"key", debug_text(e.key)}}, pretty);
          },
      },
      value_);
}

// Keeps the message alone; the I/O kind is lost and the result is a decode error.
SessionError decode_error_from_display(io::IoError error) {
  return SessionError::decode(std::move(error.message));
}

}  // namespace ov::session
