// Handing free memory back before a large working set is built. The allocator keeps memory that
// was freed in the middle of its heap resident, to serve later requests; when the next requests
// are too large for those gaps (tens of megabytes), the new working set is stacked on top of
// memory that is free but still counted to the process. Returning it first keeps the peak
// resident size near what is live.
#pragma once

namespace ov::core {

// Returns the allocator's free pages to the system (glibc: malloc_trim); nothing elsewhere.
// Costs a walk over the heap: call it before building something large, not per small object.
void return_free_memory() noexcept;

}  // namespace ov::core
