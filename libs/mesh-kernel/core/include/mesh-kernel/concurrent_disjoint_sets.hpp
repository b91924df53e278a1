#pragma once
// Union-find over 32-bit element indices that many threads join at once. A root is only ever
// linked under a smaller root, so when the joins are done every set's root is its smallest
// element, whatever order the joins ran in: the same sets and roots on any number of threads.

#include <cstdint>
#include <memory>

namespace ov::kernel {

class ConcurrentDisjointSets {
 public:
  // n elements, each its own root; large tables are filled on the pool.
  explicit ConcurrentDisjointSets(std::uint32_t n);

  // The current root of x, skipping each visited element to its grandparent on the way. Safe
  // while other threads unite; once every unite has returned it is the set's smallest element.
  // x >= size() is an internal error.
  std::uint32_t find(std::uint32_t x);

  // Joins the sets of a and b (the larger root goes under the smaller). Safe to call from many
  // threads at once. Out-of-range indices are an internal error.
  void unite(std::uint32_t a, std::uint32_t b);

  std::uint32_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint32_t[]> parent_;
  std::uint32_t size_ = 0;
};

}  // namespace ov::kernel
