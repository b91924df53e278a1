#pragma once
// Reads whitespace-separated fields from the front of a text the way a classic-locale formatted
// stream does, for the writers' text inputs (the planar B-rep description, the appearance
// manifest): leading whitespace skipped before every field, each number ending at the first
// byte that cannot continue it (so "1.5" read as an integer gives 1 and leaves ".5").

#include <cstdint>
#include <optional>
#include <string_view>

namespace ov::threedm {

class TextFields {
 public:
  explicit TextFields(std::string_view text) : text_(text) {}

  // The run of bytes up to the next whitespace; nullopt when only whitespace is left.
  std::optional<std::string_view> word();
  // The next byte after whitespace.
  std::optional<char> byte();
  // An optional sign and decimal digits, within [lo, hi]; nullopt when no digits stand here or
  // the value is out of range (the digits are consumed either way).
  std::optional<std::int64_t> integer(std::int64_t lo, std::int64_t hi);
  // A decimal real: optional sign, digits with an optional fraction (12, -0.5, .5, 5.), an
  // optional exponent. Words such as inf or nan, and values beyond a double, give nullopt.
  std::optional<double> real();
  // True when only whitespace is left.
  bool at_end();

 private:
  void skip_space();

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace ov::threedm
