/*
 * Formats doubles as shortest round-trip text in two styles and writes trace lines to standard
 * error. Both styles share one std::to_chars helper, which ignores the locale, and plain_decimal
 * passes non-finite values on to debug_decimal.
 */
#include "diagnostics.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ov::solid::diagnostics {
namespace {

std::string chars(double value, std::chars_format format) {
  // Fixed notation is longest at the extremes: 1e308 takes 309 digits and the tiniest values under
  // 350 characters, so 512 is enough.
  std::array<char, 512> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, format);
  return std::string(buf.data(), r.ptr);
}

}  // namespace

std::string plain_decimal(double value) {
  if (!std::isfinite(value)) return debug_decimal(value);
  return chars(value, std::chars_format::fixed);
}

std::string debug_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  const double magnitude = std::fabs(value);
  // Zero needs its own test because it lies below the 1e-4 bound.
  if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    std::string text = chars(value, std::chars_format::fixed);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // to_chars writes "2e-05" or "1.5e+16"; the message form has no '+' and no leading zeros.
  const std::string text = chars(value, std::chars_format::scientific);
  const std::size_t e = text.find('e');
  std::string out = text.substr(0, e + 1);
  // For "2e-05" this keeps "2e", copies the minus, skips the 0 and appends 5. The skipping loop
  // stops before the last digit, so the exponent is never empty.
  std::size_t i = e + 1;
  if (text[i] == '-') {
    out.push_back('-');
    ++i;
  } else if (text[i] == '+') {
    ++i;
  }
  while (i + 1 < text.size() && text[i] == '0') ++i;
  out.append(text, i, std::string::npos);
  return out;
}

bool trace_enabled() { return std::getenv("OV_STL_TRACE") != nullptr; }

void write_trace_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  // A short write resumes at the first unsent byte, and an interrupted one is retried.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // diagnostics never change an outcome
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace ov::solid::diagnostics
