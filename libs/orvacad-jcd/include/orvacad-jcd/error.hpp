// JcdError: why bytes are not a JCD document, with the exact display text and diagnostic form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace ov::jcd {

// Exactly one of the variants below. Offsets are absolute offsets in the input buffer.
struct JcdError {
  // "I/O error: " + the error's own text. No step of the reader produces it.
  struct Io {
    std::error_code error;
    bool operator==(const Io&) const = default;
  };
  // "JCD preamble requires 17 bytes, found " + actual.
  struct TooShort {
    std::uint64_t actual = 0;
    bool operator==(const TooShort&) const = default;
  };
  // "invalid JCD signature".
  struct InvalidSignature {
    bool operator==(const InvalidSignature&) const = default;
  };
  // "unsupported JCD preamble terminator 0x" + two lowercase hex digits. Not produced by the
  // reader.
  struct UnsupportedTerminator {
    std::uint8_t byte = 0;
    bool operator==(const UnsupportedTerminator&) const = default;
  };
  // "JCD truncated at offset " + pos + ": need " + need + ", remaining " + remaining.
  struct Truncated {
    std::uint64_t pos = 0;
    std::uint64_t need = 0;
    std::uint64_t remaining = 0;
    bool operator==(const Truncated&) const = default;
  };
  // "unknown JCD type id " + id.
  struct UnknownType {
    std::uint32_t id = 0;
    bool operator==(const UnknownType&) const = default;
  };
  // "invalid JCD marker 0x" + two lowercase hex digits + " at offset " + pos.
  struct InvalidMarker {
    std::uint8_t marker = 0;
    std::uint64_t pos = 0;
    bool operator==(const InvalidMarker&) const = default;
  };
  // "invalid JCD " + label + " count " + count (signed decimal). The label is one of the
  // reader's fixed texts (static storage), e.g. "point array" or "point array exceeds file".
  struct InvalidCount {
    std::string_view label;
    std::int64_t count = 0;
    bool operator==(const InvalidCount&) const = default;
  };
  // count + " trailing bytes after JCD terminator".
  struct Trailing {
    std::uint64_t count = 0;
    bool operator==(const Trailing&) const = default;
  };
  // "JCD Type32 nesting exceeds 1024".
  struct TooDeep {
    bool operator==(const TooDeep&) const = default;
  };

  using Value = std::variant<Io, TooShort, InvalidSignature, UnsupportedTerminator, Truncated,
                             UnknownType, InvalidMarker, InvalidCount, Trailing, TooDeep>;
  Value value;

  // The display text, e.g. "invalid JCD marker 0x41 at offset 16".
  std::string message() const;
  // The diagnostic form: the variant name, then its fields, e.g.
  // "Truncated { pos: 17, need: 4, remaining: 0 }", "UnknownType(6)", "TooDeep".
  std::string debug() const;

  bool operator==(const JcdError&) const = default;
};

}  // namespace ov::jcd
