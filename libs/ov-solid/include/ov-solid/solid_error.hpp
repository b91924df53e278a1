#pragma once
// SolidError: the one error of every solid backend operation, an owned message text.

#include <expected>
#include <string>

namespace ov::solid {

// Carries the whole display text (English, or Chinese where the operation's users see it).
struct SolidError {
  std::string message;

  // The debug form: SolidError("message"), with '"' and '\' escaped by a backslash.
  std::string debug() const;

  friend bool operator==(const SolidError&, const SolidError&) = default;
};

// The failure value of an operation returning std::expected<T, SolidError>.
inline std::unexpected<SolidError> solid_failure(std::string message) {
  return std::unexpected(SolidError{std::move(message)});
}

}  // namespace ov::solid
