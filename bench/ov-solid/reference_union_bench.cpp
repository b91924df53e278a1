// Unions of many reference solids: 1,000 ring-shaped stones of 440 triangles on a pavé grid
// where row and column neighbours overlap, united smallest first (the attributed union's heap
// order) and by the grouped union; the grouped union's planning alone at n = 1024 solids that
// all overlap (it declines after planning); and the conversion of an 8M-triangle attributed
// result back into an operand.

#include <benchmark/benchmark.h>

#include <functional>
#include <queue>

#include "ov-solid/backend.hpp"
#include "ov-solid/grouped_reference_union.hpp"
#include "ov-solid/reference_face_sources.hpp"
#include "solid_bench_meshes.hpp"

namespace {

using namespace ov::solid;
using ov::kernel::Solid;

std::vector<Solid> stones(std::size_t count) {
  std::vector<Solid> out;
  for (std::size_t k = 0; k < count; ++k) {
    // Outer diameter 1, pitch 0.9: each stone cuts its row and column neighbours only.
    const Point3 centre{0.9 * static_cast<double>(k % 40), 0.9 * static_cast<double>(k / 40), 0};
    auto s = to_backend_solid(bench::torus(22, 10, 0.35, 0.15, centre), 0.0, std::nullopt);
    out.push_back(std::move(*s));
  }
  return out;
}

const std::vector<Solid>& thousand_stones() {
  static const std::vector<Solid> s = stones(1000);
  return s;
}

// The attributed union's order: the two smallest (ties to the lower slot), first one left.
void BM_StoneUnionSmallestFirst(benchmark::State& state) {
  (void)thousand_stones();  // built outside the timed loop
  for (auto _ : state) {
    std::vector<std::optional<Solid>> slots;
    using Entry = std::pair<std::uint64_t, std::size_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
    for (const Solid& s : thousand_stones()) {
      heap.emplace(s.num_faces(), slots.size());
      slots.emplace_back(s.clone());
    }
    while (heap.size() >= 2) {
      const std::size_t a = heap.top().second;
      heap.pop();
      const std::size_t b = heap.top().second;
      heap.pop();
      Solid r = Solid::boolean(*slots[a], *slots[b], ov::kernel::BooleanOp::Union,
                               ov::kernel::BooleanEngine::Automatic);
      slots[a].reset();
      slots[b].reset();
      heap.emplace(r.num_faces(), slots.size());
      slots.emplace_back(std::move(r));
    }
    state.counters["result_triangles"] = static_cast<double>(slots[heap.top().second]->num_faces());
  }
}

void BM_StoneUnionGrouped(benchmark::State& state) {
  (void)thousand_stones();
  for (auto _ : state) {
    auto r = grouped_reference_union(thousand_stones(), nullptr);
    if (!r || !*r) {
      state.SkipWithError("grouped union failed or declined");
      break;
    }
    state.counters["result_triangles"] = static_cast<double>((*r)->num_faces());
  }
}

void BM_GroupedUnionPlanAllOverlapping(benchmark::State& state) {
  std::vector<Solid> solids;
  const auto one = import_validated_solid(bench::torus(8, 4, 1.0, 0.3));
  for (std::int64_t i = 0; i < state.range(0); ++i) solids.push_back(one->clone());
  for (auto _ : state) {
    auto r = grouped_reference_union(solids, nullptr);
    if (!r || r->has_value()) state.SkipWithError("expected the union to decline");
  }
}

void BM_OperandFromSolid(benchmark::State& state) {
  ReferenceSolidCache cache;
  const SolidMesh m = bench::torus_of(static_cast<std::size_t>(state.range(0)));
  // Two source ids, alternating in long runs.
  AttributedOperand operand{m.positions, m.triangles,
                            std::vector<std::uint64_t>(m.triangles.size())};
  for (std::size_t t = 0; t < operand.face_sources.size(); ++t)
    operand.face_sources[t] = (t / 4096) % 2;
  auto solid = reference_face_sources::import(cache, operand);
  if (!solid) {
    state.SkipWithError(solid.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    Solid result = solid->clone();  // a Boolean result, given up by its caller
    state.ResumeTiming();
    auto back = attributed_operand_from_solid(cache, std::move(result));
    if (!back) state.SkipWithError(back.error().message.c_str());
    benchmark::DoNotOptimize(back);
  }
  state.counters["triangles"] = static_cast<double>(m.triangles.size());
  state.counters["peak_MiB"] = bench::peak_mib();
}

BENCHMARK(BM_StoneUnionSmallestFirst)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_StoneUnionGrouped)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_GroupedUnionPlanAllOverlapping)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OperandFromSolid)
    ->Arg(1'000'000)
    ->Arg(8'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
