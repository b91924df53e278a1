// Large per-element arrays of a prepared object that are sized once and then written element by
// element on the preparation's workers. The standard allocator would make `resize` write every
// element on the calling thread first (a serial pass over hundreds of megabytes for a
// multi-million-triangle mesh); this one leaves elements made without arguments as they are, so
// the memory is first touched by the workers that fill it. `resize(n)` and `BulkVector<T>(n)`
// therefore leave the new elements unwritten: pass a value where they are not all written after.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace ov::raster {

namespace detail {
// Gives the pages of a large block back to the system on the raster pool's threads, range by
// range, before the block is freed: returning hundreds of megabytes is otherwise one thread's
// serial work. Smaller blocks, and blocks when no pool exists, are left to the free alone.
void release_bulk_pages(void* block, std::size_t bytes) noexcept;
}  // namespace detail

template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  // An element made without arguments keeps the bytes its storage holds; whoever sizes the
  // vector writes them (trivially copyable elements are implicit-lifetime types).
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    std::construct_at(p, std::forward<Args>(args)...);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    detail::release_bulk_pages(p, n * sizeof(T));
    std::allocator<T>::deallocate(p, n);
  }
  template <class U>
  bool operator==(const UninitialisedAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using BulkVector = std::vector<T, UninitialisedAllocator<T>>;

}  // namespace ov::raster
