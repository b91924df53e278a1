#include "ov-raster/prepare/bulk_vector.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "ov-raster/raster_pool.hpp"
#include "range_work.hpp"

namespace ov::raster::detail {
namespace {

// Below this a block is freed as it is; each range releases at least this many bytes.
constexpr std::uint64_t kReleaseMinBytes = std::uint64_t{32} << 20;
constexpr std::uint64_t kReleaseRangeBytes = std::uint64_t{8} << 20;

}  // namespace

void release_bulk_pages(void* block, std::size_t bytes) noexcept {
  if (block == nullptr || bytes < kReleaseMinBytes) return;
  const RasterPool* pool = raster_pool();
  if (pool == nullptr || pool->resident_workers() < 2) return;
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  if (page == 0 || (page & (page - 1)) != 0) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uint64_t first = (start + page - 1) & ~(page - 1);
  const std::uint64_t end = (start + bytes) & ~(page - 1);
  if (end <= first) return;
  const std::uint64_t pages = (end - first) / page;
  const std::uint64_t parts = std::clamp<std::uint64_t>(
      (end - first) / kReleaseRangeBytes, 1, pool->target_threads());
  if (parts < 2) return;
  try {
    run_parts(parts, [&](std::uint64_t part) {
      const auto [lo, hi] = range_of(pages, parts, part);
      // The block's own pages only; a refused release just leaves them to the free.
      if (hi > lo)
        ::madvise(reinterpret_cast<void*>(first + lo * page), (hi - lo) * page, MADV_DONTNEED);
    });
  } catch (...) {
    // Releasing early is only a speed-up: the free below returns the block either way.
  }
}

}  // namespace ov::raster::detail
