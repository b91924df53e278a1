// The key sort against std::sort, on one thread and on the pool.
#include "mesh-kernel/key_sort.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <random>
#include <vector>

namespace ov::kernel {
namespace {

void expect_sorted_as_std(std::vector<std::uint64_t> keys) {
  std::vector<std::uint64_t> expected = keys;
  std::sort(expected.begin(), expected.end());
  for (const int threads : {1, 3, 32}) {
    std::vector<std::uint64_t> got = keys;
    tbb::task_arena arena(threads);
    arena.execute([&] { sort_keys(got); });
    ASSERT_EQ(got, expected) << keys.size() << " keys on " << threads << " threads";
  }
}

TEST(KeySort, SortsAsStdSortOnAnyThreadCount) {
  std::mt19937_64 rng(5);
  for (const std::size_t n : {0u, 1u, 1000u, 32'767u, 32'768u, 100'001u, 600'000u}) {
    std::vector<std::uint64_t> keys(n);
    // Full 64-bit keys.
    for (auto& k : keys) k = rng();
    expect_sorted_as_std(keys);
    // Edge-like keys: two 21-bit halves, many repeats.
    for (auto& k : keys) k = ((rng() % 2'000'000) << 32) | (rng() % 2'000'000);
    expect_sorted_as_std(keys);
    // Keys sharing their high and low bits, differing in a narrow middle window.
    for (auto& k : keys) k = 0xABCD000000000F0Full | ((rng() % 4096) << 20);
    expect_sorted_as_std(keys);
    // All equal.
    std::fill(keys.begin(), keys.end(), 0x1234u);
    expect_sorted_as_std(keys);
  }
}

}  // namespace
}  // namespace ov::kernel
