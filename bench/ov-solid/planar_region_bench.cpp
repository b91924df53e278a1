// The exact triangulation of a flat region at its 8,192-point limit: one wavy outer ring, and an
// outer ring with 127 holes (the ring limit).
#include <benchmark/benchmark.h>

#include <cmath>

#include "ov-solid/planar_region.hpp"

namespace {

using namespace ov::solid;

// The points start at angle 0 and the first isn't repeated at the end. A wave of 0.2 on radius 100
// makes the radius swing between 80 and 120, 37 times per turn.
Ring circle(std::size_t n, double radius, double cx, double cy, bool clockwise, double wave) {
  Ring ring;
  for (std::size_t i = 0; i < n; ++i) {
    double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
    if (clockwise) a = -a;
    const double r = radius * (1 + wave * std::sin(37 * a));
    ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return ring;
}

void run(benchmark::State& state, const std::vector<Ring>& rings) {
  std::size_t triangles = 0;
  for (auto _ : state) {
    auto mesh = repair_planar_region(rings);
    if (!mesh) {
      // Returning here leaves the counters unset, so a failed run reports only its error.
      state.SkipWithError(mesh.error().message.c_str());
      return;
    }
    triangles = mesh->triangles.size();
    benchmark::DoNotOptimize(mesh->triangles.data());
  }
  std::size_t points = 0;
  for (const Ring& r : rings) points += r.size();
  state.counters["points"] = static_cast<double>(points);
  state.counters["triangles"] = static_cast<double>(triangles);
}

void BM_PlanarRegionOneRing(benchmark::State& state) {
  run(state, {circle(8192, 100, 0, 0, false, 0.2)});
}

void BM_PlanarRegionWithHoles(benchmark::State& state) {
  // The holes use 127 * 32 = 4064 points, which leaves 4128 for the outer ring and keeps the total
  // at 8192.
  std::vector<Ring> rings = {circle(8192 - 127 * 32, 1000, 0, 0, false, 0.02)};
  for (std::size_t h = 0; h < 127; ++h) {
    // Centres lie 100 apart, 12 to a row, so holes of radius 30 stay 40 apart. The farthest
    // reaches about 808 from the origin, inside the outer ring's minimum radius of 980.
    const double x = static_cast<double>(h % 12) * 100 - 550;
    const double y = static_cast<double>(h / 12) * 100 - 550;
    rings.push_back(circle(32, 30, x, y, true, 0));
  }
  run(state, rings);
}

BENCHMARK(BM_PlanarRegionOneRing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanarRegionWithHoles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
