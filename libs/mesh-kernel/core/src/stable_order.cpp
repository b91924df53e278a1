#include "stable_order.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "impl_mesh_parallel.hpp"
#include "mesh-kernel/key_sort.hpp"
#include "mesh-kernel/collider.hpp"
#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel {

namespace {

// The stable order by code on the calling thread: a least-significant-digit radix sort in
// three stable counting passes of 11 bits, keeping only 32-bit indices.
std::vector<std::uint32_t> radix_order_sequential(const std::vector<std::uint32_t>& codes) {
  const std::size_t n = codes.size();
  std::vector<std::uint32_t> order(n), scratch(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  for (const int shift : {0, 11, 22}) {
    std::array<std::size_t, 2048> start{};
    for (std::size_t i = 0; i < n; ++i) ++start[(codes[i] >> shift) & 2047u];
    std::size_t sum = 0;
    for (std::size_t& s : start) {
      const std::size_t c = s;
      s = sum;
      sum += c;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t item = order[i];
      scratch[start[(codes[item] >> shift) & 2047u]++] = item;
    }
    order.swap(scratch);
  }
  return order;
}

// Below this many keys the order is found on the calling thread.
constexpr std::size_t kParallelKeys = std::size_t{1} << 15;
// Keys below which one thread's stable order is a comparison sort instead of radix passes.
constexpr std::size_t kSmallKeys = 4096;

// The stable order of n items by the digits of kDigitBits bits that digit(item, shift) gives,
// for the shifts in `shifts` (lowest first): least-significant-digit counting passes over
// `items`, with `scratch` (n more) as the other side. The items are cut into fixed blocks,
// each block counts its digits, the offsets run over digits then blocks and each block
// scatters its items in order, so every pass is stable on any number of threads.
// Returns the side that holds the ordered items.
constexpr int kKeyDigitBits = 11;

template <class Item, class Digit>
Item* radix_passes(Item* items, Item* scratch, std::size_t n, const std::vector<int>& shifts,
                   Digit&& digit) {
  constexpr std::size_t kDigits = std::size_t{1} << kKeyDigitBits;
  constexpr std::size_t kBlock = std::size_t{1} << 15;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  auto each_block = [&](auto&& body) { impl_mesh::for_each_block(n, kBlock, body); };
  std::vector<std::array<std::uint32_t, kDigits>> start(blocks);
  Item* from = items;
  Item* to = scratch;
  for (const int shift : shifts) {
    each_block([&](std::size_t b, std::size_t lo, std::size_t hi) {
      start[b].fill(0);
      for (std::size_t i = lo; i < hi; ++i) ++start[b][digit(from[i], shift)];
    });
    std::uint32_t sum = 0;
    for (std::size_t d = 0; d < kDigits; ++d) {
      for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint32_t c = start[b][d];
        start[b][d] = sum;
        sum += c;
      }
    }
    each_block([&](std::size_t b, std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) to[start[b][digit(from[i], shift)]++] = from[i];
    });
    std::swap(from, to);
  }
  return from;
}

