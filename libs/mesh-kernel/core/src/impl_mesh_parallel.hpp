#pragma once
// Loops over independent items for the finishing passes (triangulation, edge passes, sorting,
// the collider): each item reads shared immutable data and writes only its own slots, so the
// result is the same on any number of threads. Large loops run on the work-stealing pool.
//
// Fresh memory is the main cost of these passes: the first write to a new page is about ten
// times slower than a later one, and a vector's value-initialisation does that first write on
// one thread. sized_for_overwrite touches the new pages from many threads first, and it and
// PoolArray ask for huge pages on large storage (huge_pages.hpp), 512 times fewer faults.

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "huge_pages.hpp"

namespace ov::kernel::impl_mesh {

// Below this many items a loop runs on the calling thread.
inline constexpr std::size_t kParallelItems = 8192;

// The number of threads a parallel loop started here may use.
inline std::size_t pool_threads() {
  return std::min<std::size_t>(
      static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()),
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

// Calls body(i) for every i in [0, n); in parallel when n reaches kParallelItems. The body must
// write only data that belongs to item i.
template <class Body>
void for_each_index(std::size_t n, Body&& body) {
  if (n < kParallelItems) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i < r.end(); ++i) body(i);
                    });
}

// Makes a vector hold n copies of a value, in two steps. The constructor takes any new
// storage on the calling thread, so that it comes from (and later goes back to) that
// thread's allocator arena, where the Boolean's other blocks are reused; fill() writes it and
// may run on any thread. New storage of large sizes has its pages first touched in parallel.
// The previous contents are discarded.
template <class T>
class VectorSizing {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  VectorSizing(std::vector<T>& v, std::size_t n, const T& value) : v_(v), n_(n), value_(value) {
    if (v.capacity() >= n) return;
    fresh_.reserve(n);
    advise_huge_pages(fresh_.data(), n * sizeof(T));
  }

  void fill() {
    if (fresh_.capacity() < n_) {
      v_.assign(n_, value_);
      return;
    }
    constexpr std::size_t kPage = 4096;
    const std::size_t total = n_ * sizeof(T);
    if (total >= kParallelItems * 16 && pool_threads() >= 2) {
      // The reserved storage holds no objects yet; writing its bytes only maps the pages.
      auto* bytes = reinterpret_cast<unsigned char*>(fresh_.data());
      const std::size_t pages = (total + kPage - 1) / kPage;
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pages, 16),
                        [&](const tbb::blocked_range<std::size_t>& r) {
                          const std::size_t lo = r.begin() * kPage;
                          const std::size_t hi = std::min(total, r.end() * kPage);
                          std::memset(bytes + lo, 0, hi - lo);
                        });
    }
    fresh_.assign(n_, value_);
    v_.swap(fresh_);
  }

 private:
  std::vector<T>& v_;
  std::size_t n_;
  T value_;
  std::vector<T> fresh_;
};

// Makes `v` hold n copies of `value` in storage whose pages were first touched in parallel
// (large sizes only). The previous contents are discarded.
template <class T>
void sized_for_overwrite(std::vector<T>& v, std::size_t n, const T& value) {
  VectorSizing<T>(v, n, value).fill();
}

// Fills several vectors sized with VectorSizing at the same time on a pool of two or more
// threads: each fill is one serial pass, and side by side they take the time of the longest.
template <class... T>
void fill_side_by_side(VectorSizing<T>&... sizings) {
  if (pool_threads() < 2) {
    (sizings.fill(), ...);
    return;
  }
  tbb::parallel_invoke([&sizings] { sizings.fill(); }...);
}

// A fixed-length array for the large temporaries of these passes. A vector fills its items on
// the calling thread, one serial pass over fresh pages; this array is filled by a parallel loop
// instead, so its pages are first touched on the pool and nothing runs serially.
// Asks PoolArray for storage whose items the next loop writes, every one of them, on the pool:
// that loop is then the first touch and nothing is written twice.
struct ForOverwrite {};
inline constexpr ForOverwrite for_overwrite{};

