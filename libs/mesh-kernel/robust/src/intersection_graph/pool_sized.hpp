#pragma once
// Large per-face vectors of the graph build sized with their pages first mapped on the kernel's
// pool: a serial resize of fresh storage spends most of its time faulting the pages in, one
// after another, before it writes a byte of the items.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace ov::kernel::robust::intersection_graph::detail {

// Makes `v` hold n value-initialised items (its previous contents discarded) in fresh storage
// whose pages were written on the pool before the items were constructed. Below a megabyte it
// is a plain resize.
template <class T>
void resize_on_pool(std::vector<T>& v, std::size_t n) {
  constexpr std::size_t k_chunk = 256 * 1024;
  std::vector<T> fresh;
  const std::size_t total = n * sizeof(T);
  if (total >= 4 * k_chunk) {
    fresh.reserve(n);
    // The reserved storage holds no objects yet; writing its bytes only maps the pages.
    auto* bytes = reinterpret_cast<unsigned char*>(fresh.data());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, (total + k_chunk - 1) / k_chunk, 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        const std::size_t lo = r.begin() * k_chunk;
                        const std::size_t hi = std::min(total, r.end() * k_chunk);
                        std::memset(bytes + lo, 0, hi - lo);
                      });
  }
  fresh.resize(n);
  v.swap(fresh);
}

}  // namespace ov::kernel::robust::intersection_graph::detail
