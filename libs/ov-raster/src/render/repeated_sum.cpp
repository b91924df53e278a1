#include "ov-raster/render/repeated_sum.hpp"

#include <bit>
#include <cmath>

namespace ov::raster {
namespace {

// Short walks are left to the loop: it is the definition and the faster path for them.
constexpr std::uint64_t kLoopUpTo = 16;

// The magnitudes of one binade, where every f32 is a multiple of one spacing: [2^e, 2^(e+1)) for
// normal numbers, (0, 2^-126) for the subnormals; the sign is kept apart.
struct Binade {
  double low = 0;   // inclusive
  double high = 0;  // exclusive
  bool negative = false;

  bool holds(double x) const {
    if (x == 0 || std::signbit(x) != negative) return false;
    const double a = std::fabs(x);
    return a >= low && a < high;
  }
};

Binade binade_of(float x) {
  const double a = std::fabs(double{x});
  Binade b;
  b.negative = std::signbit(x);
  if (a < 0x1p-126) {
    b.low = 0x1p-149;
    b.high = 0x1p-126;
  } else {
    const int e = std::ilogb(a);
    b.low = std::ldexp(1.0, e);
    b.high = std::ldexp(1.0, e + 1);
  }
  return b;
}

bool same_bits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// The number of further additions, at most `limit`, that stay in binade `b` from `x`, whose
// rounded increment there is `d`: every exact sum x + i d + step (i < k) and every result
// x + i d (i <= k) must lie in it. With |step| below the binade's top the sums span fewer than
// 53 bits, so f64 holds them exactly. The estimate from the room left is off by a step or two
// at most; a run that cannot be confirmed is simply not taken.
std::uint64_t run_length(const Binade& b, double x, double d, double step, std::uint64_t limit) {
  const auto fits = [&](std::uint64_t k) {
    const auto kd = static_cast<double>(k);
    return b.holds(x + kd * d) && b.holds(x + (kd - 1) * d + step);
  };
  const bool outwards = (d > 0) != b.negative;
  const double room = outwards ? b.high - std::fabs(x) : std::fabs(x) - b.low;
  const double guess = std::floor(room / std::fabs(d));
  std::uint64_t k = guess < static_cast<double>(limit) ? static_cast<std::uint64_t>(guess) : limit;
  for (int tries = 0; k > 0 && tries < 4; ++tries, --k)
    if (fits(k)) return k;
  return 0;
}

}  // namespace

float repeated_sum(float value, float step, std::uint64_t count) {
  while (count > 0) {
    if (count <= kLoopUpTo || !std::isfinite(value) || !std::isfinite(step)) {
      const float next = value + step;
      --count;
      if (same_bits(next, value) || std::isnan(next)) return next;
      value = next;
      continue;
    }
    const float before = value;
    value += step;
    --count;
    if (same_bits(value, before) || std::isnan(value)) return value;
    if (!std::isfinite(value)) continue;  // overflowed: the loop above takes it from here
    // Settled: `before`, the sum that gave `value` and `value` lie in one binade, so the sum was
    // rounded with that binade's spacing (on a tie to an even significand, after which every
    // later tie rounds the same way) and the rounded increment no longer changes there.
    const Binade b = binade_of(value);
    if (value == 0 || !(std::fabs(double{step}) < b.high) || !b.holds(double{before}) ||
        !b.holds(double{before} + double{step}))
      continue;
    const double d = double{value + step} - double{value};
    if (d == 0) return value;
    const std::uint64_t k = run_length(b, double{value}, d, double{step}, count);
    value = static_cast<float>(double{value} + static_cast<double>(k) * d);
    count -= k;
  }
  return value;
}

}  // namespace ov::raster
