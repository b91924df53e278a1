/*
 * Appends a number to PDF text in short fixed notation, with fewer decimals for larger values.
 */
#include "ov-export/document/pdf_number.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace ov::exporter {

void append_pdf_number(std::string& out, double v) {
  const double magnitude = std::fabs(v);
  if (magnitude <= 1e-7) {
    out.push_back('0');
    return;
  }
  // 841.89 has a log10 of about 2.9, so it gets 4 decimals, and "841.8900" is trimmed to "841.89".
  const int decimals =
      magnitude <= 1 ? 6 : std::clamp(6 - static_cast<int>(std::log10(magnitude)), 0, 6);
  // Fixed notation of the largest finite double needs 309 digits, a sign and the decimals.
  std::array<char, 330> text;
  const auto written =
      std::to_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed, decimals);
  const char* first = text.data();
  const char* end = written.ptr;
  // Without decimals, trimming would eat zeros of the integer itself.
  if (decimals > 0) {
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
  }
  if (*first == '0' && end - first > 1) ++first;
  out.append(first, end);
}

}  // namespace ov::exporter
