/*
 * Groups the indices 0 to n-1 into sets, each a tree whose root is its own parent. One 64-bit
 * entry per element holds the parent in the low 32 bits and the rank above it, so find can shorten
 * paths and unite can relink roots without disturbing a rank.
 */
#include "mesh-kernel/disjoint_sets.hpp"

#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel {

DisjointSets::DisjointSets(std::uint32_t n) : entries_(n) {
  for (std::uint32_t i = 0; i < n; ++i) entries_[i] = i;
}

std::uint32_t DisjointSets::find(std::uint32_t x) {
  checked_index(x, entries_.size());
  for (;;) {
    const std::uint32_t p = parent(x);
    if (p == x) return x;
    const std::uint32_t g = parent(p);
    if (g != p) entries_[x] = (entries_[x] & ~std::uint64_t{0xFFFFFFFFu}) | g;
    x = g;
  }
}

std::uint32_t DisjointSets::unite(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t ra = find(a);
  const std::uint32_t rb = find(b);
  if (ra == rb) return ra;
  const std::uint64_t rank_a = rank(ra);
  const std::uint64_t rank_b = rank(rb);
  // Equal ranks go to the smaller index: uniting fresh elements 2 and 5 makes 2 the root, with
  // rank 1.
  const bool b_under_a = rank_b < rank_a || (rank_a == rank_b && ra < rb);
  const std::uint32_t root = b_under_a ? ra : rb;
  const std::uint32_t child = b_under_a ? rb : ra;
  entries_[child] = (entries_[child] & ~std::uint64_t{0xFFFFFFFFu}) | root;
  if (rank_a == rank_b) entries_[root] += std::uint64_t{1} << 32;
  return root;
}

std::int32_t DisjointSets::connected_components(std::vector<std::int32_t>& labels) {
  const std::uint32_t n = size();
  labels.assign(n, 0);
  // Roots are element indices, so a flat table replaces a map from root to label.
  std::vector<std::int32_t> root_label(n, -1);
  std::int32_t next = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t r = find(i);
    // A root of rank 0 never gained a child, so i is alone.
    if (rank(r) == 0) {
      labels[i] = next++;
    } else {
      if (root_label[r] < 0) root_label[r] = next++;
      labels[i] = root_label[r];
    }
  }
  return next;
}

}  // namespace ov::kernel
