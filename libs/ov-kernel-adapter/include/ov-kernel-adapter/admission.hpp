#pragma once
// Memory admission for exact planar work: an estimate must fit into 512 MiB minus the bytes the
// caller already holds.

#include <cstdint>

namespace ov::kernel_adapter::admission {

inline constexpr std::uint64_t kLimitBytes = 512ull * 1024 * 1024;

// Whether extra + estimate bytes fit into kLimitBytes - in_use. Never wraps: bytes in use above
// the limit leave nothing, and a sum that overflows 64 bits does not fit.
bool fits(std::uint64_t in_use, std::uint64_t extra, std::uint64_t estimate);

}  // namespace ov::kernel_adapter::admission
