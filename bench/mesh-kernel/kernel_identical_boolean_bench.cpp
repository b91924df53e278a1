// One solid twice (A u A, A n A, A - A) on every engine at about 100k and 1M triangles, beside
// a plain copy of the solid: identical operands should cost about as much as the copy. The
// operand's self-intersection answer is computed once before timing, as a kept solid has it.

#include <benchmark/benchmark.h>

#include <map>

#include "mesh-kernel/boolean_entry.hpp"
#include "mesh-kernel/solid.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace {

using ov::kernel::BooleanEngine;
using ov::kernel::BooleanOp;
using ov::kernel::Solid;

// An imported torus (normals, collider) of about `triangles` triangles.
const Solid& torus(std::int64_t triangles) {
  static std::map<std::int64_t, Solid> cache;
  auto it = cache.find(triangles);
  if (it == cache.end()) {
    const auto across = static_cast<std::uint32_t>(triangles >= 1'000'000 ? 500 : 160);
    const auto around = static_cast<std::uint32_t>(triangles / (2 * across));
    const Solid raw = ov::kernel::test::torus_solid(around, across);
    it = cache
             .emplace(triangles, Solid::from_kernel_mesh(raw.to_kernel_mesh(-1),
                                                         ov::kernel::SoupPolicy::Refuse,
                                                         ov::kernel::SwapPolicy::Swap))
             .first;
    // The answer a kept solid carries after its first Boolean (about 2 s at 1M triangles).
    (void)it->second.self_intersects();
  }
  return it->second;
}

void BM_Copy(benchmark::State& state) {
  const Solid& a = torus(state.range(0));
  for (auto _ : state) {
    Solid r = a.clone();
    benchmark::DoNotOptimize(r.halfedge.data());
  }
  state.counters["tris"] = static_cast<double>(a.num_faces());
}

void BM_IdenticalOperands(benchmark::State& state) {
  const Solid& a = torus(state.range(0));
  const auto op = static_cast<BooleanOp>(state.range(1));
  const auto engine = static_cast<BooleanEngine>(state.range(2));
  for (auto _ : state) {
    Solid r = Solid::boolean(a, a, op, engine);
    benchmark::DoNotOptimize(r.halfedge.data());
  }
  state.counters["tris"] = static_cast<double>(a.num_faces());
}

BENCHMARK(BM_Copy)->ArgName("tris")->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdenticalOperands)
    ->ArgNames({"tris", "op", "engine"})
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
