// Contour triangulation: a 1M-point convex ring (sort-dominated, about n log n), a 1M-point comb
// that must stop at the point-search budget in bounded time, and a ring with 128 holes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "ov-geometry/contour_triangulation.hpp"

namespace {

using ov::geometry::Point3f;
using Contour = std::vector<Point3f>;
using ov::geometry::contour_triangulation::triangulate_contours;

// Points run counter-clockwise unless the angle is negated; the holes use the clockwise form,
// opposite to their outer ring. The start point is not repeated at the end.
Contour circle(std::size_t n, double cx, double cy, double r, bool clockwise) {
  Contour ring;
  ring.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    if (clockwise) a = -a;
    ring.push_back(
        {static_cast<float>(cx + r * std::cos(a)), static_cast<float>(cy + r * std::sin(a)), 0});
  }
  return ring;
}

// Teeth pointing down with slowly rising tips: each tip's search walks past the later tips.
Contour comb(std::size_t teeth) {
  Contour ring;
  ring.reserve(2 * teeth + 3);
  for (std::size_t i = 0; i < teeth; ++i) {
    // Each tooth adds a root at y = 10 and a tip one unit to the right: tooth 0 gives (0, 10), (1,
    // 0) and tooth 1 gives (2, 10), (3, 0.000001).
    ring.push_back({2.0f * static_cast<float>(i), 10, 0});
    ring.push_back({2.0f * static_cast<float>(i) + 1, static_cast<float>(i) * 1e-6f, 0});
  }
  // The last root, then the top edge at y = 20 back to x = 0, which closes the outline above the
  // teeth.
  ring.push_back({2.0f * static_cast<float>(teeth), 10, 0});
  ring.push_back({2.0f * static_cast<float>(teeth), 20, 0});
  ring.push_back({0, 20, 0});
  return ring;
}

void run(benchmark::State& state, const std::vector<Contour>& contours, bool expect_ok) {
  std::size_t triangles = 0;
  for (auto _ : state) {
    auto r = triangulate_contours(contours);
    // Either mismatch is an error: a success where the budget should stop the work, or a failure
    // on a valid contour.
    if (r.has_value() != expect_ok)
      state.SkipWithError(r ? "unexpected success" : r.error().message.c_str());
    triangles = r ? r->triangles.size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}

void BM_ConvexRing(benchmark::State& state) {
  run(state, {circle(static_cast<std::size_t>(state.range(0)), 0, 0, 1000, false)}, true);
}
BENCHMARK(BM_ConvexRing)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// 499,998 teeth make 2 x 499,998 + 3 = 999,999 points.
void BM_CombHitsSearchBudget(benchmark::State& state) { run(state, {comb(499'998)}, false); }
BENCHMARK(BM_CombHitsSearchBudget)->Unit(benchmark::kMillisecond);

void BM_RingWith128Holes(benchmark::State& state) {
  std::vector<Contour> contours{circle(4096, 0, 0, 1000, false)};
  // Holes sit on a 16 x 8 grid, 70 apart with radius 20, so they cannot touch. The farthest
  // centre, (-560, -280), is about 626 from the origin, well inside the outer radius of 1000.
  for (int i = 0; i < 128; ++i) {
    const double x = -560 + 70.0 * (i % 16);
    const double y = -280 + 70.0 * (i / 16);
    contours.push_back(circle(static_cast<std::size_t>(state.range(0)), x, y, 20, true));
  }
  run(state, contours, true);
}
BENCHMARK(BM_RingWith128Holes)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