// The parallel form over `work`, 2 * codes.size() entries: the items, each its code and index
// in one 64-bit word (code high, index low), and their scratch copy. One stable pass over all
// items on the top 11 of the bits in which codes differ parts them into 2048 buckets; each
// bucket is then ordered by the lower bits where it lies, in the cache, and the buckets run
// side by side on the pool. Every pass is stable, so the order is that of stable passes over
// all items, the same on any number of threads, while only the first scatter leaves the cache.
std::vector<std::uint32_t> radix_order_in(const std::vector<std::uint32_t>& codes,
                                          std::span<std::uint64_t> work) {
  constexpr std::size_t kDigits = 2048;
  constexpr std::size_t kBlock = std::size_t{1} << 15;
  const std::size_t n = codes.size();
  std::span<std::uint64_t> items = work.first(n), scratch = work.subspan(n, n);
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  auto each_block = [&](auto&& body) { impl_mesh::for_each_block(n, kBlock, body); };
  std::vector<std::uint32_t> differ_in(blocks, 0);
  each_block([&](std::size_t b, std::size_t lo, std::size_t hi) {
    std::uint32_t bits = 0;
    for (std::size_t i = lo; i < hi; ++i) {
      items[i] = (std::uint64_t{codes[i]} << 32) | static_cast<std::uint32_t>(i);
      bits |= codes[i] ^ codes[0];
    }
    differ_in[b] = bits;
  });
  std::uint32_t differing = 0;
  for (const std::uint32_t bits : differ_in) differing |= bits;
  std::vector<std::uint32_t> order;
  impl_mesh::sized_for_overwrite(order, n, std::uint32_t{0});
  if (differing == 0) {
    // One code for all: the index order.
    impl_mesh::for_each_index(n, [&](std::size_t i) { order[i] = static_cast<std::uint32_t>(i); });
    return order;
  }
  const int high = 31 - std::countl_zero(differing);
  const int shift = 32 + std::max(0, high - 10);
  const auto digit = [&](std::uint64_t item) { return (item >> shift) & (kDigits - 1); };
  std::vector<std::array<std::uint32_t, kDigits>> start(blocks);
  each_block([&](std::size_t b, std::size_t lo, std::size_t hi) {
    start[b].fill(0);
    for (std::size_t i = lo; i < hi; ++i) ++start[b][digit(items[i])];
  });
  std::vector<std::uint32_t> bucket(kDigits + 1, 0);
  std::uint32_t sum = 0;
  for (std::size_t d = 0; d < kDigits; ++d) {
    bucket[d] = sum;
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::uint32_t c = start[b][d];
      start[b][d] = sum;
      sum += c;
    }
  }
  bucket[kDigits] = sum;
  each_block([&](std::size_t b, std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) scratch[start[b][digit(items[i])]++] = items[i];
  });
  // With the top digit the whole of the differing bits, a bucket holds one code, its items
  // already in index order by the stable pass. Otherwise each bucket, in index order within
  // each code, is ordered by the bits below its digit in stable passes of its own, with its
  // stretch of `items` (free now) as the other side.
  if (shift > 32) {
    std::vector<int> below;
    for (int s = 32; s < shift; s += kKeyDigitBits) below.push_back(s);
    impl_mesh::for_each_block(kDigits, 1, [&](std::size_t d, std::size_t, std::size_t) {
      const std::size_t lo = bucket[d];
      const std::size_t size = bucket[d + 1] - lo;
      if (size < 2) return;
      const std::uint64_t* sorted =
          radix_passes(scratch.data() + lo, items.data() + lo, size, below,
                       [](std::uint64_t item, int s) { return (item >> s) & (kDigits - 1); });
      if (sorted != scratch.data() + lo) std::copy_n(sorted, size, scratch.data() + lo);
    });
  }
  impl_mesh::for_each_index(
      n, [&](std::size_t i) { order[i] = static_cast<std::uint32_t>(scratch[i]); });
  return order;
}

std::vector<std::uint32_t> radix_order(const std::vector<std::uint32_t>& codes) {
  if (impl_mesh::pool_threads() < 2) return radix_order_sequential(codes);
  impl_mesh::PoolArray<std::uint64_t> work(2 * codes.size(), impl_mesh::for_overwrite);
  return radix_order_in(codes, {work.data(), work.size()});
}

// The bits in which some key differs from the first, gathered in blocks on the pool.
std::uint64_t differing_bits(std::span<const std::uint64_t> keys) {
  constexpr std::size_t kBlock = std::size_t{1} << 15;
  const std::size_t n = keys.size();
  std::vector<std::uint64_t> differ_in((n + kBlock - 1) / kBlock, 0);
  impl_mesh::for_each_block(n, kBlock, [&](std::size_t b, std::size_t lo, std::size_t hi) {
    std::uint64_t bits = 0;
    for (std::size_t i = lo; i < hi; ++i) bits |= keys[i] ^ keys[0];
    differ_in[b] = bits;
  });
  std::uint64_t differing = 0;
  for (const std::uint64_t bits : differ_in) differing |= bits;
  return differing;
}

