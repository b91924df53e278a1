/*
 * Reads JSON text by recursive descent over a single cursor, offset_, and can either build a Value
 * or just check and skip one. peek moves past white space; enter opens an array or object, after
 * which next_element or next_key is called in a loop until it reports the closing bracket. Opening
 * a container takes one unit from budget_ and closing it gives the unit back, which bounds nesting
 * and so recursion depth. The first error ends the read and is passed up, with the budget left as
 * it was at that point.
 */
#include "ov-doc/json/reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "ov-core/utf8.hpp"

namespace ov::doc::json {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when a decimal literal whose conversion was out of range is too large (rather than too
// small): the decimal exponent of its first non-zero digit is positive.
bool literal_overflows(std::string_view literal) {
  std::int64_t point_shift = 0;  // exponent of the first significant digit before the e-part
  bool seen_point = false;
  bool found = false;
  std::int64_t digits_before_point = 0;
  std::int64_t zeros_after_point = 0;
  std::size_t i = 0;
  for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
    const char c = literal[i];
    if (c == '-') continue;
    if (c == '.') {
      seen_point = true;
      continue;
    }
    if (!found) {
      if (c != '0') {
        found = true;
        // For "0.001e400" two zeros follow the point, so the shift is -3 and the sum 397 is
        // positive: too large.
        point_shift = seen_point ? -(zeros_after_point + 1) : 0;
        if (!seen_point) digits_before_point = 1;
      } else if (seen_point) {
        ++zeros_after_point;
      }
    } else if (!seen_point) {
      ++digits_before_point;
    }
  }
  // A shift of 0 with a digit found means the number starts before the point: "123" gives 3 - 1 =
  // 2.
  if (found && point_shift == 0) point_shift = digits_before_point - 1;
  std::int64_t exponent = 0;
  if (i < literal.size()) {
    ++i;
    bool negative = false;
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-'))
      negative = literal[i++] == '-';
    for (; i < literal.size(); ++i) {
      // Further digits are dropped once the exponent reaches a billion, so a very long one cannot
      // overflow the integer.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (literal[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return point_shift + exponent > 0;
}

template <typename F>
std::optional<F> convert_float(std::string_view literal) {
  F value{};
  const auto res = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (res.ec == std::errc()) return value;
  // std::from_chars leaves value untouched when out of range, so the sign and literal_overflows
  // choose between infinity and zero. Callers must pass a literal that scan_number accepted,
  // because any other failure would also end up here.
  const bool negative = !literal.empty() && literal[0] == '-';
  if (literal_overflows(literal)) {
    return negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
  }
  return negative ? -F{0} : F{0};
}

}  // namespace

// Moves offset_ past white space for good but does not consume the character it returns. An empty
// result means the end of the text; comparing it with a character is simply false, which callers
// rely on.
std::optional<char> Reader::peek() {
  while (offset_ < text_.size() && is_space(text_[offset_])) ++offset_;
  if (offset_ >= text_.size()) return std::nullopt;
  return text_[offset_];
}

// The column is the distance from the line start, so passing offset_ + 1 names the character at
// offset_. In "[1,\n x]" the x has index 5; offset 6 minus line start 4 gives column 2. Each call
// scans from the start of the text.
Position Reader::position_at(std::size_t offset) const {
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = offset - line_start;
  return p;
}

ReadError Reader::located(ReadError error) const {
  // A position already set closer to the fault is kept.
  if (!error.position) error.position = position();
  return error;
}

ReadError Reader::syntax_at(std::size_t offset, std::string_view words) const {
  ReadError e = syntax_error(words);
  e.position = position_at(offset);
  return e;
}

std::expected<void, ReadError> Reader::charge() {
  // The last unit is held back: a budget of 3 allows two open containers and refuses the third.
  if (budget_ <= 1) return std::unexpected(syntax_at(offset_ + 1, "nesting too deep"));
  --budget_;
  return {};
}

// Expects offset_ on the opening bracket. The budget is charged before the bracket is consumed, so
// a refusal leaves the cursor on it.
std::expected<void, ReadError> Reader::enter() {
  if (auto c = charge(); !c) return c;
  ++offset_;
  return {};
}

// Returns true with the cursor before an element, or false once the closing bracket is consumed
// and the budget restored. The caller sets first to true before the first call and must read one
// element between calls, since the next call expects a comma or the bracket.
std::expected<bool, ReadError> Reader::next_element(bool& first) {
  const auto c = peek();
  if (!c) return std::unexpected(syntax_at(offset_, "unexpected end of the text in an array"));
  if (*c == ']') {
    ++offset_;
    ++budget_;
    return false;
  }
  if (first) {
    first = false;
    return true;
  }
  if (*c != ',') return std::unexpected(syntax_at(offset_ + 1, "expected `,` or `]`"));
  ++offset_;
  // At the end of the text this still returns true, and the read_value or skip_value that follows
  // reports the error.
  const auto next = peek();
  if (next == ']') return std::unexpected(syntax_at(offset_ + 1, "trailing comma"));
  return true;
}

// Yields the decoded key with the cursor just past the colon, or an empty optional once the
// closing brace is consumed. The caller must read the member's value before calling again.
// Repeated keys are not detected here.
std::expected<std::optional<std::string>, ReadError> Reader::next_key(bool& first) {
  auto c = peek();
  if (!c) return std::unexpected(syntax_at(offset_, "unexpected end of the text in an object"));
  if (*c == '}') {
    ++offset_;
    ++budget_;
    return std::optional<std::string>{};
  }
  if (!first) {
    if (*c != ',') return std::unexpected(syntax_at(offset_ + 1, "expected `,` or `}`"));
    ++offset_;
    c = peek();
    if (c == '}') return std::unexpected(syntax_at(offset_ + 1, "trailing comma"));
    if (!c) return std::unexpected(syntax_at(offset_, "unexpected end of the text in an object"));
  }
  first = false;
  if (*c != '"') return std::unexpected(syntax_at(offset_ + 1, "object key must be a string"));
  auto key = read_string_body();
  if (!key) return std::unexpected(key.error());
  c = peek();
  if (c != ':') {
    if (!c) return std::unexpected(syntax_at(offset_, "unexpected end of the text in an object"));
    return std::unexpected(syntax_at(offset_ + 1, "expected `:`"));
  }
  ++offset_;
  return std::optional<std::string>(std::move(*key));
}

// Serves a caller that has already read the number of elements it wants; a comma then means
// surplus elements and is an error.
std::expected<void, ReadError> Reader::close_fixed_array() {
  const auto c = peek();
  if (c == ']') {
    ++offset_;
    ++budget_;
    return {};
  }
  if (!c) return std::unexpected(syntax_at(offset_, "unexpected end of the text in an array"));
  if (*c == ',') return std::unexpected(syntax_at(offset_ + 1, "trailing characters"));
  return std::unexpected(syntax_at(offset_ + 1, "expected `,` or `]`"));
}

std::expected<void, ReadError> Reader::finish() {
  if (peek()) return std::unexpected(syntax_at(offset_ + 1, "trailing characters"));
  return {};
}

std::expected<std::string, ReadError> Reader::read_string() {
  const auto c = peek();
  if (c != '"') return std::unexpected(syntax_at(offset_ + 1, "expected a string"));
  return read_string_body();
}

std::expected<std::string, ReadError> Reader::read_string_body() {
  ++offset_;  // the opening quote
  std::string out;
  while (true) {
    // Plain bytes are copied in runs up to the next quote, backslash or control character; the
    // cast stops bytes from 0x80 up from counting as control characters where char is signed.
    std::size_t run = offset_;
    while (run < text_.size() && text_[run] != '"' && text_[run] != '\\' &&
           static_cast<unsigned char>(text_[run]) >= 0x20)
      ++run;
    out.append(text_.substr(offset_, run - offset_));
    offset_ = run;
    if (offset_ >= text_.size())
      return std::unexpected(syntax_at(offset_, "unexpected end of the text in a string"));
    const char c = text_[offset_];
    if (c == '"') {
      ++offset_;
      return out;
    }
    if (c != '\\') return std::unexpected(syntax_at(offset_ + 1, "control character in a string"));
    ++offset_;
    if (offset_ >= text_.size())
      return std::unexpected(syntax_at(offset_, "unexpected end of the text in a string"));
    const char e = text_[offset_++];
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto hex4 = [&]() -> std::optional<std::uint32_t> {
          if (offset_ + 4 > text_.size()) return std::nullopt;
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            const int h = hex_value(text_[offset_ + static_cast<std::size_t>(k)]);
            if (h < 0) return std::nullopt;
            v = (v << 4) | static_cast<std::uint32_t>(h);
          }
          offset_ += 4;
          return v;
        };
        auto cp = hex4();
        if (!cp) return std::unexpected(syntax_at(offset_ + 1, "invalid escape"));
        if (*cp >= 0xDC00 && *cp <= 0xDFFF)
          return std::unexpected(syntax_at(offset_, "invalid unicode escape"));
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
          if (offset_ + 2 > text_.size() || text_[offset_] != '\\' || text_[offset_ + 1] != 'u')
            return std::unexpected(syntax_at(offset_, "invalid unicode escape"));
          offset_ += 2;
          const auto low = hex4();
          if (!low || *low < 0xDC00 || *low > 0xDFFF)
            return std::unexpected(syntax_at(offset_, "invalid unicode escape"));
          *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        core::utf8::append(out, *cp);
        break;
      }
      default:
        return std::unexpected(syntax_at(offset_, "invalid escape"));
    }
  }
}

