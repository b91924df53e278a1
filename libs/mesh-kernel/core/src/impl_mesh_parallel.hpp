#pragma once
// Loops over independent items for the finishing passes (triangulation, edge passes, sorting,
// the collider): each item reads shared immutable data and writes only its own slots, so the
// result is the same on any number of threads. Large loops run on the work-stealing pool.
//
// Fresh memory is the main cost of these passes: the first write to a new page is about ten
// times slower than a later one, and a vector's value-initialisation does that first write on
// one thread. sized_for_overwrite touches the new pages from many threads first.

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

namespace ov::kernel::impl_mesh {

// Below this many items a loop runs on the calling thread.
inline constexpr std::size_t kParallelItems = 8192;

// The number of threads a parallel loop started here may use.
inline std::size_t pool_threads() {
  return std::min<std::size_t>(
      static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()),
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

// Calls body(i) for every i in [0, n); in parallel when n reaches kParallelItems. The body must
// write only data that belongs to item i.
template <class Body>
void for_each_index(std::size_t n, Body&& body) {
  if (n < kParallelItems) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i < r.end(); ++i) body(i);
                    });
}

// Makes `v` hold n copies of `value` in storage whose pages were first touched in parallel
// (large sizes only). The previous contents are discarded.
template <class T>
void sized_for_overwrite(std::vector<T>& v, std::size_t n, const T& value) {
  static_assert(std::is_trivially_destructible_v<T>);
  constexpr std::size_t kPage = 4096;
  if (n * sizeof(T) < kParallelItems * 16 || v.capacity() >= n || pool_threads() < 2) {
    v.assign(n, value);
    return;
  }
  std::vector<T> fresh;
  fresh.reserve(n);
  // The reserved storage holds no objects yet; writing its bytes only maps the pages.
  auto* bytes = reinterpret_cast<unsigned char*>(fresh.data());
  const std::size_t total = n * sizeof(T);
  const std::size_t pages = (total + kPage - 1) / kPage;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pages, 16),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      const std::size_t lo = r.begin() * kPage;
                      const std::size_t hi = std::min(total, r.end() * kPage);
                      std::memset(bytes + lo, 0, hi - lo);
                    });
  fresh.assign(n, value);
  v.swap(fresh);
}

}  // namespace ov::kernel::impl_mesh
