// The one error of the strict JSON reader and of every record reader built on it: a kind, the
// message words and the place in the text where the reader noticed the fault.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ov::doc::json {

enum class ReadErrorKind {
  syntax,           // malformed text, trailing characters, nesting too deep
  invalid_type,     // a value of the wrong JSON kind
  invalid_value,    // a number out of range, a variant index out of range, a bad unit-enum map
  invalid_length,   // an array too short, or (buffered) too long
  unknown_field,    // a member name not in the record's list
  duplicate_field,  // a member met twice
  missing_field,    // a required member absent
  unknown_variant,  // a tag or bare name not in the list
  invalid_data,     // a value of the right type whose text is refused (a persistent identity)
};

// 1-based line; column of the last byte consumed on that line (0 before the first byte).
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct ReadError {
  ReadErrorKind kind = ReadErrorKind::syntax;
  std::string message;               // the words, without position
  std::optional<Position> position;  // absent until the streamed reader attaches it

  // The message, followed by " at line L column C" when the position is known.
  std::string to_string() const;
};

// Builders of the fixed message forms. `expected` is an expected-value text such as
// "struct FeatureRecipe", "u8" or "an array of length 3"; `found` a description of the value
// found (see describe() in value.hpp), such as "integer `5`" or "map".
ReadError invalid_type(std::string_view found, std::string_view expected);
ReadError invalid_value(std::string_view found, std::string_view expected);
ReadError invalid_length(std::size_t length, std::string_view expected);
// "invalid length L, expected N elements in sequence" ("1 element in sequence" for one).
ReadError surplus_elements(std::size_t length, std::size_t taken);
// "unknown field `name`, expected ..." listing `names`; "there are no fields" when empty.
ReadError unknown_field(std::string_view name, std::span<const std::string_view> names);
ReadError duplicate_field(std::string_view name);
ReadError missing_field(std::string_view name);
ReadError unknown_variant(std::string_view name, std::span<const std::string_view> names);
ReadError syntax_error(std::string_view words);

// The names between backquotes: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

// "struct X with N elements" style counts: "N elements", "1 element".
std::string element_count(std::size_t n);

// Text for a message: invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace ov::doc::json
