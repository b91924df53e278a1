// Huge-page advice for large blocks; see huge_pages.hpp.

#include "huge_pages.hpp"

#include <cstdint>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ov::kernel::impl_mesh {

namespace {

// The whole huge pages inside [p, p + bytes) as [first, last); empty when there are none.
std::pair<std::uintptr_t, std::uintptr_t> whole_huge_pages(void* p, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  if (bytes < kHugePageBytes || start > UINTPTR_MAX - bytes) return {0, 0};
  const std::uintptr_t first = (start + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  const std::uintptr_t last = (start + bytes) / kHugePageBytes * kHugePageBytes;
  return last > first ? std::pair(first, last) : std::pair(std::uintptr_t{0}, std::uintptr_t{0});
}

}  // namespace

void advise_huge_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto [first, last] = whole_huge_pages(p, bytes);
  // A refusal (an old kernel, huge pages switched off) leaves ordinary pages, which is fine.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

void release_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_DONTNEED)
  const auto [first, last] = whole_huge_pages(p, bytes);
  // A refusal leaves the pages resident, which costs memory only.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#endif
}

}  // namespace ov::kernel::impl_mesh
