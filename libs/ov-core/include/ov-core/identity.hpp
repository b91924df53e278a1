// Persistent identities of root objects and the 128-bit namespaces they live in, with their
// canonical text forms.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace ov::core::identity {

using Uint128 = unsigned __int128;

// Parses a namespace: exactly 32 lowercase hexadecimal digits, most significant first, not all
// zero. Upper-case digits, other lengths and the zero namespace give no value.
std::optional<Uint128> parse_namespace(std::string_view text);

// The namespace text form: 32 lowercase hexadecimal digits, zero-padded.
std::string format_namespace(Uint128 value);

// 16 bytes from getrandom(2), read as a big-endian number, drawn again while zero.
// Returns the operating system's error when the random source fails.
std::expected<Uint128, std::error_code> random_namespace();

// The stable identity of a document's root object. Ordered by namespace, then serial.
struct PersistentId {
  Uint128 namespace_ = 1;  // never zero
  std::uint64_t serial = 0;

  // Parses the canonical text form: 49 ASCII bytes, the namespace as 32 lowercase hexadecimal
  // digits (not all zero), '-' at position 32, the serial as 16 lowercase hexadecimal digits.
  // Any other text gives no value.
  static std::optional<PersistentId> parse(std::string_view text);

  // The canonical 49-character text form; parse(to_string()) gives the identity back.
  std::string to_string() const;

  friend auto operator<=>(const PersistentId&, const PersistentId&) = default;
  friend bool operator==(const PersistentId&, const PersistentId&) = default;
};

}  // namespace ov::core::identity

// fmt::format("{}", id) writes the canonical text form.
template <>
struct fmt::formatter<ov::core::identity::PersistentId> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const ov::core::identity::PersistentId& id, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(id.to_string(), ctx);
  }
};
