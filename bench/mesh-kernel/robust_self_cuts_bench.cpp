// The self-intersection cut phase on closed tori of 100k and 1M triangles: the same narrow
// phase over the same candidate pairs as the self-intersection test, run as a parallel loop on
// 1 to 32 threads, for comparison with the test's single-threaded run; and on one thread over
// the UV sphere of the sphere Booleans (about 100k triangles), whose quads are two coplanar
// triangles each, so many neighbour pairs are settled by orientations close to zero.

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include "kernel_boolean_spheres.hpp"
#include "mesh-kernel/robust/graph_geom_triangle.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"
#include "mesh-kernel/robust/soup.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace {

using namespace ov::kernel::robust;

void run_self_cuts(benchmark::State& state, const TriangleSoup& tris, std::size_t threads_allowed) {
  std::vector<std::uint8_t> usable;
  std::vector<TriangleBox> boxes;
  for (const Triangle9& t : tris) {
    usable.push_back(graph_geom::triangle_is_degenerate(t) ? 0 : 1);
    boxes.push_back(TriangleBox::of(t));
  }
  const GraphOperand p{tris, usable, boxes};
  const GraphOperand q{};
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, threads_allowed);
  for (auto _ : state) {
    std::vector<FaceCuts> cuts_p(tris.size()), cuts_q;
    std::uint64_t counter = 0;
    benchmark::DoNotOptimize(intersection_graph::self_intersection_cuts(p, q, cuts_p, cuts_q,
                                                                        counter, nullptr, nullptr));
  }
  state.counters["triangles"] = static_cast<double>(tris.size());
}

void BM_SelfCuts(benchmark::State& state) {
  const auto around = static_cast<std::uint32_t>(state.range(0) / 200);
  run_self_cuts(state, soup::triangles_of(ov::kernel::test::torus_solid(around, 100)),
                static_cast<std::size_t>(state.range(1)));
}

void BM_SelfCutsSphere(benchmark::State& state) {
  const ov::bench_boolean::IndexedMesh m =
      ov::bench_boolean::sphere(0, 0, 0, ov::bench_boolean::rings_for(state.range(0)));
  TriangleSoup tris;
  for (std::size_t t = 0; t + 2 < m.triangles.size(); t += 3) {
    Triangle9 tri;
    for (std::size_t k = 0; k < 3; ++k)
      for (std::size_t c = 0; c < 3; ++c) tri[3 * k + c] = m.xyz[3 * m.triangles[t + k] + c];
    tris.push_back(tri);
  }
  run_self_cuts(state, tris, 1);
}

}  // namespace

BENCHMARK(BM_SelfCuts)
    ->ArgsProduct({{100000, 1000000}, {1, 8, 32}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

BENCHMARK(BM_SelfCutsSphere)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
