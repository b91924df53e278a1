// The exact Boolean: the fast engine's sphere pairs (about 10k, 100k and 1M triangles each)
// through the Robust engine, the Automatic engine and, for the ratio, the fast engine; a union of
// 1,000 small closed solids (~500 triangles each) folded one by one against a balanced tree,
// one Boolean after another and with its independent subtrees side by side, that tree's root
// Boolean on its own, and the clean-result proof of a tree's root on its own.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "kernel_boolean_operands.hpp"
#include "mesh-kernel/clean_result.hpp"
#include "mesh-kernel/solid.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/union_tree.hpp"

namespace {

using ov::kernel::BooleanEngine;
using ov::kernel::BooleanOp;
using ov::kernel::Solid;

const std::pair<Solid, Solid>& operands(std::int64_t triangles) {
  return ov::bench_boolean::solid_pair(triangles);
}

// range(1): engine 0 Fast, 1 Robust, 2 Automatic, 3 Robust on operands whose exact
// self-intersection answer is cached beforehand (as the solid backend leaves them after an
// import), 4 Automatic with its self-intersection pre-test timed (the operands are imported
// afresh before every iteration, untimed). Robust/Fast ratio = the two times per size. Engines
// 1 and 3 start from freshly imported operands, so 1 never sees an answer cached by an earlier
// run; 2 reuses operands whose answers the first iteration cached.
void BM_SphereBoolean(benchmark::State& state) {
  const std::int64_t kind = state.range(1);
  std::optional<std::pair<Solid, Solid>> fresh;
  if (kind == 1 || kind == 3) {
    const auto [ma, mb] = ov::bench_boolean::sphere_pair(state.range(0));
    fresh.emplace(ov::bench_boolean::import_solid(ma), ov::bench_boolean::import_solid(mb));
    if (kind == 3 && (fresh->first.self_intersects() || fresh->second.self_intersects()))
      state.SkipWithError("a sphere intersects itself");
  }
  const auto& [a, b] = fresh ? *fresh : operands(state.range(0));
  const auto engine = static_cast<BooleanEngine>(kind == 3 ? 1 : (kind == 4 ? 2 : kind));
  std::size_t out = 0;
  // Working memory above the resident operands (not for 4, which imports inside the loop).
  const double baseline = ov::bench_boolean::reset_peak_memory();
  for (auto _ : state) {
    if (kind == 4) {
      state.PauseTiming();
      const auto [ma, mb] = ov::bench_boolean::sphere_pair(state.range(0));
      fresh.emplace(ov::bench_boolean::import_solid(ma), ov::bench_boolean::import_solid(mb));
      state.ResumeTiming();
    }
    const Solid& left = kind == 4 ? fresh->first : a;
    const Solid& right = kind == 4 ? fresh->second : b;
    Solid r = Solid::boolean(left, right, BooleanOp::Union, engine, nullptr);
    out = r.num_faces();
    benchmark::DoNotOptimize(r.halfedge.data());
  }
  state.counters["tris_each"] = static_cast<double>(a.num_faces());
  state.counters["tris_out"] = static_cast<double>(out);
  if (kind != 4) state.counters["extra_peak_MiB"] = ov::bench_boolean::extra_peak_mib(baseline);
  // With OV_BENCH_CHECK_RESULTS=1, checked on one more result after the peak is read, so that
  // the check's own tables stay out of it.
  const Solid& left = kind == 4 ? fresh->first : a;
  const Solid& right = kind == 4 ? fresh->second : b;
  if (ov::bench_boolean::check_results() && !ov::kernel::test::is_whole_solid(Solid::boolean(
                                                left, right, BooleanOp::Union, engine, nullptr)))
    state.SkipWithError("the union is not a whole solid");
}
// 10k and 100k through every engine; 1M through the fast engine and the robust one (seconds
// per run), so that the two working-memory peaks are measured by one program.
void SphereArgs(benchmark::internal::Benchmark* b) {
  for (const std::int64_t n : {10000, 100000})
    for (const std::int64_t engine : {0, 1, 2, 3, 4}) b->Args({n, engine});
  for (const std::int64_t engine : {0, 1, 3}) b->Args({1000000, engine});
}
BENCHMARK(BM_SphereBoolean)->Apply(SphereArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 1,000 stones as solids, built once.
const std::vector<Solid>& stones() {
  static const std::vector<Solid> list = [] {
    std::vector<Solid> out;
    for (int i = 0; i < ov::bench_boolean::kStoneCount; ++i)
      out.push_back(ov::bench_boolean::import_solid(ov::bench_boolean::stone(i)));
    return out;
  }();
  return list;
}

Solid tree_union(const std::vector<Solid>& list, std::size_t lo, std::size_t hi,
                 BooleanEngine engine) {
  if (hi - lo == 1) return list[lo].clone();
  const std::size_t mid = lo + (hi - lo) / 2;
  const Solid l = tree_union(list, lo, mid, engine), r = tree_union(list, mid, hi, engine);
  return Solid::boolean(l, r, BooleanOp::Union, engine, nullptr);
}

// range(0): 0 folded one by one, 1 balanced tree one Boolean at a time, 2 balanced tree with
// its subtrees side by side (union_tree::balanced_union); range(1): engine 0 Fast, 1 Robust,
// 2 Automatic. The fold runs with the fast engine only: with the robust one it takes about ten
// minutes (its quadratic cost is what the tree avoids). The stones are shared by every row: the
// answers a row caches (the balanced union of the Robust and Automatic engines searches every stone
// once) serve the rows after it. The result is checked as a whole solid once, outside the timing.
void BM_StonesUnion(benchmark::State& state) {
  const std::vector<Solid>& list = stones();
  const auto engine = static_cast<BooleanEngine>(state.range(1));
  std::vector<const Solid*> pointers;
  for (const Solid& s : list) pointers.push_back(&s);
  Solid r;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      r = list[0].clone();
      for (std::size_t i = 1; i < list.size(); ++i)
        r = Solid::boolean(r, list[i], BooleanOp::Union, engine, nullptr);
    } else if (state.range(0) == 1) {
      r = tree_union(list, 0, list.size(), engine);
    } else {
      r = ov::kernel::union_tree::balanced_union(pointers, engine, nullptr);
    }
  }
  if (!ov::kernel::test::is_whole_solid(r)) state.SkipWithError("the union is not a whole solid");
  state.counters["tris_each"] = static_cast<double>(list[0].num_faces());
  state.counters["tris_out"] = static_cast<double>(r.num_faces());
}
BENCHMARK(BM_StonesUnion)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({2, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The root Boolean of the balanced union alone: the unions of the first and of the last 500
// stones (built once, untimed), which touch only along a seam of 100 stone pairs, united by
// range(0) (engine 1 Robust, 2 Automatic). Shows what the top of the tree costs on its own.
void BM_StonesSeam(benchmark::State& state) {
  const auto engine = static_cast<BooleanEngine>(state.range(0));
  static const std::pair<Solid, Solid> halves = [] {
    const std::vector<Solid>& list = stones();
    std::vector<const Solid*> pointers;
    for (const Solid& s : list) pointers.push_back(&s);
    const std::span<const Solid* const> all(pointers);
    return std::pair(
        ov::kernel::union_tree::balanced_union(all.first(500), BooleanEngine::Robust, nullptr),
        ov::kernel::union_tree::balanced_union(all.subspan(500), BooleanEngine::Robust, nullptr));
  }();
  Solid r;
  for (auto _ : state)
    r = Solid::boolean(halves.first, halves.second, BooleanOp::Union, engine, nullptr);
  if (!ov::kernel::test::is_whole_solid(r)) state.SkipWithError("the union is not a whole solid");
  state.counters["tris_out"] = static_cast<double>(r.num_faces());
}
BENCHMARK(BM_StonesSeam)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The clean-result proof of a union tree's root Boolean alone: the first range(0) stones split
// in two halves, each united by the exact engine's balanced union (which proves its own
// results), and the robust union of the two (all built once, untimed); the loop proves that
// union clean from its operands' answers, as the tree does before the Boolean above it.
void BM_CleanResultProof(benchmark::State& state) {
  static std::map<std::int64_t, std::array<Solid, 3>> built;
  const std::int64_t count = state.range(0);
  auto& [p, q, result] = built[count];
  if (result.num_faces() == 0) {
    std::vector<const Solid*> pointers;
    for (std::int64_t i = 0; i < count; ++i)
      pointers.push_back(&stones()[static_cast<std::size_t>(i)]);
    const std::span<const Solid* const> all(pointers);
    const std::size_t half = pointers.size() / 2;
    p = ov::kernel::union_tree::balanced_union(all.first(half), BooleanEngine::Robust, nullptr);
    q = ov::kernel::union_tree::balanced_union(all.subspan(half), BooleanEngine::Robust, nullptr);
    result = Solid::boolean(p, q, BooleanOp::Union, BooleanEngine::Robust, nullptr);
  }
  bool clean = false;
  for (auto _ : state) {
    clean = ov::kernel::clean_result::proven_clean(result, p, q);
    benchmark::DoNotOptimize(clean);
  }
  if (!clean) state.SkipWithError("the union was not proven clean");
  state.counters["faces"] = static_cast<double>(result.num_faces());
}
BENCHMARK(BM_CleanResultProof)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0) stones (~440 triangles) in a row, each overlapping the next, folded one by one with
// the Automatic engine, as a chain of edits does: each step's pre-test looks at the result so
// far and the stone it adds. The stones are built afresh before every run (untimed), so no
// answer cached by an earlier run is reused.
void BM_AutomaticChain(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  Solid r;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Solid> row;
    for (int i = 0; i < count; ++i)
      row.push_back(ov::bench_boolean::import_solid(
          ov::bench_boolean::sphere(1.6 * i, 0.01 * (i % 7), 0.0, 11)));
    state.ResumeTiming();
    r = row[0].clone();
    for (int i = 1; i < count; ++i)
      r = Solid::boolean(r, row[static_cast<std::size_t>(i)], BooleanOp::Union,
                         BooleanEngine::Automatic, nullptr);
  }
  if (!ov::kernel::test::is_whole_solid(r)) state.SkipWithError("the union is not a whole solid");
  state.counters["tris_out"] = static_cast<double>(r.num_faces());
}
BENCHMARK(BM_AutomaticChain)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
