/*
 * Reads fields off text_ from left to right, with pos_ as the one cursor shared by all readers.
 * They skip leading white space first and give nullopt when the wanted field is not there. A
 * number that is well formed but unacceptable is still consumed, while text without digits leaves
 * the cursor before its sign. Words are views, so the underlying text must outlive them.
 */
#include "ov-3dm/text_fields.hpp"

#include <charconv>

namespace ov::threedm {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void TextFields::skip_space() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

std::optional<std::string_view> TextFields::word() {
  skip_space();
  if (pos_ == text_.size()) return std::nullopt;
  const std::size_t start = pos_;
  while (pos_ < text_.size() && !is_space(text_[pos_])) ++pos_;
  return text_.substr(start, pos_ - start);
}

std::optional<char> TextFields::byte() {
  skip_space();
  if (pos_ == text_.size()) return std::nullopt;
  // One character is taken even when more text touches it: "M0" gives 'M' here and leaves "0" for
  // integer().
  return text_[pos_++];
}

std::optional<std::int64_t> TextFields::integer(std::int64_t lo, std::int64_t hi) {
  skip_space();
  std::size_t p = pos_;
  bool negative = false;
  if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) negative = text_[p++] == '-';
  const std::size_t digits = p;
  std::int64_t value = 0;
  bool overflow = false;
  while (p < text_.size() && is_digit(text_[p])) {
    if (!overflow) {
      value = value * 10 + (text_[p] - '0');
      // Stopping at 2^40 keeps the next multiplication by ten far inside 64 bits; later digits are
      // only skipped.
      if (value > (std::int64_t{1} << 40)) overflow = true;
    }
    ++p;
  }
  if (p == digits) return std::nullopt;
  pos_ = p;
  if (negative) value = -value;
  if (overflow || value < lo || value > hi) return std::nullopt;
  return value;
}

std::optional<double> TextFields::real() {
  skip_space();
  std::size_t p = pos_;
  const bool negative = p < text_.size() && text_[p] == '-';
  if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) ++p;
  const std::size_t mantissa = p;
  std::size_t digit_count = 0;
  while (p < text_.size() && is_digit(text_[p])) ++p, ++digit_count;
  if (p < text_.size() && text_[p] == '.') {
    ++p;
    while (p < text_.size() && is_digit(text_[p])) ++p, ++digit_count;
  }
  if (digit_count == 0) return std::nullopt;
  if (p < text_.size() && (text_[p] == 'e' || text_[p] == 'E')) {
    std::size_t q = p + 1;
    if (q < text_.size() && (text_[q] == '+' || text_[q] == '-')) ++q;
    // An exponent counts only with a digit: "2e+" yields 2 and leaves the cursor at 'e'.
    if (q < text_.size() && is_digit(text_[q])) {
      while (q < text_.size() && is_digit(text_[q])) ++q;
      p = q;
    }
  }
  const std::string_view digits = text_.substr(mantissa, p - mantissa);
  pos_ = p;
  double value = 0.0;
  // The sign was stripped beforehand because from_chars accepts no leading '+'.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return negative ? -value : value;
}

bool TextFields::at_end() {
  skip_space();
  return pos_ == text_.size();
}

}  // namespace ov::threedm
