/*
 * Fixes the text that the JSON writer produces for doubles, floats and strings, by writing each
 * value into an empty string and comparing the whole of it.
 */
#include "ov-doc/json/number_text.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace ov::doc::json {
namespace {

std::string f64(double v) {
  std::string out;
  write_f64(out, v);
  return out;
}

std::string f32(float v) {
  std::string out;
  write_f32(out, v);
  return out;
}

// Plain digits run from 0.00001 up to 1e15, and exponents are used outside that. Whole numbers
// keep '.0' and negative zero keeps its sign. JSON has no NaN or infinity, so these become null.
TEST(NumberText, F64FormsAroundThePlainRange) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.0, "2.0"},
      {0.5, "0.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.00001, "0.00001"},
      {0.0001, "0.0001"},
      {1e-6, "1e-6"},
      {1.5e-6, "1.5e-6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.2345678901234568e17, "1.2345678901234568e+17"},
      {123.25, "123.25"},
      {-7.5, "-7.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64(c.value), c.text) << c.text;
}

// Plain digits reach down to 0.000001 here but end after 1e12.
TEST(NumberText, F32UsesItsOwnShortestDigitsAndRange) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.000001f, "0.000001"},
      {1e-7f, "1e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {0.1f, "0.1"},  // not the f64 digits of the widened value
      {-2.0f, "-2.0"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32(c.value), c.text) << c.text;
}

TEST(NumberText, StringsEscapeQuotesBackslashesAndControls) {
  std::string out;
  // The length of 12 counts bytes; the last three form one UTF-8 character, which is copied
  // without escaping.
  write_string(out, std::string("a\"b\\c\n\t\x01\x1f\xe5\xae\x9d", 12));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\u0001\\u001f\xe5\xae\x9d\"");
}

}  // namespace
}  // namespace ov::doc::json
