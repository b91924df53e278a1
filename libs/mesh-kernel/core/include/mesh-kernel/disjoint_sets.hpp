#pragma once
// Union-find over 32-bit element indices, used to group vertices, property vertices,
// halfedges and cells. Single-threaded; results depend only on the order of unite calls.

#include <cstdint>
#include <vector>

namespace ov::kernel {

class DisjointSets {
 public:
  // n elements, each its own root with rank 0. Entry i holds the parent in bits 0..31 and the
  // rank in bits 32..62.
  explicit DisjointSets(std::uint32_t n);

  // The root of x; halves the path on the way (each visited element skips to its
  // grandparent). x >= size() is an internal error.
  std::uint32_t find(std::uint32_t x);

  // Joins the sets of a and b and returns the root of the joined set. The lower-ranked root
  // goes under the other; on equal ranks the smaller index stays root and its rank grows by 1.
  // Out-of-range indices are an internal error.
  std::uint32_t unite(std::uint32_t a, std::uint32_t b);

  // Resizes labels to size() and gives every element the label of its set, labels numbered
  // 0, 1, 2, ... in order of each set's first element. Returns the number of sets.
  std::int32_t connected_components(std::vector<std::int32_t>& labels);

  std::uint32_t size() const { return static_cast<std::uint32_t>(entries_.size()); }

 private:
  std::uint32_t parent(std::uint32_t x) const { return static_cast<std::uint32_t>(entries_[x]); }
  std::uint64_t rank(std::uint32_t x) const { return (entries_[x] >> 32) & 0x7FFFFFFFu; }

  std::vector<std::uint64_t> entries_;
};

}  // namespace ov::kernel
