// Wire sampling of a large surface: the four levels of the preview, and the CPU wires of a
// surface large on screen.
#include <benchmark/benchmark.h>

#include "ov-api/picking/surface.hpp"

namespace {

const ov::jcd::JcdObject& large_surface() {
  static const ov::jcd::JcdObject surface = [] {
    ov::jcd::Surface s;
    s.rows = 200;
    s.columns = 200;
    s.row_subdivision = 8;
    s.column_subdivision = 8;
    for (std::uint32_t r = 0; r < s.rows; ++r) {
      for (std::uint32_t c = 0; c < s.columns; ++c) {
        s.points.push_back({static_cast<float>(c), static_cast<float>(r),
                            static_cast<float>((r * 7 + c * 3) % 11), 0});
      }
    }
    return ov::jcd::JcdObject(std::move(s));
  }();
  return surface;
}

void BM_WireLevels(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(ov::api::sample_surface_wire_levels(large_surface()));
}

void BM_CpuWires(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ov::api::sample_surface_wires(large_surface(), ov::geometry::Mat4::identity()));
  }
}

BENCHMARK(BM_WireLevels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuWires)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
