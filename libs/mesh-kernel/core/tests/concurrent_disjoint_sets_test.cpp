/*
 * Checks that parallel joins end with each set rooted at its smallest element, so the roots depend
 * on the edges and not on thread count or scheduling. A sequential DisjointSets over the same
 * edges supplies the expected partition. Joins run on the pool, and roots are read only after the
 * loop has returned.
 */
#include "mesh-kernel/concurrent_disjoint_sets.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "mesh-kernel/disjoint_sets.hpp"
#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel {
namespace {

// Joins a seeded random edge list on the pool and returns every element's root.
std::vector<std::uint32_t> roots_after_joins(
    std::uint32_t n, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges,
    std::size_t threads) {
  // The cap holds only while this object lives, so it must stand before the loop; it ends on
  // return, leaving the next thread count unaffected.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  ConcurrentDisjointSets sets(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, edges.size(), 64),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i < r.end(); ++i)
                        sets.unite(edges[i].first, edges[i].second);
                    });
  std::vector<std::uint32_t> roots(n);
  for (std::uint32_t v = 0; v < n; ++v) roots[v] = sets.find(v);
  return roots;
}

TEST(ConcurrentDisjointSets, EverySetIsRootedAtItsSmallestElementOnAnyThreadCount) {
  constexpr std::uint32_t n = 200'000;
  std::mt19937 rng(17);
  std::uniform_int_distribution<std::uint32_t> pick(0, n - 1);
  // Fewer edges than elements: many sets of many sizes, long chains among them.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges(n * 9 / 10);
  for (auto& e : edges) e = {pick(rng), pick(rng)};
  DisjointSets reference(n);
  for (const auto& [a, b] : edges) reference.unite(a, b);
  std::vector<std::uint32_t> smallest(n, UINT32_MAX);
  for (std::uint32_t v = 0; v < n; ++v) {
    // The reference may root a set at any member, so the minimum is gathered per root first and
    // copied to members afterwards: {3, 8} rooted at 8 gives smallest[8] = 3, then 3 for both.
    std::uint32_t& s = smallest[reference.find(v)];
    if (v < s) s = v;
  }
  std::vector<std::uint32_t> expected(n);
  for (std::uint32_t v = 0; v < n; ++v) expected[v] = smallest[reference.find(v)];
  for (const std::size_t threads : {1, 4, 32}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(roots_after_joins(n, edges, threads), expected);
  }
}

TEST(ConcurrentDisjointSets, JoinsInEitherOrderAndOutOfRangeIsAnInternalError) {
  ConcurrentDisjointSets sets(6);
  sets.unite(5, 4);
  sets.unite(2, 5);
  sets.unite(3, 3);
  // The root moves from 4 to 2 with the second join, and 4 must follow although only 5 was named.
  EXPECT_EQ(sets.find(4), 2u);
  EXPECT_EQ(sets.find(5), 2u);
  EXPECT_EQ(sets.find(3), 3u);
  EXPECT_EQ(sets.size(), 6u);
  EXPECT_THROW(sets.find(6), InternalError);
  EXPECT_THROW(sets.unite(1, 9), InternalError);
}

}  // namespace
}  // namespace ov::kernel
