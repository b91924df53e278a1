#pragma once
// Transparent huge pages for the large arrays of the kernel's passes. A Boolean's big arrays
// are fresh memory written first on the pool; in 4 KiB pages that first write is one page
// fault per page, and 32 threads faulting at once queue on the page-table lock. Marked as
// wanting huge pages (Linux: madvise(MADV_HUGEPAGE), honoured when the system's transparent
// huge pages are in "madvise" or "always" mode), one fault maps 2 MiB. The storage still comes from
// the usual allocator, which keeps reusing freed blocks as before: only the advice is added, and
// nothing is kept between calls. Where the call is absent the advice is skipped.

#include <cstddef>

namespace ov::kernel::impl_mesh {

// The size of one transparent huge page; a block smaller than this is never advised.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Marks the whole 2 MiB-aligned huge pages inside [p, p + bytes) as wanting transparent huge
// pages, when the system has that call. A hint only: it changes no byte, and a range holding
// no whole huge page is left alone. For storage the caller is about to write first.
void advise_huge_pages(void* p, std::size_t bytes) noexcept;

// Hands the whole 2 MiB-aligned pages inside [p, p + bytes) back to the system, when it has
// that call: they stay mapped and read as zeros if touched again. For a block whose tail the
// caller no longer needs, so that the tail stops counting towards the resident memory. A range
// holding no whole huge page is left alone.
void release_pages(void* p, std::size_t bytes) noexcept;

}  // namespace ov::kernel::impl_mesh