template <class T>
class PoolArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  PoolArray() = default;
  // n copies of value.
  PoolArray(std::size_t n, const T& value) : PoolArray(n, for_overwrite) {
    for_each_index(n, [&](std::size_t i) { items_[i] = value; });
  }

  // n items left unwritten: the caller writes every one before any is read. The storage is
  // taken as raw bytes: `new T[n]` would first give every item its default member values (a
  // Halfedge's -1s), a serial pass over fresh pages on this thread that the pool then repeats.
  PoolArray(std::size_t n, ForOverwrite) : items_(allocate(n)), size_(n) {
    advise_huge_pages(items_.get(), n * sizeof(T));
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return items_.get(); }
  const T* data() const { return items_.get(); }
  T* begin() { return items_.get(); }
  T* end() { return items_.get() + size_; }
  const T* begin() const { return items_.get(); }
  const T* end() const { return items_.get() + size_; }
  T& operator[](std::size_t i) { return items_[i]; }
  const T& operator[](std::size_t i) const { return items_[i]; }

 private:
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  struct Release {
    void operator()(T* items) const { ::operator delete[](items); }
  };
  // The items are of an implicit-lifetime type (trivially copyable and destructible, an
  // aggregate or trivially constructible), so the allocation itself begins their lifetime.
  static T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(::operator new[](n * sizeof(T)));
  }

  std::unique_ptr<T[], Release> items_;
  std::size_t size_ = 0;
};

// Calls body(b, lo, hi) for each block b of `block` items covering [0, n): [lo, hi) are the
// block's items. Blocks run on the pool when there are two or more; each block must write only
// its own data, so the result is the same on any number of threads.
template <class Body>
void for_each_block(std::size_t n, std::size_t block, Body&& body) {
  const std::size_t blocks = (n + block - 1) / block;
  auto run = [&](std::size_t b) { body(b, b * block, std::min(n, (b + 1) * block)); };
  if (blocks < 2 || pool_threads() < 2) {
    for (std::size_t b = 0; b < blocks; ++b) run(b);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t b = r.begin(); b < r.end(); ++b) run(b);
                    });
}

// Numbers the items i in [0, n) for which chosen(i) holds 0, 1, 2, ... in index order: blocks
// of items count theirs on the pool, the block starts are summed in order, ready(total) is
// called with the number chosen, and each block then calls number(i, k) for its chosen items
// with their numbers. The numbers are those of a serial count on any number of threads;
// chosen must only read shared data and give the same answer both times it is asked.
template <class Chosen, class Ready, class Number>
std::size_t number_in_order(std::size_t n, Chosen&& chosen, Ready&& ready, Number&& number) {
  constexpr std::size_t kBlock = std::size_t{1} << 15;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<std::size_t> block_start(blocks + 1, 0);
  auto each_block = [&](auto&& body) { for_each_block(n, kBlock, body); };
  each_block([&](std::size_t b, std::size_t lo, std::size_t hi) {
    std::size_t count = 0;
    for (std::size_t i = lo; i < hi; ++i) count += chosen(i) ? 1 : 0;
    block_start[b + 1] = count;
  });
  for (std::size_t b = 0; b < blocks; ++b) block_start[b + 1] += block_start[b];
  ready(block_start[blocks]);
  each_block([&](std::size_t b, std::size_t lo, std::size_t hi) {
    std::size_t next = block_start[b];
    for (std::size_t i = lo; i < hi; ++i)
      if (chosen(i)) number(i, next++);
  });
  return block_start[blocks];
}

// The running sums of count(0), ..., count(n - 1): entry i is the sum of the counts before i,
// entry n the total. Blocks of items are summed on the pool and the block totals added in
// order; the sums are of integers, so they are the same on any number of threads. count must
// only read shared data.
template <class Count>
PoolArray<std::size_t> running_sums(std::size_t n, Count&& count) {
  constexpr std::size_t kBlock = std::size_t{1} << 15;
  PoolArray<std::size_t> sums(n + 1, for_overwrite);
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<std::size_t> block_start(blocks + 1, 0);
  auto each_block = [&](auto&& body) { for_each_block(n, kBlock, body); };
  each_block([&](std::size_t b, std::size_t lo, std::size_t hi) {
    std::size_t total = 0;
    for (std::size_t i = lo; i < hi; ++i) {
      sums[i] = total;
      total += count(i);
    }
    block_start[b + 1] = total;
  });
  for (std::size_t b = 0; b < blocks; ++b) block_start[b + 1] += block_start[b];
  each_block([&](std::size_t b, std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) sums[i] += block_start[b];
  });
  sums[n] = block_start[blocks];
  return sums;
}

// Makes `v` the first `n` items of `items` (n <= items.size()). When v already holds at least
// n items its pages are written again in parallel and it is shortened, which writes nothing;
// otherwise it is sized as by sized_for_overwrite and then filled in parallel.
template <class T>
void copy_into(std::vector<T>& v, const PoolArray<T>& items, std::size_t n) {
  if (v.size() < n) sized_for_overwrite(v, n, T{});
  for_each_index(n, [&](std::size_t i) { v[i] = items[i]; });
  v.resize(n);
}

}  // namespace ov::kernel::impl_mesh
