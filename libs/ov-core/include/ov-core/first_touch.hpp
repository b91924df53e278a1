// First touch of a large fresh buffer on several threads. The first write to each page of a
// fresh allocation faults it in (the kernel clears and charges it), and for a buffer of tens of
// megabytes that costs more than filling it; faults on different pages proceed side by side, so
// touching the pages on a few threads before a one-thread fill (a read, a copy, a clear) takes a
// fraction of the time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ov::core {

// Buffers smaller than this are touched by their fill alone.
inline constexpr std::size_t kFirstTouchBytes = std::size_t{4} << 20;

// Writes a zero byte into every page of [p, p + bytes), on up to 8 threads, when `bytes` is at
// least kFirstTouchBytes; the range's contents are to be overwritten. A thread that cannot be
// started leaves its share to the calling thread.
void touch_pages(void* p, std::size_t bytes);

// Resizes an empty vector of a trivial type to `count` zeroed elements, its pages touched side
// by side first.
template <class T>
void resize_touched(std::vector<T>& v, std::size_t count) {
  if (v.empty() && count * sizeof(T) >= kFirstTouchBytes) {
    v.reserve(count);
    touch_pages(v.data(), count * sizeof(T));
  }
  v.resize(count);
}

}  // namespace ov::core
