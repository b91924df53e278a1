// The fixed cost of handing one batch of jobs to the raster pool and joining it: `parts` jobs of
// about `spin_us` microseconds each, as a large object's preparation does once per pass over its
// elements.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "../../libs/ov-raster/src/prepare/range_work.hpp"

namespace {

void busy_for(std::chrono::microseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
  }
}

void BM_PoolBatch(benchmark::State& state) {
  const auto parts = static_cast<std::uint64_t>(state.range(0));
  const std::chrono::microseconds work(state.range(1));
  for (auto _ : state) ov::raster::run_parts(parts, [&](std::uint64_t) { busy_for(work); });
}
BENCHMARK(BM_PoolBatch)
    ->ArgNames({"parts", "spin_us"})
    ->ArgsProduct({{4, 32}, {0, 20, 200}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ::setenv("OV_KELVO_RASTER_THREADS", "32", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
