/*
 * Checks the text form of ids, the counter they are drawn from and the table that links object ids
 * to list indices. Exact texts are tested on ids built from fixed numbers, because the counter's
 * value depends on what ran earlier in the process; the counter test compares neighbouring values
 * instead.
 */
#include "ov-session/identity.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ov::session {
namespace {

TEST(Identity, ValidateId) {
  const std::string valid[] = {"a", std::string(128, 'x'), "doc-00000002", "obj-0007",
                               "inst.2:x_y"};
  for (const auto& text : valid) EXPECT_EQ(validate_id(text), text);
  // With the valid list this tests the length limit from both sides: 128 characters pass, 129 and
  // none fail.
  const std::string invalid[] = {"", std::string(129, 'x'), "a b", "a/b", "é", "doc\x01"};
  for (const auto& text : invalid) {
    const auto result = validate_id(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error(),
              "ID must contain 1..128 ASCII letters, digits, dot, underscore, colon or hyphen");
  }
}

TEST(Identity, FormatsAreMinimumWidths) {
  EXPECT_EQ(DocumentId::from_number(2).text(), "doc-00000002");
  EXPECT_EQ(DocumentId::from_number(123456789).text(), "doc-123456789");
  EXPECT_EQ(instance_id_text(1), "inst-00000001");
  EXPECT_EQ(object_id_text(7), "obj-0007");
  EXPECT_EQ(object_id_text(123456), "obj-123456");
  // The map key order is the bytes of the text, not the number.
  EXPECT_LT(DocumentId::from_number(123456789), DocumentId::from_number(20000000));
}

TEST(Identity, CounterValuesAreNeverShared) {
  const auto a = DocumentId::next();
  const auto b = next_identity();
  const auto c = DocumentId::next();
  EXPECT_NE(a, c);
  // Holds only while nothing else draws a number between these calls.
  EXPECT_EQ(c, DocumentId::from_number(b + 1));
}

// Index 9 is in the first build only, so an entry left over from it would show in the last two
// lookups.
TEST(ObjectIdTable, RebuildReplacesBothMaps) {
  ObjectIdTable table;
  const std::vector<std::size_t> first{0, 1, 5, 9};
  table.rebuild(first);
  const std::vector<std::size_t> second{0, 1, 5};
  table.rebuild(second);
  EXPECT_EQ(table.by_id().size(), 3u);
  EXPECT_EQ(table.by_index().size(), 3u);
  EXPECT_EQ(table.index_of("obj-0005"), 5u);
  ASSERT_NE(table.id_of(1), nullptr);
  EXPECT_EQ(*table.id_of(1), "obj-0001");
  EXPECT_EQ(table.index_of("obj-0009"), std::nullopt);
  EXPECT_EQ(table.id_of(9), nullptr);
}

}  // namespace
}  // namespace ov::session
