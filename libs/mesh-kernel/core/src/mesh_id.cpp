/*
 * Hands out runs of n consecutive mesh ids from one shared atomic counter.
 */
#include "mesh-kernel/mesh_id.hpp"

#include <atomic>

namespace ov::kernel {

namespace {
std::atomic<std::uint32_t> g_next_mesh_id{1};
}  // namespace

std::uint32_t next_mesh_id(std::uint32_t n) {
  return g_next_mesh_id.fetch_add(n, std::memory_order_relaxed);
}

}  // namespace ov::kernel
