#pragma once
// Process-wide state shared by the CPU image budget and the pool's creation: the set-up lock
// that orders them, and the budget itself.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace ov::raster::detail {

std::mutex& pool_setup_lock();
// 0 while no budget is configured; written once under the set-up lock.
std::atomic<std::uint64_t>& configured_budget();
// True once the pool exists (set under the set-up lock).
bool pool_exists();

}  // namespace ov::raster::detail