// The same order on the pool: a radix sort of (key, index) pairs over only the digits in which
// some two keys differ (bits that every key shares decide nothing). When those bits lie within
// 32 of each other each pair is one 64-bit word, (the keys' window of bits, index), else
// twelve bytes; both halves of the sort then take no more memory than a comparison sort of
// 16-byte pairs in place. Every pass is spread over the pool; a comparison sort's first
// partitions run on one thread.
std::vector<std::uint32_t> key_order_parallel(const std::vector<std::uint64_t>& keys) {
  constexpr std::uint64_t kDigitMask = (std::uint64_t{1} << kKeyDigitBits) - 1;
  const std::size_t n = keys.size();
  // The bits in which some key differs from the first.
  const std::uint64_t differing = differing_bits(keys);
  const int low = differing == 0 ? 0 : std::countr_zero(differing);
  const int high = differing == 0 ? 0 : 63 - std::countl_zero(differing);

  std::vector<std::uint32_t> order;
  impl_mesh::sized_for_overwrite(order, n, std::uint32_t{0});
  if (high - low < 32) {
    // (window << 32) | index, the window being the key's bits low .. low + 31.
    const std::uint64_t window = differing == 0 ? 0 : differing >> low;
    std::vector<int> shifts;
    for (int shift = 32; shift < 64; shift += kKeyDigitBits)
      if (((window << 32 >> shift) & kDigitMask) != 0) shifts.push_back(shift);
    impl_mesh::PoolArray<std::uint64_t> items(n, impl_mesh::for_overwrite);
    impl_mesh::PoolArray<std::uint64_t> scratch(n, impl_mesh::for_overwrite);
    impl_mesh::for_each_index(n, [&](std::size_t i) {
      items[i] = ((keys[i] >> low) << 32) | static_cast<std::uint32_t>(i);
    });
    const std::uint64_t* sorted = radix_passes(
        items.data(), scratch.data(), n, shifts,
        [](std::uint64_t item, int shift) { return (item >> shift) & kDigitMask; });
    impl_mesh::for_each_index(
        n, [&](std::size_t i) { order[i] = static_cast<std::uint32_t>(sorted[i]); });
    return order;
  }
  struct Item {
    std::uint32_t key_low, key_high, index;
  };
  std::vector<int> shifts;
  for (int shift = 0; shift < 64; shift += kKeyDigitBits)
    if (((differing >> shift) & kDigitMask) != 0) shifts.push_back(shift);
  impl_mesh::PoolArray<Item> items(n, impl_mesh::for_overwrite);
  impl_mesh::PoolArray<Item> scratch(n, impl_mesh::for_overwrite);
  impl_mesh::for_each_index(n, [&](std::size_t i) {
    items[i] = {static_cast<std::uint32_t>(keys[i]), static_cast<std::uint32_t>(keys[i] >> 32),
                static_cast<std::uint32_t>(i)};
  });
  const Item* sorted =
      radix_passes(items.data(), scratch.data(), n, shifts, [](const Item& item, int shift) {
        const std::uint64_t key = (std::uint64_t{item.key_high} << 32) | item.key_low;
        return (key >> shift) & kDigitMask;
      });
  impl_mesh::for_each_index(n, [&](std::size_t i) { order[i] = sorted[i].index; });
  return order;
}

// Codes at their largest value (NO_CODE marks a removed item) sort last; when the others
// already run in order, as they do when a sorted solid is sorted again after passes that moved
// and added nothing, the stable order is those items in index order, then the largest-coded
// ones in index order. Found by blocks on the pool; none when the other codes are out of order.
std::optional<std::vector<std::uint32_t>> order_if_sorted(const std::vector<std::uint32_t>& codes) {
  constexpr std::size_t kBlock = std::size_t{1} << 15;
  constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();
  const std::size_t n = codes.size();
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  // Per block: its lowest and highest code below kLast (kLast and 0 when it has none), and
  // whether those codes run in order within it.
  struct Span {
    std::uint32_t low = kLast;
    std::uint32_t high = 0;
    bool ordered = true;
  };
  std::vector<Span> spans(blocks);
  impl_mesh::for_each_block(n, kBlock, [&](std::size_t b, std::size_t lo, std::size_t hi) {
    Span span;
    bool any = false;
    for (std::size_t i = lo; i < hi && span.ordered; ++i) {
      if (codes[i] == kLast) continue;
      if (!any) span.low = codes[i];
      span.ordered = !any || span.high <= codes[i];
      span.high = codes[i];
      any = true;
    }
    spans[b] = span;
  });
  std::uint32_t high = 0;
  for (const Span& span : spans) {
    if (!span.ordered) return std::nullopt;
    if (span.low == kLast) continue;
    if (span.low < high) return std::nullopt;
    high = span.high;
  }
  const impl_mesh::PoolArray<std::size_t> before = impl_mesh::running_sums(
      n, [&](std::size_t i) -> std::size_t { return codes[i] != kLast ? 1 : 0; });
  const std::size_t kept = before[n];
  std::vector<std::uint32_t> order;
  impl_mesh::sized_for_overwrite(order, n, std::uint32_t{0});
  impl_mesh::for_each_index(n, [&](std::size_t i) {
    order[codes[i] != kLast ? before[i] : kept + (i - before[i])] = static_cast<std::uint32_t>(i);
  });
  return order;
}

}  // namespace

