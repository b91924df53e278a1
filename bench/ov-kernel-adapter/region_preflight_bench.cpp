// An 8,192-point ring against the 300M-step budget, and the peak memory of one region against
// the preflight's estimate (which must be an upper bound).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "heap_meter.hpp"
#include "ov-kernel-adapter/planar_region.hpp"

namespace {

using namespace ov::kernel_adapter;

// A convex ring of n points on a circle of radius 1 (every coordinate a long binary fraction),
// fanned from point 0.
struct Region {
  std::vector<PlanarRing> rings;
  std::vector<TriangleIndex> triangles;
};

Region circle(std::uint32_t n, double radius) {
  Region region;
  PlanarRing& ring = region.rings.emplace_back();
  for (std::uint32_t i = 0; i < n; ++i) {
    const double angle = 2 * std::numbers::pi * i / n;
    ring.push_back({radius * std::cos(angle), radius * std::sin(angle)});
  }
  for (std::uint32_t i = 1; i + 1 < n; ++i) region.triangles.push_back({0, i, i + 1});
  return region;
}

std::uint64_t estimate_of(const Region& region) {
  const auto layout = planar_region::check_ring_layout(region.rings, 128, 8192);
  const std::uint64_t m = std::max<std::uint64_t>((layout->coordinate_bits + 7) / 8, 2);
  return layout->estimate_bytes +
         2 * (48 * m + 112) * (layout->points + 3 * region.triangles.size());
}

void BM_PreflightRing(benchmark::State& state) {
  heap_meter::install_gmp();
  const double radii[] = {1.0, 1e9, 1e-300};  // short, integer-heavy and very long fractions
  const Region region = circle(static_cast<std::uint32_t>(state.range(0)), radii[state.range(1)]);
  const std::uint64_t in_use = 0;
  std::uint64_t steps = 0;
  std::int64_t peak = 0;
  for (auto _ : state) {
    const std::int64_t base = heap_meter::start();
    const auto summary = planar_region::preflight(region.rings, region.triangles,
                                                  {128, 8192, 300'000'000}, in_use, 0);
    peak = std::max(peak, heap_meter::peak.load() - base);
    if (!summary) {
      state.SkipWithError(debug_text(summary.error()).c_str());
      return;
    }
    steps = summary->work_steps;
  }
  const auto estimate = static_cast<double>(estimate_of(region));
  state.counters["work_steps"] = static_cast<double>(steps);
  state.counters["budget_used"] = static_cast<double>(steps) / 300'000'000.0;
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["estimate_bytes"] = estimate;
  state.counters["peak_over_estimate"] = static_cast<double>(peak) / estimate;
}
BENCHMARK(BM_PreflightRing)
    ->Args({1024, 0})
    ->Args({8192, 0})
    ->Args({8192, 1})
    ->Args({1024, 2})
    ->Args({8192, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
