// sort::finish and face normals on a 1M-triangle torus, at 1, 4, 16 and 32 threads.

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include "mesh-kernel/face_op.hpp"
#include "mesh-kernel/sort.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace {

using ov::kernel::Measure;
using ov::kernel::Solid;

// One solid shared by the whole program. It is const, so benchmarks that modify a solid work on a
// clone.
const Solid& source() {
  static const Solid mesh = ov::kernel::test::million_triangle_torus();
  return mesh;
}

void BM_SortFinish(benchmark::State& state) {
  // The arena caps the parallelism of TBB work started inside execute() at range(0) threads, the
  // calling thread included.
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // finish() changes the solid in place, so each iteration needs a fresh clone; the pause keeps
    // the copying out of the measured time.
    state.PauseTiming();
    Solid s = source().clone();
    state.ResumeTiming();
    arena.execute([&] { ov::kernel::sort::finish(s); });
    benchmark::DoNotOptimize(s.halfedge.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(source().num_faces()));
}
BENCHMARK(BM_SortFinish)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CalculateNormals(benchmark::State& state) {
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  // Cloned once: each iteration after the first works on the solid as the previous one left it.
  Solid s = source().clone();
  for (auto _ : state) {
    arena.execute([&] { ov::kernel::face_op::calculate_normals(s); });
    benchmark::DoNotOptimize(s.vert_normal.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.num_faces()));
}
BENCHMARK(BM_CalculateNormals)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CalculateVertNormals(benchmark::State& state) {
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  Solid s = source().clone();
  // Run once, untimed and outside the arena, so the loop measures only calculate_vert_normals.
  ov::kernel::face_op::calculate_normals(s);
  for (auto _ : state) {
    arena.execute([&] { ov::kernel::face_op::calculate_vert_normals(s); });
    benchmark::DoNotOptimize(s.vert_normal.data());
  }
  // Items are vertices here, not faces, so this rate does not compare directly with that of
  // BM_CalculateNormals.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.vert_pos.size()));
}
BENCHMARK(BM_CalculateVertNormals)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Only reads the solid, so it uses the shared one without a clone. It sets up no arena and takes
// no thread argument.
void BM_VolumeAndArea(benchmark::State& state) {
  const Solid& s = source();
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.volume_or_area(Measure::Volume));
    benchmark::DoNotOptimize(s.volume_or_area(Measure::Area));
  }
  // Two passes over the faces per iteration, volume then area, hence the factor 2: 1M faces count
  // as 2M items.
  state.SetItemsProcessed(state.iterations() * 2 * static_cast<std::int64_t>(s.num_faces()));
}
BENCHMARK(BM_VolumeAndArea)->Unit(benchmark::kMillisecond);

void BM_CreateHalfedges(benchmark::State& state) {
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  const Solid& src = source();
  std::vector<ov::kernel::impl_mesh::TriangleVerts> tris(src.num_faces());
  // Recovers the triangle list from the halfedges: face f owns halfedges 3f to 3f + 2, and their
  // start vertices are its corners. Face 2, for example, reads halfedges 6, 7 and 8.
  for (std::size_t f = 0; f < tris.size(); ++f)
    for (int k = 0; k < 3; ++k)
      tris[f][k] = static_cast<std::uint32_t>(src.halfedge[3 * f + k].start_vert);
  // Declared outside the loop, so from the second iteration on the halfedges are rebuilt in a
  // solid that already holds some.
  Solid s;
  for (auto _ : state) {
    arena.execute([&] { ov::kernel::impl_mesh::create_halfedges(s, tris); });
    benchmark::DoNotOptimize(s.halfedge.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tris.size()));
}
BENCHMARK(BM_CreateHalfedges)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
