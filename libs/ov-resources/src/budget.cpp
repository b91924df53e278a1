/*
 * Turns ledger sums and machine readings into a memory budget, an external load and a worker
 * count, keeping no state between calls. The load sample goes into the smoothing, whose result is
 * the per-mille load the worker rule takes. Saturating helpers hold inconsistent readings at 0
 * instead of letting them wrap.
 */
#include "ov-resources/budget.hpp"

#include <algorithm>
#include <cmath>

#include "ov-resources/ledger.hpp"

namespace ov::resources {

std::uint64_t compute_memory_budget(const BudgetInputs& in) {
  const std::uint64_t unaccounted = sat_sub(in.private_sum, in.accounted);
  if (!in.memory_valid) {
    const std::uint64_t cap = sat_sub(512 * k_mib, unaccounted);
    return std::min(sat_add(in.accounted, 128 * k_mib), cap);
  }
  const std::uint64_t tenth = in.total_physical / 10;
  // 7 x (total / 10) cannot overflow: total / 10 < 2^64 / 10.
  const std::uint64_t share = 7 * tenth;
  const std::uint64_t cap = sat_sub(share, unaccounted);
  const std::uint64_t free = std::min(sat_sub(in.available_page_file, 2 * k_gib),
                                      sat_sub(in.available_physical, std::max(tenth, 2 * k_gib)));
  // Dividing first keeps the product within 64 bits. With 40 GiB total, W = 10, R = 6, 24 GiB
  // physical and 32 GiB page file available, free is 20, head about 17 and the budget about 23,
  // under the cap of 24.
  const std::uint64_t headroom_free = 85 * (free / 100);
  const std::uint64_t head = std::min(sat_sub(share, in.private_sum), headroom_free);
  return std::min(sat_add(in.accounted, head), cap);
}

std::uint32_t external_load_sample(std::uint64_t total_delta, std::uint64_t idle_delta,
                                   std::uint64_t coordinated_cpu) {
  if (total_delta == 0) return 0;
  const std::uint64_t busy = sat_sub(total_delta, idle_delta);
  // External time never exceeds total_delta, so the result stays within 0 to 1000.
  const std::uint64_t external = sat_sub(busy, coordinated_cpu);
  const double x =
      std::round(static_cast<double>(external) / static_cast<double>(total_delta) * 1000.0);
  if (!(x > 0.0)) return 0;
  if (x >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(x);
}

std::uint32_t smooth_external_load(bool valid, std::uint32_t stored, std::uint32_t measured) {
  if (!valid) return measured;
  // Widened so that neither s + x nor 3 * s can wrap. From 100, a sample of 200 gives 150; from
  // 200, a sample of 100 gives 175.
  const std::uint64_t s = stored, x = measured;
  return static_cast<std::uint32_t>(x > s ? (s + x) / 2 : (3 * s + x) / 4);
}

std::uint64_t worker_limit(std::uint64_t processors, std::uint32_t load_permille,
                           bool interactive) {
  const std::uint64_t p = std::max<std::uint64_t>(processors, 1);
  // The cap keeps busy at or below p. For 8 processors at 300 per mille, busy is 3, leaving 5
  // workers, or 4 while interactive.
  std::uint64_t load = load_permille < 50 ? 0 : std::min<std::uint64_t>(load_permille, 1000);
  // p x load / 1000 rounded up.
  const auto busy =
      static_cast<std::uint64_t>((static_cast<unsigned __int128>(p) * load + 999) / 1000);
  const std::uint64_t base = sat_sub(p, busy);
  const std::uint64_t reserve = p < 9 ? 1 : 2;
  const std::uint64_t limit = interactive ? sat_sub(base, reserve) : base;
  return std::max<std::uint64_t>(limit, 1);
}

}  // namespace ov::resources
