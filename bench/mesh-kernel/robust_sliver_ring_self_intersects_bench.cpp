// The exact self-intersection search on a closed ring of 2M long, thin triangles (a torus of
// 20,000 x 50 quads, each about 130 times longer than wide, lying across the axes as the ring
// turns), the shape of a production ring shank, on its own face hierarchy (after sort::finish).
// Thin faces across the axes have loose boxes, so most candidate pairs meet nowhere near each
// other: this is the search's broad phase and float filters at production size. Arg: pool
// threads (0 = all).

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <thread>

#include "mesh-kernel/sort.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace {

using ov::kernel::Solid;

Solid& sliver_ring() {
  static Solid ring = [] {
    Solid s = ov::kernel::test::torus_solid(20000, 50);
    ov::kernel::sort::finish(s);
    return s;
  }();
  return ring;
}

void BM_SliverRingSelfIntersects(benchmark::State& state) {
  const auto asked = static_cast<std::size_t>(state.range(0));
  const std::size_t threads =
      asked != 0 ? asked : std::max(1u, std::thread::hardware_concurrency());
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  Solid& ring = sliver_ring();
  for (auto _ : state) {
    ring.self_intersection.reset();
    if (ring.self_intersects()) state.SkipWithError("ring reported self-intersecting");
  }
  state.counters["triangles"] = static_cast<double>(ring.num_faces());
}

}  // namespace

BENCHMARK(BM_SliverRingSelfIntersects)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
