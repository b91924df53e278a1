// SessionError: the one error type of the application layer. Lower layers keep their own error
// types and are wrapped into one of these variants where they meet the session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "ov-io/io_error.hpp"

namespace ov::session {

class SessionError {
 public:
  // Reading or writing a file failed. Display: "I/O: " and the I/O error's own text.
  struct Io {
    io::IoError error;
  };
  // Stored data was not understood. Display: "decode: " and the text.
  struct Decode {
    std::string text;
  };
  // A revision check found another revision. Display: "revision mismatch: expected 3, actual 4".
  struct RevisionMismatch {
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
  };
  // Display: "no document open" (no prefix).
  struct NoDocument {};
  // The general failure of an operation with a finished user message. Display: "command: " and
  // the text.
  struct Command {
    std::string text;
  };
  // Display: "file changed outside OrvaCad; use Save As or reopen it: " and the path.
  struct ExternalModification {
    std::filesystem::path path;
  };
  // Display: "idempotency conflict: key {} seen with a different request".
  struct IdempotencyConflict {
    std::string key;
  };

  using Variant = std::variant<Io, Decode, RevisionMismatch, NoDocument, Command,
                               ExternalModification, IdempotencyConflict>;

  // Any variant converts to the error implicitly, so a function can return one directly.
  template <class T>
  requires std::is_constructible_v<Variant, T&&> SessionError(T&& value)
      : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  static SessionError io(io::IoError error) { return Io{std::move(error)}; }
  static SessionError decode(std::string text) { return Decode{std::move(text)}; }
  static SessionError command(std::string text) { return Command{std::move(text)}; }

  const Variant& value() const { return value_; }
  // The variant's payload when it is of type T, else null.
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }

  // Writes the display text (what the user sees) to `out`.
  void message(fmt::memory_buffer& out) const;
  // The display text as a new string.
  std::string message() const;
  // The variant name and its payload: tuple form for Io, Decode and Command, record form for
  // RevisionMismatch, ExternalModification and IdempotencyConflict, the bare name for NoDocument.
  // `pretty` puts one field per line, indented by four blanks.
  std::string debug(bool pretty = false) const;

 private:
  Variant value_;
};

// A text in its debug form: in double quotes, with quotes, backslashes and control characters
// escaped by a backslash.
std::string quoted_debug_text(std::string_view text);

// Wraps an I/O error as a decode error carrying its display text.
SessionError decode_error_from_display(io::IoError error);

}  // namespace ov::session

// fmt::format("{}", error) writes the display text.
template <>
struct fmt::formatter<ov::session::SessionError> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const ov::session::SessionError& error, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
