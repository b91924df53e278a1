// DocError: the recoverable failures of the document layer, each with its fixed English text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace ov::doc {

struct DocError {
  enum class Kind : std::uint8_t {
    DuplicateRootIdentity,  // "duplicate persistent root identity"
    NamespaceCollision,     // "allocation namespace collides with a saved root"
    NamespaceUnavailable,   // "cannot draw an allocation namespace: " + detail
  };
  Kind kind = Kind::DuplicateRootIdentity;
  std::string detail;  // the random source's own error text, for NamespaceUnavailable

  static DocError of(Kind kind) { return DocError{kind, {}}; }
  static DocError namespace_unavailable(std::string detail) {
    return DocError{Kind::NamespaceUnavailable, std::move(detail)};
  }

  // The display text, word for word; callers carry it unchanged inside their own messages.
  std::string message() const;

  bool operator==(const DocError&) const = default;
};

}  // namespace ov::doc
