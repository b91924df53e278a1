/*
 * Computes stable orderings of items by integer key, returned as index permutations: entry r is
 * the index of the item at rank r, and the inputs are not moved. 64-bit keys go through a counting
 * radix sort, 32-bit codes through a radix or comparison sort depending on their count. A code
 * ordering can then be passed to count_coded with the same codes to find where the NO_CODE items
 * begin.
 */
#include "stable_order.hpp"

#include <algorithm>
#include <array>

#include "mesh-kernel/collider.hpp"
#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel {

namespace {

// Least-significant-digit radix sort in three stable counting passes (11, 11 and 10 bits).
std::vector<std::uint32_t> radix_order(const std::vector<std::uint32_t>& codes) {
  const std::size_t n = codes.size();
  std::vector<std::uint32_t> order(n), scratch(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  constexpr int kShifts[3] = {0, 11, 22};
  for (int shift : kShifts) {
    std::array<std::size_t, 2048> start{};
    for (std::size_t i = 0; i < n; ++i) ++start[(codes[i] >> shift) & 2047u];
    std::size_t sum = 0;
    // Turns counts into first output slots: counts 2, 0, 3 become starts 0, 2, 2.
    for (std::size_t& s : start) {
      const std::size_t c = s;
      s = sum;
      sum += c;
    }
    // Walking the previous pass's order forwards keeps ties in place, which preserves the work of
    // the lower digits.
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t item = order[i];
      scratch[start[(codes[item] >> shift) & 2047u]++] = item;
    }
    order.swap(scratch);
  }
  return order;
}

}  // namespace

std::vector<std::uint32_t> stable_order_by_key(const std::vector<std::uint64_t>& keys) {
  const std::size_t n = keys.size();
  if (n > UINT32_MAX) internal_error("too many items to order by key");
  std::vector<std::uint32_t> order(n), scratch(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  // Four 16-bit digits; a digit every key shares is skipped.
  std::vector<std::size_t> counts(4 * 65536, 0);
  // One sweep fills all four histograms, since digit counts do not depend on the order of the
  // items.
  for (const std::uint64_t k : keys)
    for (int d = 0; d < 4; ++d) ++counts[static_cast<std::size_t>(d) * 65536 + ((k >> (16 * d)) & 0xFFFFu)];
  for (int d = 0; d < 4; ++d) {
    std::size_t* start = counts.data() + static_cast<std::size_t>(d) * 65536;
    // The n == 0 test must come first because keys[0] is read next.
    if (n == 0 || start[(keys[0] >> (16 * d)) & 0xFFFFu] == n) continue;
    std::size_t sum = 0;
    for (std::size_t b = 0; b < 65536; ++b) {
      const std::size_t c = start[b];
      start[b] = sum;
      sum += c;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t item = order[i];
      scratch[start[(keys[item] >> (16 * d)) & 0xFFFFu]++] = item;
    }
    order.swap(scratch);
  }
  return order;
}

std::vector<std::uint32_t> stable_order_by_code(const std::vector<std::uint32_t>& codes) {
  if (codes.size() > UINT32_MAX) internal_error("too many items to order by code");
  // Both branches return the same permutation, as a stable ascending order is unique; the size
  // only selects the method.
  if (codes.size() >= 4096) return radix_order(codes);
  std::vector<std::uint32_t> order(codes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return codes[a] < codes[b]; });
  return order;
}

std::size_t count_coded(const std::vector<std::uint32_t>& codes,
                        const std::vector<std::uint32_t>& order) {
  // The binary search needs every NO_CODE item at the end of order. With codes {7, NO_CODE, 3} and
  // order {2, 0, 1} the result is 2.
  const auto first_removed = std::partition_point(
      order.begin(), order.end(), [&](std::uint32_t i) { return codes[i] != NO_CODE; });
  return static_cast<std::size_t>(first_removed - order.begin());
}

}  // namespace ov::kernel
