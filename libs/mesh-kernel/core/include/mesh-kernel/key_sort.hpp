#pragma once
// Ascending sort of 64-bit keys for callers outside the kernel that hold large key lists.

#include <cstdint>
#include <span>

namespace ov::kernel {

// Sorts `keys` ascending. From 32,768 keys on a pool of threads: a least-significant-digit
// radix sort over only the digits in which some two keys differ, every pass spread over the
// pool (a comparison sort's first partitions run on one thread); else std::sort. Equal keys
// are indistinguishable, so the result is the same either way.
void sort_keys(std::span<std::uint64_t> keys);

}  // namespace ov::kernel