std::vector<std::uint32_t> stable_order_by_key(const std::vector<std::uint64_t>& keys) {
  const std::size_t n = keys.size();
  if (n > UINT32_MAX) internal_error("too many items to order by key");
  if (n >= kParallelKeys && impl_mesh::pool_threads() >= 2) return key_order_parallel(keys);
  if (n < kSmallKeys) {
    // (key, index) pairs are all distinct, so their sorted order is the stable order by key;
    // a short list is sorted far sooner than the radix passes' 2 MB of counters are cleared.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> items(n);
    for (std::size_t i = 0; i < n; ++i) items[i] = {keys[i], static_cast<std::uint32_t>(i)};
    std::sort(items.begin(), items.end());
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = items[i].second;
    return order;
  }
  std::vector<std::uint32_t> order(n), scratch(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  // Four 16-bit digits; a digit every key shares is skipped.
  std::vector<std::size_t> counts(4 * 65536, 0);
  for (const std::uint64_t k : keys)
    for (int d = 0; d < 4; ++d)
      ++counts[static_cast<std::size_t>(d) * 65536 + ((k >> (16 * d)) & 0xFFFFu)];
  for (int d = 0; d < 4; ++d) {
    std::size_t* start = counts.data() + static_cast<std::size_t>(d) * 65536;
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

void sort_keys(std::span<std::uint64_t> keys) {
  const std::size_t n = keys.size();
  if (n < kParallelKeys || impl_mesh::pool_threads() < 2) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  if (n > UINT32_MAX) internal_error("too many keys to sort");
  constexpr std::uint64_t kDigitMask = (std::uint64_t{1} << kKeyDigitBits) - 1;
  // The bits in which some key differs from the first: only their digits are sorted on.
  const std::uint64_t differing = differing_bits(keys);
  if (differing == 0) return;
  const int low = std::countr_zero(differing);
  const int high = 63 - std::countl_zero(differing);
  // Each digit starts at the next differing bit: a run of bits every key shares (the unused
  // high bits of a packed pair's lower half) costs no pass.
  std::vector<int> shifts;
  for (int shift = low; shift <= high;) {
    shifts.push_back(shift);
    const int next = shift + kKeyDigitBits;
    if (next > high) break;
    shift = next + std::countr_zero(differing >> next);
  }
  impl_mesh::PoolArray<std::uint64_t> scratch(n, impl_mesh::for_overwrite);
  const std::uint64_t* sorted = radix_passes(
      keys.data(), scratch.data(), n, shifts,
      [](std::uint64_t key, int shift) { return (key >> shift) & kDigitMask; });
  if (sorted != keys.data())
    impl_mesh::for_each_index(n, [&](std::size_t i) { keys[i] = sorted[i]; });
}

std::vector<std::uint32_t> stable_order_by_code(const std::vector<std::uint32_t>& codes) {
  if (codes.size() > UINT32_MAX) internal_error("too many items to order by code");
  if (codes.size() >= 4096) {
    if (std::optional<std::vector<std::uint32_t>> order = order_if_sorted(codes)) return *order;
    return radix_order(codes);
  }
  std::vector<std::uint32_t> order(codes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return codes[a] < codes[b]; });
  return order;
}

std::vector<std::uint32_t> stable_order_by_code(const std::vector<std::uint32_t>& codes,
                                                std::span<std::uint64_t> work) {
  if (work.size() / 2 < codes.size()) internal_error("work storage too short for the order");
  if (codes.size() < 4096 || impl_mesh::pool_threads() < 2) return stable_order_by_code(codes);
  if (codes.size() > UINT32_MAX) internal_error("too many items to order by code");
  if (std::optional<std::vector<std::uint32_t>> order = order_if_sorted(codes)) return *order;
  return radix_order_in(codes, work);
}

std::size_t count_coded(const std::vector<std::uint32_t>& codes,
                        const std::vector<std::uint32_t>& order) {
  const auto first_removed = std::partition_point(
      order.begin(), order.end(), [&](std::uint32_t i) { return codes[i] != NO_CODE; });
  return static_cast<std::size_t>(first_removed - order.begin());
}

}  // namespace ov::kernel
