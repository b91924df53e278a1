#pragma once
// Counts live heap bytes (operator new and GMP's allocations) so benchmarks can report the peak
// memory of one call. Include in exactly one benchmark source per program.

#include <gmp.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace heap_meter {

inline std::atomic<std::int64_t> live{0};
inline std::atomic<std::int64_t> peak{0};

inline void note(std::int64_t delta) {
  const std::int64_t now = live.fetch_add(delta) + delta;
  std::int64_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

inline void* allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p != nullptr) note(static_cast<std::int64_t>(malloc_usable_size(p)));
  return p;
}

inline void release(void* p) {
  if (p == nullptr) return;
  note(-static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}

inline void* gmp_allocate(std::size_t n) { return allocate(n); }
inline void* gmp_reallocate(void* p, std::size_t, std::size_t n) {
  if (p != nullptr) note(-static_cast<std::int64_t>(malloc_usable_size(p)));
  void* q = std::realloc(p, n);
  if (q != nullptr) note(static_cast<std::int64_t>(malloc_usable_size(q)));
  return q;
}
inline void gmp_release(void* p, std::size_t) { release(p); }

inline void install_gmp() { mp_set_memory_functions(gmp_allocate, gmp_reallocate, gmp_release); }

// Resets the peak to the bytes live now and returns that baseline.
inline std::int64_t start() {
  const std::int64_t now = live.load();
  peak.store(now);
  return now;
}

}  // namespace heap_meter

void* operator new(std::size_t n) {
  if (void* p = heap_meter::allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = heap_meter::allocate(n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { heap_meter::release(p); }
void operator delete[](void* p) noexcept { heap_meter::release(p); }
void operator delete(void* p, std::size_t) noexcept { heap_meter::release(p); }
void operator delete[](void* p, std::size_t) noexcept { heap_meter::release(p); }

#pragma GCC diagnostic pop
