// u64 sums and products that stop at the largest value instead of wrapping: every byte and
// triangle estimate of the preparation counts this way.
#pragma once

#include <cstdint>
#include <limits>

namespace ov::raster::sat {

inline constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

inline std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kMax : r;
}
inline std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? kMax : r;
}

}  // namespace ov::raster::sat