// Checks the JSON number grammar, which is stricter than what std::from_chars takes, and moves
// offset_ only on success. After a leading zero no further integer digit is consumed: "012" yields
// "0", and the leftover "12" fails at whatever is expected next.
std::expected<std::string_view, ReadError> Reader::scan_number() {
  const std::size_t start = offset_;
  std::size_t i = offset_;
  const std::size_t size = text_.size();
  if (i < size && text_[i] == '-') ++i;
  if (i < size && text_[i] == '0') {
    ++i;
  } else if (i < size && is_digit(text_[i])) {
    while (i < size && is_digit(text_[i])) ++i;
  } else {
    return std::unexpected(syntax_at(i + 1, "invalid number"));
  }
  if (i < size && text_[i] == '.') {
    ++i;
    if (!(i < size && is_digit(text_[i])))
      return std::unexpected(syntax_at(i + 1, "invalid number"));
    while (i < size && is_digit(text_[i])) ++i;
  }
  if (i < size && (text_[i] == 'e' || text_[i] == 'E')) {
    ++i;
    if (i < size && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (!(i < size && is_digit(text_[i])))
      return std::unexpected(syntax_at(i + 1, "invalid number"));
    while (i < size && is_digit(text_[i])) ++i;
  }
  offset_ = i;
  return text_.substr(start, i - start);
}

std::expected<Value, ReadError> Reader::read_number(bool build) {
  auto scanned = scan_number();
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  const std::string_view literal = *scanned;
  const bool integral = literal.find_first_of(".eE") == std::string_view::npos;
  const bool negative = literal[0] == '-';
  // A short integer literal always converts; only its syntax matters when skipping.
  if (!build && integral && literal.size() <= 18) return Value(Null{});
  // Negative integers become signed and others unsigned 64-bit values. One too large for its type,
  // such as 18446744073709551616, falls through to floating point.
  if (integral) {
    if (negative) {
      std::int64_t v = 0;
      const auto res = std::from_chars(literal.data(), literal.data() + literal.size(), v);
      if (res.ec == std::errc()) return Value(v);
    } else {
      std::uint64_t v = 0;
      const auto res = std::from_chars(literal.data(), literal.data() + literal.size(), v);
      if (res.ec == std::errc()) return Value(v);
    }
  }
  const auto f64 = convert_float<double>(literal);
  // Only an overflowing double is refused; a literal too small for it becomes zero.
  if (!f64 || !std::isfinite(*f64))
    return std::unexpected(syntax_at(offset_, "number out of range"));
  // Converting the float from the text as well avoids rounding twice.
  return Value(Float{*f64, *convert_float<float>(literal)});
}

std::expected<Value, ReadError> Reader::read_literal() {
  static constexpr std::string_view words[] = {"true", "false", "null"};
  for (std::size_t k = 0; k < 3; ++k) {
    // Only the prefix is compared, so in "trueish" the rest is left for the next read to reject.
    if (text_.substr(offset_, words[k].size()) == words[k]) {
      offset_ += words[k].size();
      if (k == 2) return Value(Null{});
      return Value(k == 0);
    }
  }
  return std::unexpected(syntax_at(offset_ + 1, "expected a value"));
}

std::expected<Value, ReadError> Reader::read_value() {
  const auto c = peek();
  if (!c) return std::unexpected(syntax_at(offset_, "unexpected end of the text"));
  switch (*c) {
    case '"': {
      auto s = read_string_body();
      if (!s) return std::unexpected(s.error());
      return Value(std::move(*s));
    }
    case '[': {
      if (auto e = enter(); !e) return std::unexpected(e.error());
      Array array;
      bool first = true;
      while (true) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        // Byte arrays (B-rep blocks) are most of a large manifest: a short plain integer is
        // appended to a packed array without building a node.
        if (array.packed() && peek().has_value()) {
          std::size_t i = offset_;
          unsigned value = 0;
          // Up to four digits are read so that a longer number shows itself: "1234" stops at four
          // and is not plain.
          while (i < text_.size() && i - offset_ < 4 && is_digit(text_[i]))
            value = value * 10 + static_cast<unsigned>(text_[i++] - '0');
          const char next = i < text_.size() ? text_[i] : '\0';
          // A leading zero, as in "007", a fraction or an exponent goes to read_value instead,
          // which applies the full grammar. So does 256, which does not fit in a byte.
          const bool plain = i > offset_ && i - offset_ <= 3 && !is_digit(next) && next != '.' &&
                             next != 'e' && next != 'E' &&
                             (text_[offset_] != '0' || i == offset_ + 1);
          if (plain && value <= 255 && array.try_push_byte(static_cast<std::uint8_t>(value))) {
            offset_ = i;
            continue;
          }
        }
        auto element = read_value();
        if (!element) return element;
        array.push(std::move(*element));
      }
      return Value(std::move(array));
    }
    case '{': {
      if (auto e = enter(); !e) return std::unexpected(e.error());
      Object object;
      bool first = true;
      while (true) {
        auto key = next_key(first);
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        auto member = read_value();
        if (!member) return member;
        // Members are appended in text order, and a repeated key adds another entry.
        object.members.emplace_back(std::move(**key), std::move(*member));
      }
      return Value(std::move(object));
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return read_number();
    default:
      return read_literal();
  }
}

// Takes 1 to 18 digits that form a whole number, a length that fits in 64 bits, so no conversion
// is needed. On false offset_ is unchanged and skip_value handles the element in full.
bool Reader::skip_short_integer() {
  std::size_t i = offset_;
  const std::size_t size = text_.size();
  while (i < size && is_digit(text_[i])) ++i;
  const std::size_t digits = i - offset_;
  if (digits == 0 || digits > 18 || (digits > 1 && text_[offset_] == '0')) return false;
  if (i < size && (text_[i] == '.' || text_[i] == 'e' || text_[i] == 'E')) return false;
  offset_ = i;
  return true;
}

// Applies the same syntax rules as read_value while building no tree. Strings are still decoded,
// so a bad escape fails here too.
std::expected<void, ReadError> Reader::skip_value() {
  const auto c = peek();
  if (!c) return std::unexpected(syntax_at(offset_, "unexpected end of the text"));
  switch (*c) {
    case '"': {
      auto s = read_string_body();
      if (!s) return std::unexpected(s.error());
      return {};
    }
    case '[': {
      if (auto e = enter(); !e) return e;
      bool first = true;
      while (true) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (skip_short_integer()) continue;
        if (auto e = skip_value(); !e) return e;
      }
    }
    case '{': {
      if (auto e = enter(); !e) return e;
      bool first = true;
      while (true) {
        auto key = next_key(first);
        if (!key) return std::unexpected(key.error());
        if (!*key) return {};
        if (auto e = skip_value(); !e) return e;
      }
    }
    default: {
      if (*c == '-' || is_digit(*c)) {
        auto literal = scan_number();
        if (!literal) return std::unexpected(std::move(literal.error()));
        // Only a long or non-integer literal can fall outside the f64 range.
        if (literal->size() > 18 || literal->find_first_of(".eE") != std::string_view::npos) {
          // scan_number has moved past the literal, so the cursor goes back for read_number to
          // scan it again.
          offset_ -= literal->size();
          auto v = read_number(true);
          if (!v) return std::unexpected(std::move(v.error()));
        }
        return {};
      }
      auto v = read_literal();
      if (!v) return std::unexpected(v.error());
      return {};
    }
  }
}

// The whole text must be one value; finish allows only white space after it.
std::expected<Value, ReadError> parse(std::string_view text) {
  Reader reader(text);
  auto value = reader.read_value();
  if (!value) return value;
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return value;
}

}  // namespace ov::doc::json
