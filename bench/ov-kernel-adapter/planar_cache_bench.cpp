// Display cache verification at its limits: 4,096 faces, about 1M trim points and cache
// vertices, about 200k triangles; reports the peak memory against the admission estimate.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "heap_meter.hpp"
#include "ov-kernel-adapter/planar_cache.hpp"

namespace {

using namespace ov::kernel_adapter;

struct Cache {
  std::vector<CacheFace> faces;
  std::vector<CacheVertex> vertices;
  std::vector<TriangleIndex> triangles;
  std::uint64_t trim_points = 0;
};

// Face f: a convex polygon of `corners` integer corners whose edges are split into `split`
// exactly collinear pieces, fanned from corner 0 over the corners only (the fan's edges cover
// several ring edges each). Model space: the UV scaled to millimetres, faces on a 64-wide grid.
Cache build(std::uint32_t faces, std::uint32_t corners, std::uint32_t wide_faces) {
  Cache cache;
  std::vector<PlanarPoint> corner_points;
  for (std::uint32_t i = 0; i < corners; ++i) {
    const double angle = 2 * std::numbers::pi * i / corners;
    corner_points.push_back(
        {20 * std::round(1e6 * std::cos(angle)), 20 * std::round(1e6 * std::sin(angle))});
  }
  for (std::uint32_t f = 0; f < faces; ++f) {
    const std::uint32_t split = f < wide_faces ? 5 : 4;
    CacheFace face;
    PlanarRing& uv = face.uv_rings.emplace_back();
    WorldRing& world = face.world_rings.emplace_back();
    const auto first_vertex = static_cast<std::uint32_t>(cache.vertices.size());
    for (std::uint32_t i = 0; i < corners; ++i) {
      const PlanarPoint a = corner_points[i], b = corner_points[(i + 1) % corners];
      for (std::uint32_t k = 0; k < split; ++k) {
        const PlanarPoint p{a[0] + (b[0] - a[0]) / split * k, a[1] + (b[1] - a[1]) / split * k};
        uv.push_back(p);
        const WorldPoint w{p[0] * 1e-6 + 100.0 * (f % 64), p[1] * 1e-6 + 100.0 * (f / 64), 1.5};
        world.push_back(w);
        cache.vertices.push_back(
            {static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2])});
      }
    }
    for (std::uint32_t i = 1; i + 1 < corners; ++i)
      cache.triangles.push_back(
          {first_vertex, first_vertex + i * split, first_vertex + (i + 1) * split});
    cache.trim_points += uv.size();
    cache.faces.push_back(std::move(face));
  }
  return cache;
}

void BM_VerifyCacheAtLimits(benchmark::State& state) {
  heap_meter::install_gmp();
  const Cache cache = build(4096, 50, 3615);
  const std::uint64_t in_use = 0;
  std::int64_t peak = 0;
  std::uint64_t steps = 0;
  for (auto _ : state) {
    const std::int64_t base = heap_meter::start();
    const auto check = planar_cache::verify_display_cache(cache.faces, cache.vertices,
                                                          cache.triangles, 0.1, in_use);
    peak = std::max(peak, heap_meter::peak.load() - base);
    if (!check) {
      state.SkipWithError(debug_text(check.error()).c_str());
      return;
    }
    steps = check->work_steps;
  }
  const double estimate = 320.0 * static_cast<double>(cache.trim_points) +
                          64.0 * static_cast<double>(cache.vertices.size()) +
                          128.0 * static_cast<double>(cache.faces.size()) +
                          96.0 * static_cast<double>(cache.triangles.size()) + 65536.0;
  state.counters["trim_points"] = static_cast<double>(cache.trim_points);
  state.counters["triangles"] = static_cast<double>(cache.triangles.size());
  state.counters["work_steps"] = static_cast<double>(steps);
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["estimate_bytes"] = estimate;
  state.counters["peak_over_estimate"] = static_cast<double>(peak) / estimate;
}
BENCHMARK(BM_VerifyCacheAtLimits)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
