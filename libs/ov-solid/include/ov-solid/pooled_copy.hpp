#pragma once
// Copies of large vectors whose fresh pages are first written on the thread pool. A vector's
// copy writes every new page first on the calling thread, one page fault after another; for a
// 2M-triangle operand those faults, not the copy, are most of its cost.

#include <cstddef>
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

}  // namespace ov::solid
