/*
 * Tests the converters that turn command-line and manifest text into numbers, colours and names.
 * Text is handled as UTF-16 between the UTF-8 input and the UTF-8 object name, so several cases
 * follow a value through both conversions. ErrorOf reduces a call to its GozError message, which
 * lets the tables list accepted and refused input side by side.
 */
#include "gozwright/value_parsers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "gozwright/errors.hpp"
#include "gozwright/unicode.hpp"

namespace ov::gozwright {
namespace {

// The message GozError carries, or "" when `run` returns normally.
std::string ErrorOf(const std::function<void()>& run) {
  // Only GozError is caught; another exception type leaves the helper and fails the test.
  try {
    run();
  } catch (const GozError& error) {
    return error.what();
  }
  return "";
}

// The number parsers take their error text from the caller, so the tests pass k_offset and k_group
// in and expect the same text back. The colour parser is given no text and k_color must match its
// own.
constexpr std::string_view k_offset = "Invalid STL range offset";
constexpr std::string_view k_group = "Group ID must be in 1..65535";
constexpr std::string_view k_color = "Color must contain 3 or 4 integer channels in 0..255";

TEST(ValueParsers, DecimalNumbersAreStrict) {
  constexpr std::uint64_t k_u64_max = std::numeric_limits<std::uint64_t>::max();
  struct Row {
    std::u16string text;
    std::uint64_t maximum;
    bool wide;
    std::uint64_t expected;  // meaningful when accepted
    bool accepted;
  };
  // The maximum is inclusive, and leading zeros are allowed. 4294967296 is 2^32, which would
  // become 0 if cut to 32 bits and then pass the limit, so it must be refused as an overflow.
  // Signs, spaces, hexadecimal and digits outside ASCII are refused.
  const Row rows[] = {
      {u"0", 65535, false, 0, true},
      {u"007", 65535, false, 7, true},
      {u"65535", 65535, false, 65535, true},
      {u"65536", 65535, false, 0, false},
      {u"4294967296", 65535, false, 0, false},  // beyond 32 bits: the caller's message still
      {u"20000000", 20'000'000, false, 20'000'000, true},
      {u"20000001", 20'000'000, false, 0, false},
      {u"18446744073709551615", k_u64_max, true, k_u64_max, true},
      {u"18446744073709551616", k_u64_max, true, 0, false},
      {u"99999999999999999999999", k_u64_max, true, 0, false},
      {u"", k_u64_max, true, 0, false},
      {u"+1", k_u64_max, true, 0, false},
      {u"-1", k_u64_max, true, 0, false},
      {u" 1", k_u64_max, true, 0, false},
      {u"1 ", k_u64_max, true, 0, false},
      {u"0x10", k_u64_max, true, 0, false},
      {u"\u0661", k_u64_max, true, 0, false},  // an Arabic-Indic digit one
      {u"\uFF11", k_u64_max, true, 0, false},  // a full-width digit one
  };
  for (const Row& row : rows) {
    std::uint64_t value = 0;
    const std::string error = ErrorOf([&] {
      value = row.wide
                  ? ParseDecimalU64(row.text, row.maximum, k_offset)
                  : ParseDecimalU32(row.text, static_cast<std::uint32_t>(row.maximum), k_group);
    });
    if (row.accepted) {
      EXPECT_EQ(error, "") << row.text.size();
      EXPECT_EQ(value, row.expected);
    } else {
      EXPECT_EQ(error, row.wide ? k_offset : k_group) << row.expected;
    }
  }
}

TEST(ValueParsers, Colors) {
  struct Row {
    std::u16string text;
    std::uint32_t color;
    std::uint32_t alpha;  // 99: left as it was
    bool accepted;
  };
  // Three channels set only the colour, while a fourth sets alpha as well: "1,2,3,4" gives
  // 0x010203 and alpha 4. An empty channel is refused wherever it stands, including after a
  // trailing comma.
  const Row rows[] = {
      {u"255,255,255", 0x00FFFFFF, 99, true},
      {u"0,0,0", 0, 99, true},
      {u"1,2,3,4", 0x010203, 4, true},
      {u"10,20,30,255", 0x0A141E, 255, true},
      {u"256,0,0", 0, 0, false},
      {u"1,2", 0, 0, false},
      {u"1,2,3,4,5", 0, 0, false},
      {u"1,2,3,", 0, 0, false},
      {u",1,2,3", 0, 0, false},
      {u"1,,3", 0, 0, false},
      {u",,", 0, 0, false},
      {u"", 0, 0, false},
      {u"1, 2,3", 0, 0, false},
  };
  for (const Row& row : rows) {
    GozPart part;
    // No accepted row supplies 99 as its alpha, so finding it afterwards means the parser did not
    // write the field.
    part.alpha = 99;
    const std::string error = ErrorOf([&] { ParseGozColor(row.text, part); });
    if (row.accepted) {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(part.has_color);
      EXPECT_EQ(part.color, row.color);
      EXPECT_EQ(part.alpha, row.alpha);
    } else {
      EXPECT_EQ(error, k_color);
      EXPECT_FALSE(part.has_color);  // a refusal leaves the record unchanged
      EXPECT_EQ(part.color, 0u);
      EXPECT_EQ(part.alpha, 99u);
    }
  }
}

TEST(ValueParsers, ObjectNames) {
  const std::u16string three_byte_char = u"\u4E2D";  // 3 bytes in UTF-8
  struct Row {
    std::u16string name;
    std::string error;
  };
  // The limit of 1024 counts UTF-8 bytes, not characters: 341 three-byte characters make 1023
  // bytes and pass, 342 make 1026 and fail. Half of a surrogate pair has no UTF-8 form and is
  // refused, whereas the emoji is a complete pair.
  const Row rows[] = {
      {std::u16string(1024, u'a'), ""},
      {std::u16string(1025, u'a'), "Invalid or oversized object name"},
      {[&] {
         std::u16string s;
         for (int i = 0; i < 341; ++i) s += three_byte_char;
         return s;
       }(),
       ""},
      {[&] {
         std::u16string s;
         for (int i = 0; i < 342; ++i) s += three_byte_char;
         return s;
       }(),
       "Invalid or oversized object name"},
      {u"", "Object name must not be empty"},
      {std::u16string(1, char16_t{0xD800}), "Invalid or oversized object name"},
      {std::u16string{u'a', char16_t{0xDC80}}, "Invalid or oversized object name"},
      {u"\U0001F48D ring", ""},
  };
  for (const Row& row : rows) {
    std::string utf8;
    EXPECT_EQ(ErrorOf([&] { utf8 = GozObjectNameToUtf8(row.name); }), row.error) << row.name.size();
    if (row.error.empty()) {
      // Converting back must restore the original name, so an accepted name loses nothing.
      EXPECT_EQ(Utf8ToUtf16(utf8), row.name);
    }
  }
  EXPECT_EQ(GozObjectNameToUtf8(u"\u4E2Dx"),
            "\xE4\xB8\xAD"
            "x");
}

TEST(ValueParsers, ManifestValues) {
  struct Row {
    std::string utf8;
    std::string error;
  };
  // Strict UTF-8 is required, and malformed input is refused rather than replaced. An empty value
  // has a message of its own.
  const Row rows[] = {
      {"plain", ""},
      {"\xE4\xB8\xAD", ""},
      {"", "Empty UTF-8 value in parts manifest"},
      {"\x80", "Invalid UTF-8 in parts manifest"},
      {"a\xE4\xB8", "Invalid UTF-8 in parts manifest"},         // a sequence cut short
      {"\xC0\xAF", "Invalid UTF-8 in parts manifest"},          // overlong
      {"\xED\xA0\x80", "Invalid UTF-8 in parts manifest"},      // an encoded surrogate
      {"\xF4\x90\x80\x80", "Invalid UTF-8 in parts manifest"},  // above U+10FFFF
  };
  for (const Row& row : rows) {
    std::u16string wide;
    EXPECT_EQ(ErrorOf([&] { wide = GozManifestToWide(row.utf8); }), row.error) << row.utf8;
    if (row.error.empty()) {
      // Checks the accepted values by a round trip instead of listing their UTF-16 form.
      EXPECT_EQ(Utf16ToUtf8(wide), row.utf8);
    }
  }
}

TEST(ValueParsers, ArgumentsKeepInvalidBytesAsUnpairedSurrogates) {
  EXPECT_EQ(ArgumentToUtf16("a\xE4\xB8\xAD"), u"a\u4E2D");
  // The literal is split because a hex escape takes in as many hex digits as follow, and "b" is
  // one.
  const std::u16string escaped = ArgumentToUtf16(
      "a\xFF"
      "b");
  ASSERT_EQ(escaped.size(), 3u);
  // The invalid byte is kept as 0xDC00 plus its value, here 0xDC00 + 0xFF = 0xDCFF. Argument
  // conversion therefore succeeds, and the refusal comes later, when the name is turned into
  // UTF-8.
  EXPECT_EQ(escaped[1], char16_t{0xDCFF});
  EXPECT_EQ(ErrorOf([&] { GozObjectNameToUtf8(escaped); }), "Invalid or oversized object name");
  // A valid four-byte character becomes a proper surrogate pair and is not treated as an escaped
  // byte.
  EXPECT_EQ(ArgumentToUtf16("\U0001F48D"), u"\U0001F48D");
}

}  // namespace
}  // namespace ov::gozwright
