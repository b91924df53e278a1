// EdgeTable::build on a closed 2.5M-triangle grid torus (the size of a cut ring shank), against
// the earlier build (a comparison sort on the pool, the sides gathered and merged on one thread)
// at 1 and 32 threads.

#include <benchmark/benchmark.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ov-solid/edge_table.hpp"

namespace {

using ov::solid::EdgeEntry;
using ov::solid::EdgeKey;
using ov::solid::Triangle;

// A torus of around x rows quads, two triangles each, in shuffled order.
const std::vector<Triangle>& torus() {
  // Built once, on the first call; both benchmarks call it before their timed loop, so
  // construction isn't measured.
  static const std::vector<Triangle> triangles = [] {
    const std::uint32_t around = 1250, rows = 1000;
    // Both indices wrap, so at(1000, 1250) is vertex 0 again. This closes the surface: each edge
    // is walked once in each direction.
    auto at = [&](std::uint32_t r, std::uint32_t a) { return (r % rows) * around + a % around; };
    std::vector<Triangle> out;
    out.reserve(2u * around * rows);
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (std::uint32_t a = 0; a < around; ++a) {
        out.push_back({at(r, a), at(r, a + 1), at(r + 1, a + 1)});
        out.push_back({at(r, a), at(r + 1, a + 1), at(r + 1, a)});
      }
    }
    // Whole triangles move and each keeps its vertex order, so the sides arrive unsorted while the
    // winding stays consistent.
    std::mt19937 rng(3);
    std::shuffle(out.begin(), out.end(), rng);
    return out;
  }();
  return triangles;
}

// The build as it was: one thread gathers the sides, tbb::parallel_sort sorts each list and
// one thread merges them.
std::vector<EdgeEntry> earlier_build(const std::vector<Triangle>& triangles) {
  std::vector<std::uint64_t> forward, backward;
  // On a closed, consistently wound mesh each list gets half the sides, here 3,750,000, so neither
  // regrows.
  forward.reserve(triangles.size() * 3 / 2 + 1);
  backward.reserve(triangles.size() * 3 / 2 + 1);
  for (const Triangle& t : triangles) {
    for (std::size_t s = 0; s < 3; ++s) {
      const std::uint32_t x = t[s], y = t[(s + 1) % 3];
      // The lower vertex takes the high half, so both directions of an edge share one key: side 7
      // to 3 goes to backward as (3 << 32) | 7.
      if (x < y) {
        forward.push_back((std::uint64_t{x} << 32) | y);
      } else {
        backward.push_back((std::uint64_t{y} << 32) | x);
      }
    }
  }
  tbb::parallel_sort(forward.begin(), forward.end());
  tbb::parallel_sort(backward.begin(), backward.end());
  std::vector<EdgeEntry> entries;
  entries.reserve(std::max(forward.size(), backward.size()));
  std::size_t i = 0, j = 0;
  while (i < forward.size() || j < backward.size()) {
    // Takes the smaller head, or the remaining list's head once the other is used up; the loop
    // condition ensures one exists.
    const std::uint64_t key =
        j == backward.size() || (i < forward.size() && forward[i] <= backward[j]) ? forward[i]
                                                                                  : backward[j];
    // Runs of equal keys are consumed whole, so entries come out in ascending order with no key
    // twice.
    std::uint64_t f = 0, b = 0;
    while (i < forward.size() && forward[i] == key) ++f, ++i;
    while (j < backward.size() && backward[j] == key) ++b, ++j;
    // One side each way gives {2, 0}, a lone backward side {1, -1}. The casts come before the
    // subtraction because unsigned f - b would wrap when b is larger.
    entries.push_back(
        {EdgeKey{static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key)},
         {f + b,
          static_cast<std::int32_t>(static_cast<std::int64_t>(f) - static_cast<std::int64_t>(b))}});
  }
  return entries;
}

void BM_EdgeTableBuild(benchmark::State& state) {
  // Caps the threads for TBB work started inside execute, so the build has to run there.
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  const std::vector<Triangle>& triangles = torus();
  for (auto _ : state) {
    arena.execute([&] {
      const ov::solid::EdgeTable table = ov::solid::EdgeTable::build(triangles);
      benchmark::DoNotOptimize(table.entries().data());
    });
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(triangles.size()));
}
// Wall time, because the calling thread's CPU time would miss work done by pool threads.
BENCHMARK(BM_EdgeTableBuild)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EdgeTableEarlierBuild(benchmark::State& state) {
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  const std::vector<Triangle>& triangles = torus();
  for (auto _ : state) {
    arena.execute([&] {
      const std::vector<EdgeEntry> entries = earlier_build(triangles);
      benchmark::DoNotOptimize(entries.data());
    });
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(triangles.size()));
}
BENCHMARK(BM_EdgeTableEarlierBuild)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
