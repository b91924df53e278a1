// Element-wise work of one large object cut into contiguous ranges run on the raster pool: each
// range writes only its own elements (or its own part of the output, joined in range order), so
// the result is the same whatever the worker count.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <type_traits>
#include <utility>
#include <vector>

#include "ov-raster/prepare/bulk_vector.hpp"
#include "ov-raster/raster_pool.hpp"

namespace ov::raster {

// Below this many elements per range the hand-over costs more than the work.
inline constexpr std::uint64_t kMinRangeElements = 4096;

// The ranges `count` elements are cut into for `workers` workers: at least 1.
inline std::uint64_t range_count(std::uint64_t count, std::uint64_t workers) {
  return std::max<std::uint64_t>(1, std::min(workers, count / kMinRangeElements));
}

// Range `part` of `parts` over [0, count): [begin, end), ascending and disjoint.
inline std::pair<std::uint64_t, std::uint64_t> range_of(std::uint64_t count, std::uint64_t parts,
                                                        std::uint64_t part) {
  const std::uint64_t size = (count + parts - 1) / parts;
  return {std::min(count, part * size), std::min(count, (part + 1) * size)};
}

// Calls fn(part) for every part below `parts`, on the raster pool when there are several (the
// calling thread helps), on at most `workers` workers (by default one per part). The first
// exception of a part is rethrown once all parts have ended.
template <class Fn>
void run_parts(std::uint64_t parts, Fn&& fn, std::uint64_t workers = UINT64_MAX) {
  if (parts <= 1) {
    if (parts == 1) fn(std::uint64_t{0});
    return;
  }
  std::vector<std::exception_ptr> failures;
  {
    RasterScope scope(std::max<std::uint64_t>(1, std::min(parts, workers)));
    // As many jobs as may run at once, each taking the next part until none is left: a worker
    // that starts late or is held up by the machine's other work leaves its parts to the
    // others, and a batch costs one queue entry and wake-up per worker, not per part.
    std::atomic<std::uint64_t> next{0};
    const std::uint64_t jobs = std::min<std::uint64_t>(parts, scope.limit());
    for (std::uint64_t job = 0; job < jobs; ++job)
      scope.spawn([&fn, &next, parts] {
        for (std::uint64_t part = next.fetch_add(1, std::memory_order_relaxed); part < parts;
             part = next.fetch_add(1, std::memory_order_relaxed))
          fn(part);
      });
    scope.join();
    failures = scope.take_failures();
  }
  if (!failures.empty()) std::rethrow_exception(failures.front());
}

// Ranges per worker of an element-wise pass: smaller ranges than one per worker, taken in turn,
// let the others finish the work of a worker that starts late or is held up on a busy machine.
inline constexpr std::uint64_t kRangesPerWorker = 4;

// Calls fn(begin, end) over [0, count) in the ranges of
// range_count(count, kRangesPerWorker x workers), on at most `workers` workers.
template <class Fn>
void for_each_range(std::uint64_t count, std::uint64_t workers, Fn&& fn) {
  const std::uint64_t parts = range_count(count, kRangesPerWorker * workers);
  run_parts(
      parts,
      [&](std::uint64_t part) {
        const auto [begin, end] = range_of(count, parts, part);
        fn(begin, end);
      },
      workers);
}

// Sizes `v` (empty) to `count` value-initialised elements whose memory the workers touch first,
// range by range: the page faults of a large fresh vector are then taken by all of them rather
// than by the one thread that would clear it.
template <class T>
void size_on_workers(std::vector<T>& v, std::uint64_t count, std::uint64_t workers) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (range_count(count, workers) > 1) {
    v.reserve(count);
    auto* bytes = reinterpret_cast<unsigned char*>(v.data());
    for_each_range(count, workers, [&](std::uint64_t begin, std::uint64_t end) {
      std::memset(bytes + begin * sizeof(T), 0, (end - begin) * sizeof(T));
    });
  }
  v.resize(count);
}

// The same for two vectors of one length in one pass of the workers.
template <class T, class U>
void size_on_workers(std::vector<T>& v, std::vector<U>& w, std::uint64_t count,
                     std::uint64_t workers) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_copyable_v<U>);
  if (range_count(count, workers) > 1) {
    v.reserve(count);
    w.reserve(count);
    auto* v_bytes = reinterpret_cast<unsigned char*>(v.data());
    auto* w_bytes = reinterpret_cast<unsigned char*>(w.data());
    for_each_range(count, workers, [&](std::uint64_t begin, std::uint64_t end) {
      std::memset(v_bytes + begin * sizeof(T), 0, (end - begin) * sizeof(T));
      std::memset(w_bytes + begin * sizeof(U), 0, (end - begin) * sizeof(U));
    });
  }
  v.resize(count);
  w.resize(count);
}

// The same for a vector whose sizing leaves its elements unwritten: the workers' zeroing is then
// the only pass over the memory before the elements are filled.
template <class T>
void size_on_workers(BulkVector<T>& v, std::uint64_t count, std::uint64_t workers) {
  v.resize(count);
  // An empty vector may have no storage at all, and memset of a null pointer is undefined even
  // for zero bytes.
  if (count == 0) return;
  auto* bytes = reinterpret_cast<unsigned char*>(v.data());
  for_each_range(count, workers, [&](std::uint64_t begin, std::uint64_t end) {
    std::memset(bytes + begin * sizeof(T), 0, (end - begin) * sizeof(T));
  });
}

}  // namespace ov::raster
