// The reference operand path at production sizes: the edge table, the closed import (to the
// kernel solid) at 1M and 8M triangles, and the native builder's weld of 24M corners. Peak
// memory (ru_maxrss of the whole process; run one size per process for its own figure) is
// reported as a counter.

#include <benchmark/benchmark.h>

#include <map>

#include "ov-solid/backend.hpp"
#include "ov-solid/edge_table.hpp"
#include "ov-solid/native_mesh.hpp"
#include "solid_bench_meshes.hpp"

namespace {

using namespace ov::solid;

const SolidMesh& operand(std::int64_t triangles) {
  static std::map<std::int64_t, SolidMesh> meshes;
  auto it = meshes.find(triangles);
  if (it == meshes.end()) {
    it = meshes.emplace(triangles, bench::torus_of(static_cast<std::size_t>(triangles))).first;
  }
  return it->second;
}

void BM_OperandEdgeTable(benchmark::State& state) {
  const SolidMesh& m = operand(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(EdgeTable::build(m.triangles).count_open());
  state.counters["triangles"] = static_cast<double>(m.triangles.size());
  state.counters["peak_MiB"] = bench::peak_mib();
}

void BM_ClosedOperandImport(benchmark::State& state) {
  const SolidMesh& m = operand(state.range(0));
  for (auto _ : state) {
    auto solid = to_backend_solid(m, 0.0, std::nullopt);
    if (!solid) state.SkipWithError(solid.error().message.c_str());
    benchmark::DoNotOptimize(solid);
  }
  state.counters["triangles"] = static_cast<double>(m.triangles.size());
  state.counters["peak_MiB"] = bench::peak_mib();
}

// 8M triangles given with three separate positions each (24M corners), welded back.
void BM_NativeMeshWeld(benchmark::State& state) {
  const SolidMesh& m = operand(state.range(0));
  std::vector<Point3> corners;
  std::vector<Triangle> triangles;
  corners.reserve(3 * m.triangles.size());
  triangles.reserve(m.triangles.size());
  for (const Triangle& t : m.triangles) {
    const auto base = static_cast<std::uint32_t>(corners.size());
    for (const std::uint32_t v : t) corners.push_back(m.positions[v]);
    triangles.push_back({base, base + 1, base + 2});
  }
  for (auto _ : state) {
    auto welded = build_native_mesh(corners, triangles, triangles.size());
    if (!welded) state.SkipWithError(welded.error().message.c_str());
    benchmark::DoNotOptimize(welded);
  }
  state.counters["corners"] = static_cast<double>(corners.size());
  state.counters["peak_MiB"] = bench::peak_mib();
}

BENCHMARK(BM_OperandEdgeTable)->Arg(1'000'000)->Arg(8'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClosedOperandImport)
    ->Arg(1'000'000)
    ->Arg(8'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_NativeMeshWeld)->Arg(8'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
