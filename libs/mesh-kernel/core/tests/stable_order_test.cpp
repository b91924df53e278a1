// The stable orders against std::stable_sort, above all on codes that are already (nearly) in
// order, where the order is read off without sorting.
#include "stable_order.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "mesh-kernel/collider.hpp"

namespace ov::kernel {
namespace {

std::vector<std::uint32_t> reference_order(const std::vector<std::uint32_t>& codes) {
  std::vector<std::uint32_t> order(codes.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return codes[a] < codes[b]; });
  return order;
}

// Non-decreasing codes with runs of equal ones, every `removed_every`-th one NO_CODE.
std::vector<std::uint32_t> ordered_codes(std::size_t n, std::uint32_t removed_every,
                                         std::mt19937& rng) {
  std::vector<std::uint32_t> codes(n);
  std::uint32_t code = 0;
  for (std::uint32_t& c : codes) {
    code += static_cast<std::uint32_t>(rng() % 3);
    c = removed_every != 0 && rng() % removed_every == 0 ? NO_CODE : code;
  }
  return codes;
}

void expect_reference_order(const std::vector<std::uint32_t>& codes) {
  const std::vector<std::uint32_t> expected = reference_order(codes);
  EXPECT_EQ(stable_order_by_code(codes), expected);
  std::vector<std::uint64_t> work(2 * codes.size());
  EXPECT_EQ(stable_order_by_code(codes, work), expected);
}

TEST(StableOrderByCode, OrderedOrNearlyOrderedCodesGiveTheStableOrderOnAnyThreadCount) {
  for (const int threads : {1, 4}) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    std::mt19937 rng(7);
    // Sizes around the parallel threshold and the check's blocks of 2^15 codes.
    for (const std::size_t n : {4096u, 32767u, 32768u, 32769u, 100000u, 300000u}) {
      SCOPED_TRACE(n);
      expect_reference_order(ordered_codes(n, 0, rng));   // in order
      expect_reference_order(ordered_codes(n, 20, rng));  // in order, some removed
      std::vector<std::uint32_t> all_removed(n, NO_CODE);
      expect_reference_order(all_removed);
      // One code out of place: first, last, at a block boundary, in a block's middle.
      for (const std::size_t at :
           {std::size_t{0}, n - 1, std::min(n - 1, std::size_t{32768}), n / 2}) {
        std::vector<std::uint32_t> codes = ordered_codes(n, 20, rng);
        codes[at] = at == 0 ? codes[n - 1] + 5 : 0;
        expect_reference_order(codes);
      }
      // Two blocks each in order but the second starting below the first's end.
      std::vector<std::uint32_t> codes = ordered_codes(n, 0, rng);
      std::rotate(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(n / 3), codes.end());
      expect_reference_order(codes);
    }
  }
}

TEST(StableOrderByCode, ShuffledCodesGiveTheStableOrder) {
  std::mt19937 rng(11);
  std::vector<std::uint32_t> codes = ordered_codes(200000, 10, rng);
  std::shuffle(codes.begin(), codes.end(), rng);
  expect_reference_order(codes);
}

// Shuffled codes of the shapes faces and vertices give (Morton codes over the whole box, most
// of them crowded into one corner so that one bucket of the first pass is far larger than the
// rest, few distinct codes, codes differing only in their low bits, every bit), with removed
// items among them: the stable order on one thread and on many.
TEST(StableOrderByCode, ShuffledCodesOfEveryShapeGiveTheStableOrderOnAnyThreadCount) {
  std::mt19937 rng(23);
  const auto code_of = [](std::uint32_t r, int shape) -> std::uint32_t {
    constexpr std::uint32_t kMorton = (1u << 30) - 1;
    if (shape == 0) return r & kMorton;                            // whole box
    if (shape == 1) return r % 8 != 0 ? r % 50'000 : r & kMorton;  // one corner
    if (shape == 2) return r % 37;                                 // few distinct
    if (shape == 3) return (r % 1500) | (5u << 27);                // low bits only
    return r;                                                      // every bit
  };
  for (const std::size_t n : {std::size_t{5000}, std::size_t{70'001}, std::size_t{400'000}}) {
    for (int shape = 0; shape < 5; ++shape) {
      std::vector<std::uint32_t> codes(n);
      for (std::uint32_t& c : codes) {
        c = code_of(static_cast<std::uint32_t>(rng()), shape);
        if (rng() % 16 == 0) c = NO_CODE;
      }
      const std::vector<std::uint32_t> expected = reference_order(codes);
      for (const int threads : {1, 4, 32}) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        SCOPED_TRACE(testing::Message()
                     << n << " codes, shape " << shape << ", " << threads << " threads");
        EXPECT_EQ(stable_order_by_code(codes), expected);
        std::vector<std::uint64_t> work(2 * n);
        EXPECT_EQ(stable_order_by_code(codes, work), expected);
      }
    }
  }
}

// 64-bit keys in the shapes the kernel orders (pairs of vertex indices, areas as descending
// bit patterns, one key for all, keys differing only in their top or bottom bits), with many
// equal keys, around the sizes that change the method (a comparison sort of short lists, radix
// passes, the pool): the stable order on one thread and on many.
TEST(StableOrderByKey, KeysOfEveryShapeGiveTheStableOrderOnAnyThreadCount) {
  std::mt19937_64 rng(71);
  const auto shaped = [&](std::size_t n, int shape) {
    std::vector<std::uint64_t> keys(n);
    for (std::uint64_t& k : keys) {
      const std::uint64_t r = rng();
      switch (shape) {
        case 0: k = ((r % 5000) << 32) | ((r >> 32) % 5000); break;  // vertex pairs
        case 1: k = r % 64; break;                                  // few distinct
        case 2: k = 42; break;                                      // one key
        case 3: k = (r % 3) << 61; break;                           // top bits only
        case 4: k = r; break;                                       // every bit
        default: k = ~(r % 1000); break;                            // descending
      }
    }
    return keys;
  };
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{1000},
                              std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
                              std::size_t{40'000}, std::size_t{200'003}}) {
    for (int shape = 0; shape < 6; ++shape) {
      const std::vector<std::uint64_t> keys = shaped(n, shape);
      std::vector<std::uint32_t> expected(n);
      std::iota(expected.begin(), expected.end(), 0u);
      std::stable_sort(expected.begin(), expected.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
      for (const std::size_t threads : {1u, 32u}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        EXPECT_EQ(stable_order_by_key(keys), expected)
            << n << " keys, shape " << shape << ", " << threads << " threads";
      }
    }
  }
}

}  // namespace
}  // namespace ov::kernel
