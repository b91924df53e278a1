// Numbers of PDF page operators: the PDF library's text for each value, edge values included.
#include "ov-export/document/pdf_number.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace ov::exporter {
namespace {

std::string text_of(double v) {
  std::string out;
  append_pdf_number(out, v);
  return out;
}

TEST(PdfNumber, WritesThePdfLibrarysText) {
  // From 1 up the text keeps seven significant digits: 123456.789 has six before the point, so one
  // decimal remains, 123456.8. Below 1 there are at most six decimals, and a positive value drops
  // the zero before the point while a negative one keeps it. A tiny negative value keeps its sign
  // as "-0", but -0.0 and -1e-7 give "0".
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1e-7, "0"},
      {-1e-7, "0"},
      {1.5e-7, "0"},
      {2e-7, "0"},
      {-2e-7, "-0"},
      {0.5, ".5"},
      {-0.5, "-0.5"},
      {1.0, "1"},
      {1.0000004, "1"},
      {0.1234565, ".123456"},
      {0.12345650000000001, ".123457"},
      {9.9999996, "10"},
      {10.0, "10"},
      {99.999995, "99.99999"},
      {123.45675, "123.4567"},
      {595.2755905511812, "595.2756"},
      {841.8897637795277, "841.8898"},
      {-12.5, "-12.5"},
      {1000.0, "1000"},
      {99999.99, "99999.99"},
      {123456.789, "123456.8"},
      {999999.6, "999999.6"},
      {1e6, "1000000"},
      {1234567.5, "1234568"},
      {-3e7, "-30000000"},
      {2.5e-6, ".000003"},
      {1e-6, ".000001"},
      {1e20, "100000000000000000000"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(text_of(value), want) << value;
}

TEST(PdfNumber, AppendsToWhatIsThere) {
  std::string out = "x ";
  append_pdf_number(out, 0.25);
  EXPECT_EQ(out, "x .25");
  // The largest double has 309 digits before the point; they are written in full, with no
  // exponent.
  EXPECT_EQ(text_of(1.7976931348623157e308).size(), 309u);
}

}  // namespace
}  // namespace ov::exporter
