#pragma once
// Copies of large vectors whose fresh pages are first written on the thread pool. A vector's
// copy writes every new page first on the calling thread, one page fault after another; for a
// 2M-triangle operand those faults, not the copy, are most of its cost.

#include <algorithm>
#include <cstddef>
#include <span>
#include <type_traits>
#include <vector>

namespace ov::solid {

// From this many bytes a copy touches its pages on the pool first.
inline constexpr std::size_t kPooledCopyBytes = std::size_t{1} << 20;

// Writes zeros over [p, p + bytes) on the pool, page by page: storage reserved but not yet
// holding objects, about to be overwritten.
void touch_pages_on_pool(void* p, std::size_t bytes);

// An equal copy of `items`.
template <class T>
std::vector<T> pooled_copy(const std::vector<T>& items) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (items.size() * sizeof(T) < kPooledCopyBytes) return items;
  std::vector<T> out;
  out.reserve(items.size());
  touch_pages_on_pool(out.data(), items.size() * sizeof(T));
  out.assign(items.begin(), items.end());
  return out;
}

namespace detail {
// Whether [a, a + n) and [b, b + n) hold equal elements, `n` split into blocks compared on the
// pool; `block_equal(begin, end)` compares one block. A block stops early once another found a
// difference.
bool all_blocks_equal(std::size_t n, std::size_t block,
                      bool (*block_equal)(const void*, const void*, std::size_t, std::size_t),
                      const void* a, const void* b);
}  // namespace detail

// From this many bytes a comparison runs on the pool. Higher than the copies' threshold: the
// group unions' workers compare their running results (~1.4 MB lists) while the pool is busy
// with their Booleans, and a worker waiting on a pooled comparison could pick up another's
// work there.
inline constexpr std::size_t kPooledEqualBytes = std::size_t{8} << 20;

// `a == b` element by element (the elements' own ==, so -0.0 equals 0.0 and NaN equals
// nothing), large lists compared in blocks on the pool. The cache compares a 2M-triangle
// operand with its entries and prepared imports several times a step; one thread reading
// ~80 MB a time was a visible share of the calling thread's work.
template <class T>
bool pooled_equal(std::span<const T> a, std::span<const T> b) {
  if (a.size() != b.size()) return false;
  if (a.size() * sizeof(T) < kPooledEqualBytes) return std::equal(a.begin(), a.end(), b.begin());
  constexpr std::size_t kBlock = (std::size_t{1} << 16) / sizeof(T) + 1;
  return detail::all_blocks_equal(
      a.size(), kBlock,
      [](const void* x, const void* y, std::size_t lo, std::size_t hi) {
        const T* p = static_cast<const T*>(x);
        const T* q = static_cast<const T*>(y);
        return std::equal(p + lo, p + hi, q + lo);
      },
      a.data(), b.data());
}

template <class T>
bool pooled_equal(const std::vector<T>& a, const std::vector<T>& b) {
  return pooled_equal(std::span<const T>(a), std::span<const T>(b));
}

}  // namespace ov::solid
