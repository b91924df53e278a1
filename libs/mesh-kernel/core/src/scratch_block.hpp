#pragma once
// One block of memory that the successive gathers of a pass reuse. The first write to a fresh
// page costs far more than a later one (the system zeroes and maps it, one thread per page),
// so a sort that gathers its positions, then its faces' references, normals and halfedges and
// then its leaf boxes each into fresh storage pays for those pages several times over; through
// one block it pays once, for the largest of them.

#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

#include "huge_pages.hpp"
#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel::impl_mesh {

class ScratchBlock {
 public:
  // A block of `bytes` bytes, left unwritten.
  explicit ScratchBlock(std::size_t bytes)
      : bytes_(std::make_unique_for_overwrite<std::byte[]>(bytes)), size_(bytes) {
    advise_huge_pages(bytes_.get(), bytes);
  }

  // Hands the pages past the first `bytes` back to the system: a later use of no more than
  // `bytes` then holds only those in memory. The block keeps its size (a later, larger use
  // touches fresh pages again).
  void release_beyond(std::size_t bytes) noexcept {
    if (bytes < size_) release_pages(bytes_.get() + bytes, size_ - bytes);
  }

  // The block as n items of T. They hold no value the caller may read before writing it (at
  // first nothing, later the bytes of the previous use), and the previous view is no longer
  // used. More bytes than the block holds is an internal error.
  template <class T>
  std::span<T> as(std::size_t n) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    if (n > size_ / sizeof(T)) internal_error("scratch block too small for its use");
    return {std::launder(reinterpret_cast<T*>(bytes_.get())), n};
  }

 private:
  std::unique_ptr<std::byte[]> bytes_;
  std::size_t size_;
};

}  // namespace ov::kernel::impl_mesh
