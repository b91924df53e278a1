#include "ov-raster/render/repeated_sum.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace ov::raster {
namespace {

float looped(float value, float step, std::uint64_t count) {
  for (std::uint64_t n = 0; n < count; ++n) value += step;
  return value;
}

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

struct Walk {
  float value;
  float step;
  std::uint64_t count;
};

// Crossings of binades up and down, through zero and the subnormals, ties on both parities,
// increments that vanish, overflow to infinity and NaN.
const Walk kWalks[] = {
    {0.0f, 0.1f, 100'000},
    {1.0f, 0x1p-24f, 1000},             // half a spacing: ties to even, the value stays
    {1.0f + 0x1p-23f, 0x1p-24f, 1000},  // odd significand: the first tie moves it
    {1.0f, 3 * 0x1p-24f, 200'000},      // 1.5 spacings: ties alternate with the parity
    {1.0f + 0x1p-23f, 3 * 0x1p-24f, 200'000},
    {-3.5f, 0.0123f, 300'000},  // through zero upwards
    {2.5f, -1e-3f, 50'000},
    {0x1p-130f, -0x1p-149f, 100'000},  // subnormal spacing across zero
    {-0.0f, 0.0f, 100},
    {0.0f, -0.0f, 100},
    {-0.0f, -0.0f, 100},
    {1e30f, 1e-10f, 1'000'000},  // the increment rounds away
    {3e38f, 1e37f, 200},         // up to infinity
    {-3e38f, -2e37f, 200},
    {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 100},
    {std::numeric_limits<float>::quiet_NaN(), 1.0f, 100},
    {-1.7985e21f, 8.4e11f, 2'000'000},
    {-2147483648.0f, 0.37f, 3'000'000},
    {123.456f, 0.0f, 1000},
};

TEST(RepeatedSum, EqualsTheLoopBitForBit) {
  for (const Walk& w : kWalks) {
    for (const std::uint64_t n :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{17}, w.count / 3, w.count}) {
      EXPECT_EQ(bits(repeated_sum(w.value, w.step, n)), bits(looped(w.value, w.step, n)))
          << w.value << " + " << w.step << " x " << n;
    }
  }
}

// Seeded trials biased towards small spacings and long runs.
TEST(RepeatedSum, RandomWalksEqualTheLoop) {
  std::mt19937_64 random(20261219);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::uniform_int_distribution<std::uint64_t> length(0, 60'000);
  for (int trial = 0; trial < 600; ++trial) {
    const float value = std::ldexp(unit(random), exponent(random));
    const float step = std::ldexp(unit(random), exponent(random) - 8);
    const std::uint64_t n = length(random);
    ASSERT_EQ(bits(repeated_sum(value, step, n)), bits(looped(value, step, n)))
        << value << " + " << step << " x " << n;
  }
}

// Billions of additions, as an edge from a vertex at a row of -1.8e21 asks for, come back at
// once; the loop would take minutes. The fixed points are known without it.
TEST(RepeatedSum, HugeCountsEndWithTheirFixedPoint) {
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 40;
  EXPECT_EQ(repeated_sum(1e30f, 1e-10f, kHuge), 1e30f);
  EXPECT_EQ(repeated_sum(0.0f, 1.0f, kHuge), 16777216.0f);  // 2^24 + 1 rounds back to 2^24
  EXPECT_EQ(repeated_sum(-16777216.0f, 0.75f, kHuge), 16777216.0f);
  EXPECT_TRUE(std::isinf(repeated_sum(1.0f, 1e37f, kHuge)));
  EXPECT_EQ(repeated_sum(1.0f, 1e30f, kHuge), 0x1p124f);  // 1e30 is below half a spacing there
}

}  // namespace
}  // namespace ov::raster
