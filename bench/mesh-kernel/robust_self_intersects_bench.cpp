// The cached self-intersection test on closed tori of 10k, 100k and 1M triangles: every pair
// of neighbouring faces reaches the narrow phase, so this is the test's full cost on a clean
// solid. "own" reuses the solid's face hierarchy (after sort::finish); "built" makes one.

#include <benchmark/benchmark.h>

#include "mesh-kernel/sort.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace {

using ov::kernel::Solid;

Solid torus_of(std::int64_t triangles, bool own_collider) {
  const auto across =
      static_cast<std::uint32_t>(triangles >= 1000000 ? 500 : (triangles >= 100000 ? 100 : 50));
  const auto around = static_cast<std::uint32_t>(triangles / (2 * across));
  Solid s = ov::kernel::test::torus_solid(around, across);
  if (own_collider) ov::kernel::sort::finish(s);
  return s;
}

void BM_SelfIntersects(benchmark::State& state) {
  Solid s = torus_of(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    s.self_intersection.reset();
    benchmark::DoNotOptimize(s.self_intersects());
  }
  state.SetLabel(state.range(1) != 0 ? "own" : "built");
  state.counters["triangles"] = static_cast<double>(s.num_faces());
}

}  // namespace

BENCHMARK(BM_SelfIntersects)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
