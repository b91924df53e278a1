/*
 * Appends JSON numbers and quoted strings to an output string. Both float widths go through
 * write_float, which takes from std::to_chars the shortest digits that read back to the same
 * value; lay_out then rearranges them into plain or exponent form. The limits passed by write_f64
 * and write_f32 decide which form is used.
 */
#include "ov-doc/json/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "ov-core/stop.hpp"

namespace ov::doc::json {
namespace {

// Lays out the scientific text of std::to_chars ("-1.25e-07") in the writer's form.
void lay_out(std::string& out, std::string_view sci, int plain_min, int plain_max) {
  std::size_t i = 0;
  // Negative zero arrives as "-0e+00" and keeps its sign.
  if (sci[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  const std::size_t e_pos = sci.find('e');
  ov::core::require(e_pos != std::string_view::npos, "scientific number text without exponent");
  // At most 17 significant digits for a double: kept on the stack, as this runs per number of
  // files with millions of them.
  char digit_buffer[32];
  ov::core::require(e_pos - i <= sizeof digit_buffer, "scientific number text too long");
  std::size_t digit_count = 0;
  for (std::size_t k = i; k < e_pos; ++k)
    if (sci[k] != '.') digit_buffer[digit_count++] = sci[k];
  const std::string_view digits(digit_buffer, digit_count);
  int exponent = 0;
  const char* first = sci.data() + e_pos + 1;
  // std::from_chars rejects a leading plus sign, so it is stepped over here.
  if (*first == '+') ++first;
  std::from_chars(first, sci.data() + sci.size(), exponent);
  const auto n = static_cast<int>(digits.size());
  if (exponent >= plain_min && exponent <= plain_max) {
    if (exponent >= 0) {
      // No digit falls after the point: "1.5e+03" has digits 15 and exponent 3, so two zeros and
      // ".0" are added, giving 1500.0.
      if (n <= exponent + 1) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
        out += ".0";
      } else {
        // Here "1.25e+01" has three digits and exponent 1, so two go before the point: 12.5.
        out.append(digits.substr(0, static_cast<std::size_t>(exponent + 1)));
        out.push_back('.');
        out.append(digits.substr(static_cast<std::size_t>(exponent + 1)));
      }
    } else {
      out += "0.";
      // For "1.25e-03" two zeros precede the digits, giving 0.00125.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits.substr(1));
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  // The exponent loses its zero padding: "1.25e-07" becomes 1.25e-7.
  out += std::to_string(std::abs(exponent));
}

template <typename F>
void write_float(std::string& out, F value, int plain_min, int plain_max) {
  // JSON has no NaN or infinity, so both become null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  lay_out(out, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)), plain_min,
          plain_max);
}

}  // namespace

void write_f64(std::string& out, double value) { write_float(out, value, -5, 15); }

void write_f32(std::string& out, float value) { write_float(out, value, -6, 12); }

std::string f64_text(double value) {
  std::string out;
  write_f64(out, value);
  return out;
}

void write_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast keeps bytes from 0x80 up out of this branch where char is signed, so UTF-8 text
        // passes through unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(hex[(static_cast<unsigned char>(c) >> 4) & 0xF]);
          out.push_back(hex[static_cast<unsigned char>(c) & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace ov::doc::json
