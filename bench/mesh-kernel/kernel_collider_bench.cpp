// Collider build and query throughput over the faces of a 1M-triangle torus.

#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>

#include "mesh-kernel/face_collider.hpp"
#include "mesh-kernel/sort.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace {

using ov::kernel::Solid;

// Built on the first call and kept for the process, so both benchmarks and all their thread counts
// share one mesh, and its construction stays outside the timed loops.
const Solid& finished() {
  static const Solid mesh = [] {
    Solid s = ov::kernel::test::million_triangle_torus();
    ov::kernel::sort::finish(s);
    return s;
  }();
  return mesh;
}

void BM_ColliderBuild(benchmark::State& state) {
  // The arena caps the parallelism at the benchmark argument, counting the calling thread; only
  // work started inside execute is bound by it.
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  const ov::kernel::sort::FaceBoxes faces = ov::kernel::sort::face_box_morton(finished());
  for (auto _ : state) {
    // The build moves its boxes and codes away, so each iteration needs fresh copies, made while
    // the clock is stopped.
    state.PauseTiming();
    auto boxes = faces.boxes;
    auto codes = faces.codes;
    state.ResumeTiming();
    arena.execute([&] {
      ov::kernel::Collider c(std::move(boxes), std::move(codes));
      benchmark::DoNotOptimize(c.internal_children().data());
    });
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(faces.boxes.size()));
}
// Wall time is used because the main thread's CPU time would miss work done on TBB's worker
// threads.
BENCHMARK(BM_ColliderBuild)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One query per face with the face's own box (each finds its neighbours), in parallel.
void BM_ColliderQueryAllFaces(benchmark::State& state) {
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  const Solid& s = finished();
  const std::size_t leaves = s.collider.leaf_count();
  std::atomic<std::uint64_t> hits{0};
  for (auto _ : state) {
    arena.execute([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, leaves),
                        [&](const tbb::blocked_range<std::size_t>& r) {
                          // Counting per block leaves one atomic add per block instead of one per
                          // hit; relaxed order is enough because parallel_for joins before the
                          // total is read.
                          std::uint64_t local = 0;
                          for (std::size_t j = r.begin(); j < r.end(); ++j)
                            ov::kernel::query_faces(s, ov::kernel::face_box(s, j),
                                                    [&](std::uint32_t) { ++local; });
                          hits.fetch_add(local, std::memory_order_relaxed);
                        });
    });
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(leaves));
  // The total spans all iterations, hence the division by both: 14,000 hits over 2 iterations of
  // 1,000 leaves give 7.
  state.counters["hits_per_query"] =
      static_cast<double>(hits.load()) / static_cast<double>(state.iterations() * leaves);
}
BENCHMARK(BM_ColliderQueryAllFaces)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
