#include "mesh-kernel/concurrent_disjoint_sets.hpp"

#include <atomic>
#include <utility>

#include "impl_mesh_parallel.hpp"
#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel {

ConcurrentDisjointSets::ConcurrentDisjointSets(std::uint32_t n)
    : parent_(std::make_unique_for_overwrite<std::uint32_t[]>(n)), size_(n) {
  impl_mesh::advise_huge_pages(parent_.get(), std::size_t{n} * sizeof(std::uint32_t));
  impl_mesh::for_each_index(n, [&](std::size_t i) { parent_[i] = static_cast<std::uint32_t>(i); });
}

std::uint32_t ConcurrentDisjointSets::find(std::uint32_t x) {
  checked_index(x, size_);
  for (;;) {
    std::uint32_t p = std::atomic_ref(parent_[x]).load(std::memory_order_acquire);
    if (p == x) return x;
    const std::uint32_t g = std::atomic_ref(parent_[p]).load(std::memory_order_acquire);
    // Skipping to the grandparent keeps paths short; a lost race leaves a valid ancestor.
    if (g != p)
      std::atomic_ref(parent_[x])
          .compare_exchange_weak(p, g, std::memory_order_acq_rel, std::memory_order_relaxed);
    x = g;
  }
}

void ConcurrentDisjointSets::unite(std::uint32_t a, std::uint32_t b) {
  for (;;) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    if (a < b) std::swap(a, b);
    // a is the larger root: it goes under b unless another thread moved it meanwhile.
    std::uint32_t expected = a;
    if (std::atomic_ref(parent_[a])
            .compare_exchange_strong(expected, b, std::memory_order_acq_rel,
                                     std::memory_order_relaxed))
      return;
  }
}

}  // namespace ov::kernel
