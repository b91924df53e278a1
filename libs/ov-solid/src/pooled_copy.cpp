#include "ov-solid/pooled_copy.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>

namespace ov::solid {

void touch_pages_on_pool(void* p, std::size_t bytes) {
  constexpr std::size_t kPage = 4096;
  auto* base = static_cast<unsigned char*>(p);
  const std::size_t pages = (bytes + kPage - 1) / kPage;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pages, 16),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      const std::size_t lo = r.begin() * kPage;
                      const std::size_t hi = std::min(bytes, r.end() * kPage);
                      std::memset(base + lo, 0, hi - lo);
                    });
}

}  // namespace ov::solid
