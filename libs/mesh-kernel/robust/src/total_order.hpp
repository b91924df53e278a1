#pragma once
// The IEEE 754 total order of doubles as a signed integer key: −0 sorts before +0, negative
// NaNs first and positive NaNs last.

#include <cstdint>
#include <cstring>
#include <limits>

namespace ov::kernel::robust {

inline std::int64_t total_order_key(double v) {
  std::int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits ^ ((bits >> 63) & std::numeric_limits<std::int64_t>::max());
}

}  // namespace ov::kernel::robust
