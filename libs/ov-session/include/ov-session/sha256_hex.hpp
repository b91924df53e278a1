// Sha256Hex: a checked text of exactly 64 lowercase hexadecimal digits, the form in which the
// application layer holds every SHA-256 (source files, document contents, blobs).
#pragma once

#include <compare>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ov::session {

// The refusal of validate_sha256_hex.
inline constexpr std::string_view kSha256HexMessage =
    "SHA-256 must be 64 lowercase hexadecimal characters";

class Sha256Hex {
 public:
  const std::string& text() const { return text_; }

  friend auto operator<=>(const Sha256Hex&, const Sha256Hex&) = default;
  friend bool operator==(const Sha256Hex&, const Sha256Hex&) = default;

 private:
  friend std::expected<Sha256Hex, std::string> validate_sha256_hex(std::string text);
  explicit Sha256Hex(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The text when it has exactly 64 characters, each '0' to '9' or 'a' to 'f'; else
// kSha256HexMessage.
std::expected<Sha256Hex, std::string> validate_sha256_hex(std::string text);

// The SHA-256 of the bytes in text form. Cannot fail.
Sha256Hex content_sha256_hex(std::span<const std::uint8_t> bytes);

// The digest of `bytes`, taking `known_digest` without hashing again when the bytes equal
// `known` (a comparison costs far less than a digest of the same bytes).
Sha256Hex digest_reusing(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> known,
                         const Sha256Hex& known_digest);

}  // namespace ov::session
