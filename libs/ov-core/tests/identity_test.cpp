/*
 * Pins the text form and order of persistent identities: 32 lowercase hex digits of namespace, a
 * dash at index 32, then 16 digits of serial, 49 characters in all. Accepted texts are parsed and
 * must print back unchanged through both to_string and fmt, while near misses must give no value.
 * The namespace half is also tested alone, through its own parse and format functions.
 */
#include "ov-core/identity.hpp"

#include <gtest/gtest.h>

#include <string>

namespace identity = ov::core::identity;
using identity::PersistentId;

namespace {

// Padded to the full 32 digits; value 1 is the smallest namespace that parses, since zero is
// refused.
const std::string kNs1 = std::string(31, '0') + "1";
const std::string kSerial2 = std::string(15, '0') + "2";

TEST(PersistentId, CanonicalTextRoundTrips) {
  const std::string texts[] = {
      kNs1 + "-" + kSerial2,
      kNs1 + "-" + std::string(16, '0'),  // serial zero is allowed
      "0123456789abcdef0123456789abcdef-fedcba9876543210",
      std::string(32, 'f') + "-" + std::string(16, 'f'),
      "0fffffffffffffffffffffffffffffff-0000000000000001",  // below 2^124: leading zero kept
  };
  for (const auto& text : texts) {
    const auto id = PersistentId::parse(text);
    // Stops the test here on failure, before the empty optional is dereferenced below.
    ASSERT_TRUE(id.has_value()) << text;
    EXPECT_EQ(id->to_string(), text);
    EXPECT_EQ(fmt::format("{}", *id), text);
  }
  const auto id = PersistentId::parse(kNs1 + "-" + kSerial2);
  EXPECT_EQ(id->namespace_, 1u);
  EXPECT_EQ(id->serial, 2u);
}

TEST(PersistentId, RefusesNonCanonicalText) {
  const std::string good = kNs1 + "-" + kSerial2;
  std::string upper = good;
  // Index 31 held the only non-zero digit; the namespace now ends in "BA", still non-zero, so only
  // the letter case can cause the refusal.
  upper[31] = 'A';
  upper[30] = 'B';
  std::string upper_serial = good;
  upper_serial[40] = 'F';
  std::string dash_moved = good;
  // Turns "01-0" into "0-10" around the separator, keeping the length at 49.
  std::swap(dash_moved[31], dash_moved[32]);
  std::string non_ascii = good;
  non_ascii[5] = '\xc3';
  const std::string refused[] = {
      good.substr(1),                                           // 48 characters
      good + "0",                                               // 50 characters
      upper,                                                    // upper-case namespace digits
      upper_serial,                                             // upper-case serial digit
      dash_moved,                                               // '-' at position 31
      std::string(32, '0') + "-" + kSerial2,                    // zero namespace, non-zero serial
      non_ascii,                                                // non-ASCII byte
      std::string(32, '1') + "+" + kSerial2,                    // no '-' at all
      std::string(32, '1') + "-" + std::string(15, '0') + "-",  // second '-'
      "",
  };
  for (const auto& text : refused) EXPECT_FALSE(PersistentId::parse(text).has_value()) << text;
}

TEST(PersistentId, OrderedByNamespaceThenSerial) {
  const PersistentId a{1, 9};
  const PersistentId b{2, 0};
  const PersistentId c{2, 1};
  // Only the top bit is set, so a signed comparison would sort this value below c.
  const PersistentId high{identity::Uint128{1} << 127, 0};
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, high);  // compared as unsigned 128-bit numbers
}

TEST(Namespace, ParseAndFormat) {
  EXPECT_EQ(identity::parse_namespace(kNs1), identity::Uint128{1});
  EXPECT_EQ(identity::format_namespace(1), kNs1);
  // Digits at both ends of the 128 bits, so losing the upper half would break the round trip.
  const std::string full = "8000000000000000000000000000000a";
  ASSERT_TRUE(identity::parse_namespace(full).has_value());
  EXPECT_EQ(identity::format_namespace(*identity::parse_namespace(full)), full);

  // Zero, one digit short, one digit long, and an upper-case digit.
  const std::string refused[] = {std::string(32, '0'), std::string(31, '1'), std::string(33, '1'),
                                 std::string(31, '0') + "A"};
  for (const auto& text : refused) EXPECT_FALSE(identity::parse_namespace(text)) << text;
}

TEST(Namespace, RandomNamespacesAreNonZeroAndDiffer) {
  const auto a = identity::random_namespace();
  const auto b = identity::random_namespace();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, 0u);
  EXPECT_NE(*a, *b);
}

}  // namespace
