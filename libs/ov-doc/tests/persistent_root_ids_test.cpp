/*
 * Exercises the table that ties root numbers to persistent identities. A saved list supplies
 * identities by position, and a root past its end gets the allocation namespace paired with its
 * own root number. Lookups by root answer after ensure_roots has named that root, so the tests
 * call it before expecting an identity. The later tests open tables with a drawn namespace, from a
 * scripted source or the default one.
 */
#include "ov-doc/persistent_root_ids.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace ov::doc;

namespace {

constexpr Uint128 kDoc = 0xD0C;
constexpr Uint128 kAlloc = 0xA11C;

// kA and kB share their first field, so lists holding both are accepted only if identities are
// compared on both fields.
const PersistentId kA{5, 1};
const PersistentId kB{5, 2};
const PersistentId kC{6, 0};

TEST(PersistentRootIds, EmptyTableAllocatesOnceRootsAreNamed) {
  auto table = PersistentRootIds::from_saved(kDoc, kAlloc, {});
  ASSERT_TRUE(table);
  EXPECT_EQ(table->document_namespace(), kDoc);
  EXPECT_FALSE(table->id_of_root(0));
  const std::vector<std::uint64_t> roots = {0};
  table->ensure_roots(roots);
  EXPECT_EQ(table->id_of_root(0), (PersistentId{kAlloc, 0}));
}

TEST(PersistentRootIds, RefusalsInOrder) {
  // The middle case repeats {kAlloc, 1}, which is both a duplicate and a collision; expecting the
  // duplicate message pins that check as the one reported first.
  const struct {
    std::vector<PersistentId> saved;
    const char* message;
  } cases[] = {
      {{kA, kB, kA}, "duplicate persistent root identity"},
      {{{kAlloc, 1}, kB, {kAlloc, 1}}, "duplicate persistent root identity"},  // both faults
      {{kA, {kAlloc, 7}}, "allocation namespace collides with a saved root"},
  };
  for (const auto& c : cases) {
    const auto table = PersistentRootIds::from_saved(kDoc, kAlloc, c.saved);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().message(), c.message);
  }
}

TEST(PersistentRootIds, OnlyRootsOfTheLatestCallAnswer) {
  const std::vector<PersistentId> saved = {kA, kB, kC};
  auto table = PersistentRootIds::from_saved(kDoc, kAlloc, saved);
  ASSERT_TRUE(table);
  EXPECT_FALSE(table->id_of_root(0));  // nothing before the first ensure_roots

  table->ensure_roots(std::vector<std::uint64_t>{0, 2, 2, 9});
  EXPECT_EQ(table->id_of_root(0), kA);
  EXPECT_FALSE(table->id_of_root(1));
  EXPECT_EQ(table->id_of_root(2), kC);
  EXPECT_EQ(table->id_of_root(9), (PersistentId{kAlloc, 9}));  // beyond the saved list
  EXPECT_EQ(table->roots_by_id().size(), 3u);                  // root 2 named twice: one entry

  table->ensure_roots(std::vector<std::uint64_t>{1});
  EXPECT_FALSE(table->id_of_root(0));
  EXPECT_EQ(table->id_of_root(1), kB);
  // Three saved identities plus the one made for root 9 give 4, although only root 1 is currently
  // named.
  EXPECT_EQ(table->ids_by_root().size(), 4u);  // identities once given are kept
  table->ensure_roots(std::vector<std::uint64_t>{9});
  EXPECT_EQ(table->id_of_root(9), (PersistentId{kAlloc, 9}));
}

// A drawn namespace that is zero or equals a saved one is drawn again instead of refusing.
TEST(PersistentRootIds, OpeningRedrawsACollidingNamespace) {
  const std::vector<PersistentId> saved = {kA, kC};
  // 6 is taken by kC, 0 is not allowed and 5 is taken by kA, so the fourth draw is the first
  // usable one and next ends at 4.
  std::vector<Uint128> draws = {6, 0, 5, kAlloc};
  std::size_t next = 0;
  const auto source = [&]() -> std::expected<Uint128, std::error_code> { return draws[next++]; };
  const auto table = PersistentRootIds::open_saved(kDoc, saved, source);
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_EQ(table->allocation_namespace(), kAlloc);
  EXPECT_EQ(next, 4u);
  EXPECT_EQ(table->ids_by_root().at(1), kC);

  const auto failing = []() -> std::expected<Uint128, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::function_not_supported));
  };
  // An error from the source ends the opening, unlike a colliding draw, and its text follows the
  // prefix.
  const auto refused = PersistentRootIds::open_saved(kDoc, saved, failing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "cannot draw an allocation namespace: Function not implemented");
  const std::vector<PersistentId> duplicated = {kA, kA};
  EXPECT_EQ(PersistentRootIds::open_saved(kDoc, duplicated).error().message(),
            "duplicate persistent root identity");
}

TEST(PersistentRootIds, FreshIdsFromTheRandomSource) {
  const std::vector<PersistentId> saved = {kA};
  const auto first = PersistentRootIds::open_saved(kDoc, saved);
  const auto second = PersistentRootIds::open_saved(kDoc, saved);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->allocation_namespace(), 0u);
  EXPECT_NE(first->allocation_namespace(), second->allocation_namespace());
}

}  // namespace
