// Strict JSON pull reader over one text: values are read straight from the text token by token
// or buffered whole into a Value; every error carries the line and column where it was noticed.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ov-doc/json/read_error.hpp"
#include "ov-doc/json/value.hpp"

namespace ov::doc::json {

// Rules: white space is space, tab, line feed and carriage return only; no comments; keys are
// strings; no trailing commas. The whole text shares one nesting budget of 128: each array or
// object entered (straight or buffered) uses one unit and entering one when a single unit is
// left is refused, so containers nest at most 127 deep.
class Reader {
 public:
  static constexpr std::size_t k_nesting_budget = 128;

  explicit Reader(std::string_view text) : text_(text) {}
  // A reader with its own nesting budget: containers nest at most `nesting_budget` - 1 deep.
  Reader(std::string_view text, std::size_t nesting_budget)
      : text_(text), budget_(nesting_budget) {}

  // Skips white space and gives the next byte without consuming it; nothing at the end.
  std::optional<char> peek();

  // The position of the last byte consumed.
  Position position() const { return position_at(offset_); }
  std::size_t offset() const { return offset_; }
  // The whole text being read.
  std::string_view text() const { return text_; }

  // The error with the current position attached, unless it already has one.
  ReadError located(ReadError error) const;

  // Reads one whole value into a buffered tree.
  std::expected<Value, ReadError> read_value();

  // Reads past one whole value, checking its syntax and nesting, without building it.
  std::expected<void, ReadError> skip_value();

  // Reads one JSON string (the next value must be a string; callers peek first).
  std::expected<std::string, ReadError> read_string();

  // Consumes '[' or '{' (the next byte, which callers have peeked) and uses one nesting unit.
  std::expected<void, ReadError> enter();

  // Inside an array: true when a further element follows (its separating comma consumed);
  // false once the closing ']' is consumed and the nesting unit given back. `first` is true
  // before the first element and is cleared.
  std::expected<bool, ReadError> next_element(bool& first);

  // Inside an object: the next member name with its ':' consumed, or nothing once the closing
  // '}' is consumed and the nesting unit given back.
  std::expected<std::optional<std::string>, ReadError> next_key(bool& first);

  // After the last element an array of fixed length may hold: ']' closes it; a further element
  // is refused as trailing characters.
  std::expected<void, ReadError> close_fixed_array();

  // At the end of the whole text: anything but white space is refused as trailing characters.
  std::expected<void, ReadError> finish();

 private:
  Position position_at(std::size_t offset) const;
  ReadError syntax_at(std::size_t offset, std::string_view words) const;
  // `build` false: the literal is only checked (short integers are not converted).
  std::expected<Value, ReadError> read_number(bool build = true);
  // Moves past a plain integer literal of at most 18 digits at the current offset (after white
  // space) and gives true; gives false and moves nothing for anything else.
  bool skip_short_integer();
  // Checks a number literal's syntax, moves past it and gives its text.
  std::expected<std::string_view, ReadError> scan_number();
  std::expected<Value, ReadError> read_literal();
  std::expected<std::string, ReadError> read_string_body();
  std::expected<void, ReadError> charge();

  std::string_view text_;
  std::size_t offset_ = 0;
  std::size_t budget_ = k_nesting_budget;
};

// Reads a whole text that holds exactly one value (white space around it allowed).
std::expected<Value, ReadError> parse(std::string_view text);

}  // namespace ov::doc::json
