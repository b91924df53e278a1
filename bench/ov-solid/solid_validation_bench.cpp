// validate_solid_mesh on a 200,000-triangle torus against the kernel's own import of the same
// mesh (the check runs before every import, so it must cost a fraction of it).

#include <benchmark/benchmark.h>

#include "mesh-kernel/solid.hpp"
#include "ov-solid/backend.hpp"
#include "solid_bench_meshes.hpp"

namespace {

using namespace ov::solid;

const SolidMesh& mesh() {
  static const SolidMesh m = bench::torus(500, 200, 10.0, 3.0);  // 200,000 triangles
  return m;
}

void BM_ValidateSolidMesh(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(validate_solid_mesh(mesh(), false));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mesh().triangles.size()));
}

void BM_KernelImportSameMesh(benchmark::State& state) {
  const ov::kernel::KernelMesh km = to_kernel_mesh(mesh());
  for (auto _ : state) {
    benchmark::DoNotOptimize(ov::kernel::Solid::from_kernel_mesh(km, ov::kernel::SoupPolicy::Refuse,
                                                                 ov::kernel::SwapPolicy::Swap));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mesh().triangles.size()));
}

BENCHMARK(BM_ValidateSolidMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelImportSameMesh)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
