// The intersection graph build of two overlapping tori (each 10k or 100k triangles, the second
// shifted and turned slightly so the surfaces cross everywhere along two seams), on 1 and on all
// pool threads.

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>

#include "mesh-kernel/robust/intersection_graph_build.hpp"
#include "mesh-kernel/robust/soup.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace {

using namespace ov::kernel;
using namespace ov::kernel::robust;

TriangleSoup torus_soup(std::int64_t triangles, double shift, double turn) {
  const auto across = static_cast<std::uint32_t>(triangles >= 100000 ? 100 : 50);
  const auto around = static_cast<std::uint32_t>(triangles / (2 * across));
  TriangleSoup soup = soup::triangles_of(test::torus_solid(around, across));
  const double c = std::cos(turn), s = std::sin(turn);
  for (Triangle9& t : soup)
    for (int k = 0; k < 3; ++k) {
      const double x = t[3 * k], z = t[3 * k + 2];
      t[3 * k] = c * x + s * z + shift;
      t[3 * k + 2] = -s * x + c * z;
    }
  return soup;
}

void BM_GraphBuild(benchmark::State& state) {
  const TriangleSoup p = torus_soup(state.range(0), 0.0, 0.0);
  const TriangleSoup q = torus_soup(state.range(0), 0.5, 0.05);
  std::optional<tbb::global_control> limit;
  if (state.range(1) != 0) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);
  std::size_t faces = 0;
  for (auto _ : state) {
    const std::optional<IntersectionGraph> g =
        intersection_graph::build(p, q, nullptr, nullptr, false);
    faces = g->faces.size();
    benchmark::DoNotOptimize(faces);
  }
  state.SetLabel(state.range(1) != 0 ? "1 thread" : "pool");
  state.counters["faces"] = static_cast<double>(faces);
}

}  // namespace

BENCHMARK(BM_GraphBuild)
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_MAIN();
