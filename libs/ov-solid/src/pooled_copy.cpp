/*
 * Spreads work on large memory over the TBB pool: one routine zeroes a buffer page by page, the
 * other compares two sequences block by block and stops early once a difference is found. Both
 * round the number of pieces up and clip the last one to the real length. Zeroing destroys what
 * the buffer held, so it has to come before any data is written.
 */
#include "ov-solid/pooled_copy.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace ov::solid {

void touch_pages_on_pool(void* p, std::size_t bytes) {
  constexpr std::size_t kPage = 4096;
  auto* base = static_cast<unsigned char*>(p);
  const std::size_t pages = (bytes + kPage - 1) / kPage;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pages, 16),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      const std::size_t lo = r.begin() * kPage;
                      // With 10000 bytes there are 3 pages, and the last piece ends at 10000, not
                      // at 12288.
                      const std::size_t hi = std::min(bytes, r.end() * kPage);
                      std::memset(base + lo, 0, hi - lo);
                    });
}

namespace detail {

bool all_blocks_equal(std::size_t n, std::size_t block,
                      bool (*block_equal)(const void*, const void*, std::size_t, std::size_t),
                      const void* a, const void* b) {
  std::atomic<bool> differ{false};
  // The block size must not be zero. With n of 0 there are no blocks and the answer is true.
  const std::size_t blocks = (n + block - 1) / block;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t k = r.begin(); k != r.end(); ++k) {
                        // Relaxed order is enough: the flag only saves work here, and parallel_for
                        // has joined its tasks before the final load.
                        if (differ.load(std::memory_order_relaxed)) return;
                        const std::size_t lo = k * block;
                        const std::size_t hi = std::min(n, lo + block);
                        if (!block_equal(a, b, lo, hi)) {
                          differ.store(true, std::memory_order_relaxed);
                          return;
                        }
                      }
                    });
  return !differ.load();
}

}  // namespace detail

}  // namespace ov::solid
