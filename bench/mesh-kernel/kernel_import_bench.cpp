// Mesh import, decomposition and simplification of a 1M-triangle torus given as an exchange
// mesh. Peak memory (ru_maxrss of the whole process) is reported as a counter.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "mesh-kernel/solid_kernel_mesh.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace {

using ov::kernel::KernelMesh;
using ov::kernel::Solid;
using ov::kernel::SoupPolicy;
using ov::kernel::SwapPolicy;

// The mesh is built on the first call and kept until the process ends, so all three benchmarks
// share one input.
const KernelMesh& source() {
  static const KernelMesh mesh =
      ov::kernel::test::exchange_mesh_of(ov::kernel::test::million_triangle_torus());
  return mesh;
}

// Linux gives ru_maxrss in KiB, so 2,097,152 becomes 2048 MiB. It is a high-water mark that never
// falls: a benchmark run later in the same process reports at least the peak of those before it.
double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_Import(benchmark::State& state) {
  for (auto _ : state) {
    Solid s = Solid::from_kernel_mesh(source(), SoupPolicy::Refuse, SwapPolicy::Swap);
    benchmark::DoNotOptimize(s.halfedge.data());
  }
  state.counters["peak_MiB"] = peak_mib();
  // tri_verts holds three entries per triangle, so a third of its size makes the reported rate
  // triangles per second.
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(source().tri_verts.size() / 3));
}
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportDecomposeSimplify(benchmark::State& state) {
  for (auto _ : state) {
    Solid s = Solid::from_kernel_mesh(source(), SoupPolicy::Refuse, SwapPolicy::Swap);
    std::vector<Solid> parts = s.decompose();
    // Only the first part is simplified; front() needs decompose() to have returned at least one.
    Solid simple = parts.front().simplify(1e-3);
    benchmark::DoNotOptimize(simple.halfedge.data());
  }
  state.counters["peak_MiB"] = peak_mib();
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(source().tri_verts.size() / 3));
}
BENCHMARK(BM_ImportDecomposeSimplify)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Export(benchmark::State& state) {
  // Imported once before the loop, so the time covers the export alone, while the peak still
  // includes this import.
  const Solid s = Solid::from_kernel_mesh(source(), SoupPolicy::Refuse, SwapPolicy::Swap);
  for (auto _ : state) {
    KernelMesh m = s.to_kernel_mesh(0);
    benchmark::DoNotOptimize(m.tri_verts.data());
  }
  state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
