// The fast Boolean on two tessellated unit spheres offset by half a radius, at about 10k,
// 100k and 1M triangles each: Union, Difference and Intersection on 1, 4, 8, 16 and 32 threads.
// Counters: triangles per operand, result triangles and how far the resident memory rose above the
// inputs.

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <map>

#include "kernel_boolean_operands.hpp"
#include "mesh-kernel/solid.hpp"
#include "mesh-kernel/testing/solid_check.hpp"

namespace {

using ov::kernel::BooleanOp;
using ov::kernel::Solid;

const std::pair<Solid, Solid>& operands(std::int64_t triangles) {
  return ov::bench_boolean::solid_pair(triangles);
}

void BM_FastBoolean(benchmark::State& state) {
  const std::int64_t triangles = state.range(0);
  const auto op = static_cast<BooleanOp>(state.range(1));
  const auto threads = static_cast<std::size_t>(state.range(2));
  const auto& [a, b] = operands(triangles);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  const double baseline = ov::bench_boolean::reset_peak_memory();
  std::size_t out = 0;
  for (auto _ : state) {
    Solid r = Solid::boolean_fast(a, b, op);
    out = r.num_faces();
    benchmark::DoNotOptimize(r.halfedge.data());
  }
  state.counters["tris_each"] = static_cast<double>(a.num_faces());
  state.counters["tris_out"] = static_cast<double>(out);
  state.counters["extra_peak_MiB"] = ov::bench_boolean::extra_peak_mib(baseline);
  // With OV_BENCH_CHECK_RESULTS=1, checked on one more result after the peak is read, so that
  // the check's own tables stay out of it.
  if (ov::bench_boolean::check_results() &&
      !ov::kernel::test::is_whole_solid(Solid::boolean_fast(a, b, op)))
    state.SkipWithError("the result is not a whole solid");
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"tris", "op", "threads"});
  for (std::int64_t n : {10'000, 100'000, 1'000'000})
    for (std::int64_t op : {0, 1, 2})
      for (std::int64_t t : {1, 4, 8, 16, 32}) b->Args({n, op, t});
}
BENCHMARK(BM_FastBoolean)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
