// The self-intersection cut phase on closed tori of 100k and 1M triangles: the same narrow
// phase over the same candidate pairs as the self-intersection test, run as a parallel loop on
// 1 to 32 threads, for comparison with the test's single-threaded run.

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include "mesh-kernel/robust/graph_geom_triangle.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"
#include "mesh-kernel/robust/soup.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace {

using namespace ov::kernel::robust;

void BM_SelfCuts(benchmark::State& state) {
  const auto around = static_cast<std::uint32_t>(state.range(0) / 200);
  const TriangleSoup tris = soup::triangles_of(ov::kernel::test::torus_solid(around, 100));
  std::vector<std::uint8_t> usable;
  std::vector<TriangleBox> boxes;
  for (const Triangle9& t : tris) {
    usable.push_back(graph_geom::triangle_is_degenerate(t) ? 0 : 1);
    boxes.push_back(TriangleBox::of(t));
  }
  const GraphOperand p{tris, usable, boxes};
  const GraphOperand q{};
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism,
                              static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    std::vector<FaceCuts> cuts_p(tris.size()), cuts_q;
    std::uint64_t counter = 0;
    benchmark::DoNotOptimize(intersection_graph::self_intersection_cuts(p, q, cuts_p, cuts_q,
                                                                        counter, nullptr, nullptr));
  }
  state.counters["triangles"] = static_cast<double>(tris.size());
}

}  // namespace

BENCHMARK(BM_SelfCuts)
    ->ArgsProduct({{100000, 1000000}, {1, 8, 32}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

BENCHMARK_MAIN();
