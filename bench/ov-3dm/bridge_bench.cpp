// The 3DM bridge: what starting it costs (Node and the library's WebAssembly load) and how fast
// a large mesh crosses the pipe each way.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <numeric>

#include "ov-3dm/bridge.hpp"

namespace {

using ov::threedm::Array;
using ov::threedm::Bridge;
using ov::threedm::Dtype;

void BM_BridgeStart(benchmark::State& state) {
  for (auto _ : state) {
    Bridge bridge;
    auto hello = bridge.call("echo");
    if (!hello) {
      state.SkipWithError(hello.error().display().c_str());
      return;
    }
  }
}
BENCHMARK(BM_BridgeStart)->Unit(benchmark::kMillisecond)->Iterations(5);

// A mesh of `triangles` triangles (half as many double-precision vertices) sent and echoed
// back; bytes count both directions.
void BM_MeshAcrossThePipe(benchmark::State& state) {
  const auto triangles = static_cast<std::size_t>(state.range(0));
  std::vector<double> vertices(triangles / 2 * 3);
  std::iota(vertices.begin(), vertices.end(), 0.5);
  std::vector<std::uint32_t> faces(triangles * 3);
  std::iota(faces.begin(), faces.end(), 0U);
  const std::vector<Array> arrays{Array::of(Dtype::f64, std::span<const double>(vertices)),
                                  Array::of(Dtype::u32, std::span<const std::uint32_t>(faces))};
  Bridge bridge;
  if (auto warm = bridge.call("echo"); !warm) {
    state.SkipWithError(warm.error().display().c_str());
    return;
  }
  std::size_t bytes = 0;
  for (const auto& a : arrays) bytes += a.bytes.size();
  for (auto _ : state) {
    auto reply = bridge.call("echo", nlohmann::json::object(), arrays);
    if (!reply) {
      state.SkipWithError(reply.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(reply->arrays.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(2 * bytes * state.iterations()));
}
BENCHMARK(BM_MeshAcrossThePipe)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
