#pragma once
// Stable ordering of item indices by unsigned 32-bit code, shared by the geometry sort.

#include <cstdint>
#include <span>
#include <vector>

namespace ov::kernel {

// The indices 0 .. codes.size() - 1 ordered by code (unsigned), equal codes keeping their
// index order.
std::vector<std::uint32_t> stable_order_by_code(const std::vector<std::uint32_t>& codes);

// The same order, with `work` (at least 2 * codes.size() entries, their values ignored and
// overwritten) as the sort's working storage instead of fresh arrays: a caller that has such
// storage spares the first writes to new pages. Shorter work is an internal error.
std::vector<std::uint32_t> stable_order_by_code(const std::vector<std::uint32_t>& codes,
                                                std::span<std::uint64_t> work);

// The indices 0 .. keys.size() - 1 ordered by 64-bit key (unsigned), equal keys keeping their
// index order. On a pool of threads, a parallel sort of (key, index) pairs; on one thread, a
// least-significant-digit radix sort. Both give the same order.
std::vector<std::uint32_t> stable_order_by_key(const std::vector<std::uint64_t>& keys);

// The number of leading entries of `order` whose code is not NO_CODE (which sorts last).
std::size_t count_coded(const std::vector<std::uint32_t>& codes,
                        const std::vector<std::uint32_t>& order);

}  // namespace ov::kernel
