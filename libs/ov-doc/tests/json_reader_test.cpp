/*
 * Tests the JSON reader below the level of records: how literals become typed values, how strings
 * are decoded, and where errors are reported. Texts go through parse, and the tests look into the
 * variant that holds each value. Malformed texts are also run through skip_value, which must agree
 * with parse on words and positions.
 */
#include "ov-doc/json/reader.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace ov::doc::json {
namespace {

std::string error_text(std::string_view text) {
  auto v = parse(text);
  return v ? std::string("ok") : v.error().to_string();
}

// The spelling picks the type. A plain integer is unsigned up to 2^64 - 1, the next one up becomes
// a Float, a negative one is signed, and 2.0 or 1e2 is a Float although its value is whole.
TEST(JsonReader, NumbersKeepTheirLiteralKind) {
  auto v = parse("[0, 18446744073709551615, 18446744073709551616, -5, 2.0, 1e2, -0]");
  ASSERT_TRUE(v);
  auto& els = std::get<Array>(v->storage).elements();
  EXPECT_EQ(std::get<std::uint64_t>(els[0].storage), 0u);
  EXPECT_EQ(std::get<std::uint64_t>(els[1].storage), 18446744073709551615u);
  EXPECT_EQ(std::get<Float>(els[2].storage).f64, 18446744073709551616.0);
  EXPECT_EQ(std::get<std::int64_t>(els[3].storage), -5);
  EXPECT_EQ(std::get<Float>(els[4].storage).f64, 2.0);
  EXPECT_EQ(std::get<Float>(els[5].storage).f64, 100.0);
  EXPECT_EQ(describe(els[4]), "floating point `2.0`");
  EXPECT_EQ(describe(els[3]), "integer `-5`");
}

TEST(JsonReader, FloatsRoundOnceToEachPrecision) {
  // 1.00000005960464477550 lies just above the midpoint between two f32 neighbours; rounding
  // through f64 first would land on the midpoint and round to even (1.0f).
  auto v = parse("[1.00000005960464477550, 1e40, -1e40, 1e-50]");
  ASSERT_TRUE(v);
  auto& els = std::get<Array>(v->storage).elements();
  EXPECT_EQ(std::get<Float>(els[0].storage).f32, std::nextafter(1.0f, 2.0f));
  // Too large for f32 becomes infinity and too small becomes zero, while the f64 of the same
  // literal keeps 1e40. Only a literal beyond f64, such as 1e400, is refused.
  EXPECT_EQ(std::get<Float>(els[1].storage).f32, std::numeric_limits<float>::infinity());
  EXPECT_EQ(std::get<Float>(els[2].storage).f32, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(std::get<Float>(els[3].storage).f32, 0.0f);
  EXPECT_EQ(std::get<Float>(els[1].storage).f64, 1e40);
  EXPECT_EQ(describe(els[1]), "floating point `1e+40`");
}

// An array whose values all fit in a byte is stored packed. The 256 ends that, and the values read
// before it must survive the change of storage.
TEST(JsonReader, ByteArraysArePackedAndUnpackOnDemand) {
  auto v = parse("[1,2,255]");
  ASSERT_TRUE(v);
  auto& a = std::get<Array>(v->storage);
  EXPECT_TRUE(a.packed());
  EXPECT_EQ(a.size(), 3u);
  auto w = parse("[1,2,256,3]");
  ASSERT_TRUE(w);
  auto& b = std::get<Array>(w->storage);
  EXPECT_FALSE(b.packed());
  ASSERT_EQ(b.elements().size(), 4u);
  EXPECT_EQ(std::get<std::uint64_t>(b.elements()[1].storage), 2u);
  EXPECT_EQ(std::get<std::uint64_t>(b.elements()[2].storage), 256u);
}

// A surrogate pair joins into one character of four UTF-8 bytes. A raw byte that is not valid
// UTF-8 is accepted when read, and describe shows it as U+FFFD.
TEST(JsonReader, StringsUnescapeAndKeepRawBytes) {
  auto v = parse(R"(["a\u005fb", "\ud83d\ude00", "\/\b"])");
  ASSERT_TRUE(v);
  auto& els = std::get<Array>(v->storage).elements();
  EXPECT_EQ(std::get<std::string>(els[0].storage), "a_b");
  EXPECT_EQ(std::get<std::string>(els[1].storage), "\xF0\x9F\x98\x80");
  EXPECT_EQ(std::get<std::string>(els[2].storage), "/\b");
  auto raw = parse("\"\xff\"");
  ASSERT_TRUE(raw);
  EXPECT_EQ(describe(*raw), "string \"\xEF\xBF\xBD\"");
}

// Parsing does not judge duplicates; a caller that wants to refuse them still finds each one here,
// in text order.
TEST(JsonReader, RepeatedKeysAreKeptInOrder) {
  auto v = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v);
  const auto& m = std::get<Object>(v->storage).members;
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[2].first, "a");
  EXPECT_EQ(std::get<std::uint64_t>(m[2].second.storage), 3u);
}

TEST(JsonReader, MalformedTextIsRefusedWithAPosition) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "object key must be a string at line 1 column 2"},
      {"[1]\n x", "trailing characters at line 2 column 2"},
      {"[01]", "expected `,` or `]` at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[+1]", "expected a value at line 1 column 2"},
      {"// c\n1", "expected a value at line 1 column 1"},
      {"[tru]", "expected a value at line 1 column 2"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"a\nb\"", "control character in a string at line 2 column 0"},
      {"\"\\ud800x\"", "invalid unicode escape at line 1 column 7"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"[1,", "unexpected end of the text at line 1 column 3"},
      {"\"abc", "unexpected end of the text in a string at line 1 column 4"},
      {"", "unexpected end of the text at line 1 column 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(c.text), c.error) << c.text;
    // Passing over a value checks the same syntax with the same words and positions.
    Reader reader(c.text);
    // skip_value stops after one value, so finish is needed to catch trailing characters, and only
    // if skipping succeeded.
    auto skipped = reader.skip_value();
    if (skipped) skipped = reader.finish();
    EXPECT_EQ(skipped ? std::string("ok") : skipped.error().to_string(), c.error) << c.text;
  }
}

// At most 127 levels may be open, and the 128th is refused as it opens.
TEST(JsonReader, NestingStopsAtTheBudget) {
  const auto nested = [](std::size_t depth) {
    std::string text(depth, '[');
    text.append(depth, ']');
    return text;
  };
  EXPECT_EQ(error_text(nested(127)), "ok");
  EXPECT_EQ(error_text(nested(128)), "nesting too deep at line 1 column 128");
  // Levels given back on closing are usable again.
  std::string twice = "[";
  // The outer bracket plus 126 makes 127 levels, reached twice in a row.
  twice.append(nested(126)).append(",").append(nested(126)).append("]");
  EXPECT_EQ(error_text(twice), "ok");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  // Each opening takes five characters, so the 128th brace is at 127 x 5 + 1 = 636. The objects
  // are never closed, but the depth is refused before the end is reached.
  EXPECT_EQ(error_text(objects), "nesting too deep at line 1 column 636");
}

}  // namespace
}  // namespace ov::doc::json
