// Union and extrusion of a 10k-point star profile, the profile extrusion of the solid backend;
// and a twisted extrusion in 10 layers. Peak memory (ru_maxrss) is reported as a counter.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>

#include "mesh-kernel/constructors.hpp"

namespace {

using ov::kernel::Polygons;
using ov::kernel::Solid;

// A counter-clockwise star of n points (radius alternating 10 and 7) and a smaller
// overlapping copy, so the union has real work to do.
Polygons profile(int n) {
  Polygons p(2);
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * M_PI * i / n;
    const double r = i % 2 == 0 ? 10.0 : 7.0;
    p[0].push_back({r * std::cos(a), r * std::sin(a)});
    if (i % 4 == 0) p[1].push_back({5.0 + 4.0 * std::cos(a), 4.0 * std::sin(a)});
  }
  return p;
}

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_UnionAndExtrude(benchmark::State& state) {
  const Polygons rings = profile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const Polygons united = ov::kernel::constructors::union_polygons(rings);
    Solid s =
        Solid::extrude(ov::kernel::constructors::clone_polygons(united), 2.0, 0, 0.0, 1.0, 1.0);
    benchmark::DoNotOptimize(s.halfedge.data());
  }
  state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_UnionAndExtrude)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnionOnly(benchmark::State& state) {
  const Polygons rings = profile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Polygons united = ov::kernel::constructors::union_polygons(rings);
    benchmark::DoNotOptimize(united.data());
  }
}
BENCHMARK(BM_UnionOnly)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TwistedExtrude(benchmark::State& state) {
  const Polygons rings = {profile(static_cast<int>(state.range(0)))[0]};
  for (auto _ : state) {
    Solid s = Solid::extrude(rings, 2.0, 10, 90.0, 0.5, 0.5);
    benchmark::DoNotOptimize(s.halfedge.data());
  }
  state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_TwistedExtrude)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
