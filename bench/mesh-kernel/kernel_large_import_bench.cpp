// Import of a 2M-triangle exchange mesh (the size of a production ring shank) as the reference
// cache imports it: welded when needed, slivers swapped. Arg: pool threads (0 = all).

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <thread>

#include "mesh-kernel/solid_kernel_mesh.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace {

using ov::kernel::KernelMesh;
using ov::kernel::Solid;
using ov::kernel::SoupPolicy;
using ov::kernel::SwapPolicy;

// A torus of 1000 x 1000 planar quads, two triangles each: every quad's pair floods together.
const KernelMesh& torus_mesh() {
  static const KernelMesh mesh =
      ov::kernel::test::exchange_mesh_of(ov::kernel::test::torus_solid(1000, 1000));
  return mesh;
}

// The same triangles with three corners of their own each (a triangle soup, as read from STL).
const KernelMesh& torus_soup() {
  static const KernelMesh mesh = ov::kernel::test::soup_of(torus_mesh());
  return mesh;
}

// A cube cut into 400 x 400 quads a side, as a soup: 1.92M triangles on an integer grid.
const KernelMesh& grid_soup() {
  static const KernelMesh mesh = [] {
    const Solid s = ov::kernel::test::grid_cube(400);
    KernelMesh m;
    for (const auto& h : s.halfedge) {
      const auto& p = s.vert_pos[static_cast<std::size_t>(h.start_vert)];
      m.vert_properties.insert(m.vert_properties.end(), {p.x, p.y, p.z});
      m.tri_verts.push_back(m.tri_verts.size());
    }
    return m;
  }();
  return mesh;
}

std::size_t threads_of(const benchmark::State& state) {
  const auto t = static_cast<std::size_t>(state.range(0));
  return t == 0 ? std::max(1u, std::thread::hardware_concurrency()) : t;
}

void run_import(benchmark::State& state, const KernelMesh& mesh) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads_of(state));
  for (auto _ : state) {
    Solid s = Solid::from_kernel_mesh(mesh, SoupPolicy::Weld, SwapPolicy::Swap);
    benchmark::DoNotOptimize(s.halfedge.data());
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(mesh.tri_verts.size() / 3));
}

void BM_LargeIndexedImport(benchmark::State& state) { run_import(state, torus_mesh()); }
BENCHMARK(BM_LargeIndexedImport)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargeSoupImport(benchmark::State& state) { run_import(state, torus_soup()); }
BENCHMARK(BM_LargeSoupImport)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargeGridSoupImport(benchmark::State& state) { run_import(state, grid_soup()); }
BENCHMARK(BM_LargeGridSoupImport)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The export of a large result, as each Boolean result is handed back as an exchange mesh: the
// torus imported in runs of 97 triangles (a composed result's sources).
void BM_LargeExport(benchmark::State& state) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads_of(state));
  KernelMesh runs = torus_mesh();
  for (std::uint64_t t = 0; 3 * t < runs.tri_verts.size(); t += 97) {
    runs.run_index.push_back(3 * t);
    runs.run_original_id.push_back(static_cast<std::uint32_t>(t % 13));
  }
  const Solid s = Solid::from_kernel_mesh(runs, SoupPolicy::Weld, SwapPolicy::Swap);
  for (auto _ : state) {
    KernelMesh m = s.to_kernel_mesh(0);
    benchmark::DoNotOptimize(m.tri_verts.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.num_faces()));
}
BENCHMARK(BM_LargeExport)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
