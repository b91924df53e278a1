/*
 * Parses, formats and draws 128-bit namespaces, and converts persistent ids to and from text. An
 * id is 32 hex digits of namespace, a hyphen and 16 hex digits of serial. Parsing accepts only the
 * lowercase, full-width form that formatting writes, so a value has one spelling. Zero is refused
 * as a namespace, both in parsing and in random drawing.
 */
#include "ov-core/identity.hpp"

#include <sys/random.h>

#include <cerrno>

namespace ov::core::identity {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Lowercase hexadecimal digits only; refuses everything else (upper case included).
bool parse_lower_hex(std::string_view text, Uint128& out) {
  // Length is the caller's to check: past 32 digits the shift would silently drop the leading
  // ones.
  Uint128 value = 0;
  for (const char ch : text) {
    unsigned digit;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<unsigned>(ch - '0');
    } else if (ch >= 'a' && ch <= 'f') {
      digit = static_cast<unsigned>(ch - 'a' + 10);
    } else {
      return false;
    }
    value = (value << 4) | digit;
  }
  out = value;
  return true;
}

// Fills from the last digit backwards, keeping leading zeros; bits above the given digits are
// dropped.
void write_hex(Uint128 value, int digits, char* out) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kDigits[static_cast<unsigned>(value & 0xF)];
    value >>= 4;
  }
}

}  // namespace

std::optional<Uint128> parse_namespace(std::string_view text) {
  Uint128 value = 0;
  if (text.size() != 32 || !parse_lower_hex(text, value) || value == 0) return std::nullopt;
  return value;
}

std::string format_namespace(Uint128 value) {
  std::string out(32, '0');
  write_hex(value, 32, out.data());
  return out;
}

std::expected<Uint128, std::error_code> random_namespace() {
  for (;;) {
    unsigned char bytes[16];
    std::size_t have = 0;
    while (have < sizeof bytes) {
      const ssize_t got = ::getrandom(bytes + have, sizeof bytes - have, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::error_code(errno, std::generic_category()));
      }
      // getrandom may deliver fewer bytes than asked, so the loop continues behind those already
      // held.
      have += static_cast<std::size_t>(got);
    }
    Uint128 value = 0;
    for (const unsigned char b : bytes) value = (value << 8) | b;
    // An all-zero draw is no valid namespace, so the outer loop draws again.
    if (value != 0) return value;
  }
}

std::optional<PersistentId> PersistentId::parse(std::string_view text) {
  // Non-ASCII bytes fail the digit tests below, so the length and digit checks cover the
  // ASCII rule.
  if (text.size() != 49 || text[32] != '-') return std::nullopt;
  Uint128 ns = 0;
  Uint128 serial = 0;
  if (!parse_lower_hex(text.substr(0, 32), ns) || ns == 0) return std::nullopt;
  if (!parse_lower_hex(text.substr(33), serial)) return std::nullopt;
  // Sixteen hex digits are exactly 64 bits, so the cast loses nothing. A zero serial is accepted.
  return PersistentId{ns, static_cast<std::uint64_t>(serial)};
}

std::string PersistentId::to_string() const {
  std::string out(49, '-');
  write_hex(namespace_, 32, out.data());
  write_hex(serial, 16, out.data() + 33);
  return out;
}

}  // namespace ov::core::identity
