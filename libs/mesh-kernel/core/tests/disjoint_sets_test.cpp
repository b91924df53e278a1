/*
 * Pins down what callers of the union-find see: which root a union returns, how components get
 * numbered, and that bad indices throw.
 */
#include "mesh-kernel/disjoint_sets.hpp"

#include <gtest/gtest.h>

#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel {
namespace {

TEST(DisjointSets, EqualRanksKeepTheSmallerRoot) {
  // Both argument orders run, so the tie must be decided by value, not position.
  for (const auto& [a, b] : {std::pair{3u, 5u}, std::pair{5u, 3u}}) {
    DisjointSets sets(8);
    EXPECT_EQ(sets.unite(a, b), 3u);
    EXPECT_EQ(sets.find(5), 3u);
    // Rank 1 now: a fresh element goes under 3 even though it is smaller.
    EXPECT_EQ(sets.unite(0, 5), 3u);
  }
}

TEST(DisjointSets, ComponentsAreNumberedByFirstElement) {
  DisjointSets sets(3);
  sets.unite(0, 2);
  std::vector<std::int32_t> labels;
  EXPECT_EQ(sets.connected_components(labels), 2);
  EXPECT_EQ(labels, (std::vector<std::int32_t>{0, 1, 0}));

  DisjointSets chain(6);
  chain.unite(5, 4);
  chain.unite(3, 4);
  chain.unite(1, 0);
  // Reuses labels, which still holds three entries; 2 stays alone and gets label 1 between {0, 1}
  // and {3, 4, 5}.
  EXPECT_EQ(chain.connected_components(labels), 3);
  EXPECT_EQ(labels, (std::vector<std::int32_t>{0, 0, 1, 2, 2, 2}));
}

TEST(DisjointSets, OutOfRangeIsAnInternalError) {
  DisjointSets sets(4);
  // Four elements make 3 the last valid index.
  EXPECT_THROW(sets.find(4), InternalError);
  EXPECT_THROW(sets.unite(0, 9), InternalError);
}

}  // namespace
}  // namespace ov::kernel
