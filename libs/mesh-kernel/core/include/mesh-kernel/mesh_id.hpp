#pragma once
// The process-wide mesh-id counter. Every key of every Solid's relation map is an id handed
// out here, so ids are distinct until the 32-bit counter wraps.

#include <cstdint>

namespace ov::kernel {

// Reserves a block of n consecutive mesh ids with one atomic fetch-and-add (wrapping on
// overflow) and returns the first id of the block. The counter starts at 1, so the first id
// ever handed out is 1. Thread-safe.
std::uint32_t next_mesh_id(std::uint32_t n);

}  // namespace ov::kernel
