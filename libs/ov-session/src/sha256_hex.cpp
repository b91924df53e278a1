/*
 * Makes and checks SHA-256 digests written as 64 lowercase hex characters; computed digests pass
 * through the same check as text given by a caller.
 */
#include "ov-session/sha256_hex.hpp"

#include <algorithm>

#include "ov-core/hash.hpp"
#include "ov-core/stop.hpp"

namespace ov::session {

std::expected<Sha256Hex, std::string> validate_sha256_hex(std::string text) {
  bool valid = text.size() == 64;
  // Stops at the first bad character. Uppercase is refused, so a digest has just one spelling.
  for (std::size_t i = 0; valid && i < text.size(); ++i)
    valid = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f');
  if (!valid) return std::unexpected(std::string(kSha256HexMessage));
  return Sha256Hex(std::move(text));
}

Sha256Hex content_sha256_hex(std::span<const std::uint8_t> bytes) {
  return core::value_or_stop(validate_sha256_hex(core::hash::digest_hex(core::hash::sha256(bytes))),
                             "sha256 hex is always valid");
}

// The caller must pass the true digest of the known bytes, as it is returned unchecked when the
// bytes match.
Sha256Hex digest_reusing(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> known,
                         const Sha256Hex& known_digest) {
  if (std::ranges::equal(bytes, known)) return known_digest;
  return content_sha256_hex(bytes);
}

}  // namespace ov::session
