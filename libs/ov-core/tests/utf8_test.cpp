/*
 * Pins the UTF-8 helpers for repair, validation, decoding, trimming and encoding against exact
 * bytes.
 */
#include "ov-core/utf8.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ov::core::utf8 {
namespace {

std::string lossy_of(std::vector<std::uint8_t> bytes) { return lossy(bytes); }

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  EXPECT_EQ(lossy_of({'a', 0xE4, 0xB8, 0xAD}), "a\xE4\xB8\xAD");
  // The expected literal is split because a hex escape swallows following hex digits: "\xBDb"
  // would be one escape.
  EXPECT_EQ(lossy_of({0xFF, 'b'}),
            "\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lossy_of({0xE4, 0xB8, 'c'}),
            "\xEF\xBF\xBD"
            "c");                                                 // truncated: one replacement
  EXPECT_EQ(lossy_of({0xC0, 0x80}), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  // After 0xED only 0x80 to 0x9F may follow, so 0xA0 ends the subpart and each byte gets its own
  // replacement.
  EXPECT_EQ(lossy_of({0xED, 0xA0, 0x80}), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_TRUE(is_valid("\xE4\xB8\xAD"));
  EXPECT_FALSE(is_valid("\xE4\xB8"));
  // Two ASCII bytes plus one three-byte character give 5; 0xFF ends the prefix.
  EXPECT_EQ(valid_prefix("ab\xE4\xB8\xAD\xFFz"), 5u);
  EXPECT_EQ(valid_prefix("ab"), 2u);
  std::size_t length = 0;
  EXPECT_EQ(decode("a\xE4\xB8\xAD", 1, length), U'\u4E2D');
  EXPECT_EQ(length, 3u);
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\xE3\x80\x80gold\xC2\xA0\n"), "gold");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // U+200B is not white space
  EXPECT_EQ(trim_white_space("   "), "");
}

TEST(Utf8, AppendEncodesEachLength) {
  std::string out;
  // One code point for each encoded length, from one to four bytes.
  for (std::uint32_t cp : {0x41u, 0xE9u, 0x4E2Du, 0x1F600u}) {
    append(out, cp);
  }
  EXPECT_EQ(out, "A\u00e9\u4e2d\U0001F600");
  EXPECT_TRUE(is_valid(out));
}

}  // namespace
}  // namespace ov::core::utf8
