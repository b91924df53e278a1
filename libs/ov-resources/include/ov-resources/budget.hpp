#pragma once
// The pure rules of the coordinator: the memory budget, the external CPU load and the worker
// limit. All arithmetic is unsigned and saturating: subtractions stop at 0, sums stop at 2^64-1.

#include <cstdint>

namespace ov::resources {

inline constexpr std::uint64_t k_gib = 1ull << 30;
inline constexpr std::uint64_t k_mib = 1ull << 20;

struct BudgetInputs {
  bool memory_valid = false;  // the system memory query succeeded
  std::uint64_t total_physical = 0;
  std::uint64_t available_physical = 0;
  std::uint64_t available_page_file = 0;
  std::uint64_t private_sum = 0;  // W: private bytes of all live coordinated processes
  std::uint64_t accounted = 0;    // R: sum over slots of min(allocated, private bytes)
};

// The session's memory budget in bytes. With T = total/10 and L = 7T, U = W - R:
// budget = min(R + min(L - W, 85 * (free / 100)), L - U), free = min(page file - 2 GiB,
// physical - max(T, 2 GiB)). When the query failed: min(R + 128 MiB, 512 MiB - U).
std::uint64_t compute_memory_budget(const BudgetInputs& in);

// One measurement of the external load, per mille: the busy part of the machine's processor
// time `total_delta` (less `idle_delta`) not spent by coordinated processes, rounded half away
// from zero, clamped to the u32 range.
std::uint32_t external_load_sample(std::uint64_t total_delta, std::uint64_t idle_delta,
                                   std::uint64_t coordinated_cpu);

// The smoothed load: a rise is followed at half speed, a fall at quarter speed; the first
// measurement is taken as it is.
std::uint32_t smooth_external_load(bool valid, std::uint32_t stored, std::uint32_t measured);

// Worker threads open to the session on `processors` processors (at least 1 counted) under an
// external load in per mille (below 50 counts as 0, above 1000 as 1000): the processors the
// load leaves free, less 1 (below 9 processors) or 2 while interactive; at least 1.
std::uint64_t worker_limit(std::uint64_t processors, std::uint32_t load_permille, bool interactive);

}  // namespace ov::resources
