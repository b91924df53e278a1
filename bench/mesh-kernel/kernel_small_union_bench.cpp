// The fixed cost of small Booleans: the Automatic union of two overlapping gem-sized spheres
// (about 220 triangles each), and a smallest-first fold of a row of such spheres into one, as a
// cutter group's union runs it (one Boolean after another, each parallel inside), on 1 and 32
// threads. Counters: result triangles.

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

#include "kernel_boolean_operands.hpp"
#include "mesh-kernel/solid.hpp"

namespace {

using ov::kernel::BooleanEngine;
using ov::kernel::BooleanOp;
using ov::kernel::Solid;

// Spheres of radius 1 along x, 1.3 apart, each a little off the line so no two are symmetric.
const std::vector<Solid>& row(std::size_t n) {
  static std::vector<Solid> solids;
  while (solids.size() < n) {
    const double i = static_cast<double>(solids.size());
    solids.push_back(ov::bench_boolean::import_solid(
        ov::bench_boolean::sphere(1.3 * i, 0.013 * static_cast<double>(solids.size() % 7),
                                  0.007 * static_cast<double>(solids.size() % 5), 8)));
    solids.back().self_intersects(nullptr);
  }
  return solids;
}

// Unites the two smallest solids until one is left (ties to the lower slot), as a group's union
// folds its parts.
Solid fold_smallest_first(std::vector<Solid> slots) {
  using Entry = std::pair<std::size_t, std::size_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
  for (std::size_t i = 0; i < slots.size(); ++i) heap.emplace(slots[i].num_faces(), i);
  while (heap.size() >= 2) {
    const std::size_t a = heap.top().second;
    heap.pop();
    const std::size_t b = heap.top().second;
    heap.pop();
    Solid r =
        Solid::boolean(slots[a], slots[b], BooleanOp::Union, BooleanEngine::Automatic, nullptr);
    slots[a] = Solid{};
    slots[b] = Solid{};
    heap.emplace(r.num_faces(), slots.size());
    slots.push_back(std::move(r));
  }
  return std::move(slots[heap.top().second]);
}

// Times the smallest-first fold of clones of the first range(0) solids `solids_of` gives, on
// range(1) threads.
template <typename SolidsOf>
void time_smallest_first_fold(benchmark::State& state, SolidsOf solids_of) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto threads = static_cast<std::size_t>(state.range(1));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  const std::vector<Solid>& s = solids_of(n);
  std::size_t out = 0;
  for (auto _ : state) {
    std::vector<Solid> slots;
    slots.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) slots.push_back(s[i].clone());
    out = fold_smallest_first(std::move(slots)).num_faces();
  }
  state.counters["tris_out"] = static_cast<double>(out);
}

void BM_SmallUnion(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  const auto& s = row(2);
  std::size_t out = 0;
  for (auto _ : state) {
    Solid r = Solid::boolean(s[0], s[1], BooleanOp::Union, BooleanEngine::Automatic, nullptr);
    out = r.num_faces();
    benchmark::DoNotOptimize(r.halfedge.data());
  }
  state.counters["tris_out"] = static_cast<double>(out);
}
BENCHMARK(BM_SmallUnion)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Balls of the small-union row, folded.
void BM_SmallestFirstFold(benchmark::State& state) {
  time_smallest_first_fold(state,
                           [](std::size_t n) -> const std::vector<Solid>& { return row(n); });
}
BENCHMARK(BM_SmallestFirstFold)
    ->ArgNames({"n", "threads"})
    ->Args({64, 1})
    ->Args({64, 32})
    ->Args({256, 1})
    ->Args({256, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Smallest-first fold of gem-sized balls around a ring, as a group of stone seat cutters: most
// neighbours stand apart (their boxes do not meet, so the union is a concatenation), every
// eighth pair overlaps. The fold's cost is dominated by what each step does per face of the
// accumulated result.
const std::vector<Solid>& ring_of_balls(std::size_t n) {
  static std::vector<Solid> solids;
  if (solids.size() >= n) return solids;
  solids.clear();
  const double step = 2.0 * M_PI / static_cast<double>(n);
  const double radius = 2.3 / step;
  for (std::size_t i = 0; i < n; ++i) {
    // Every eighth ball moves most of the way towards the one before it, so the two overlap.
    const double at = static_cast<double>(i) - (i % 8 == 7 ? 0.6 : 0.0);
    ov::bench_boolean::IndexedMesh m = ov::bench_boolean::sphere(0, 0, 0, 12);
    const double cx = radius * std::cos(step * at), cy = radius * std::sin(step * at);
    const double cz = 0.01 * static_cast<double>(i % 5);
    for (std::size_t k = 0; k < m.xyz.size(); k += 3) {
      m.xyz[k] += cx;
      m.xyz[k + 1] += cy;
      m.xyz[k + 2] += cz;
    }
    solids.push_back(ov::bench_boolean::import_solid(m));
    solids.back().self_intersects(nullptr);
  }
  return solids;
}

void BM_SeparatedFold(benchmark::State& state) {
  time_smallest_first_fold(
      state, [](std::size_t n) -> const std::vector<Solid>& { return ring_of_balls(n); });
}
BENCHMARK(BM_SeparatedFold)
    ->ArgNames({"n", "threads"})
    ->Args({256, 1})
    ->Args({256, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Pave seat cutters: barrels of 8 rings of 16 corners on a sphere of radius 0.22, cut flat at
// +-0.084 along their axes (252 triangles, a stone seat cutter's size and shape), set around a
// ring with their axes pointing away from its centre, each 0.1 from the next: every cutter
// overlaps its neighbours deeply. A cutter group's union is a smallest-first fold of these;
// its first level unites such pairs.
const std::vector<Solid>& pave_cutters(std::size_t n) {
  static std::vector<Solid> solids;
  if (solids.size() >= n) return solids;
  solids.clear();
  constexpr std::uint32_t kRings = 8, kSegments = 16;
  constexpr double kRadius = 0.22, kHalfHeight = 0.084;
  const double step = 2.0 * M_PI / static_cast<double>(n);
  const double radius = 0.1 / step;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = step * static_cast<double>(i);
    const double ca = std::cos(a), sa = std::sin(a);
    // Each barrel also turns a little about its axis, so neighbours' corners never line up.
    const double twist = 0.37 * static_cast<double>(i);
    ov::bench_boolean::IndexedMesh m;
    for (std::uint32_t r = 0; r < kRings; ++r) {
      // Along the axis u (radial), around it in v (y) and w (the ring's tangent).
      const double u = -kHalfHeight + 2.0 * kHalfHeight * r / (kRings - 1);
      const double rr = std::sqrt(kRadius * kRadius - u * u);
      for (std::uint32_t k = 0; k < kSegments; ++k) {
        const double ph = twist + 2.0 * M_PI * k / kSegments;
        const double v = rr * std::cos(ph), w = rr * std::sin(ph);
        const double along = radius + u;
        m.xyz.insert(m.xyz.end(), {along * ca - w * sa, v, along * sa + w * ca});
      }
    }
    auto id = [&](std::uint32_t r, std::uint32_t k) { return r * kSegments + k % kSegments; };
    for (std::uint32_t r = 0; r + 1 < kRings; ++r) {
      for (std::uint32_t k = 0; k < kSegments; ++k) {
        m.triangles.insert(m.triangles.end(), {id(r, k), id(r + 1, k + 1), id(r + 1, k)});
        m.triangles.insert(m.triangles.end(), {id(r, k), id(r, k + 1), id(r + 1, k + 1)});
      }
    }
    // The flat ends as fans.
    for (std::uint32_t k = 1; k + 1 < kSegments; ++k) {
      m.triangles.insert(m.triangles.end(), {id(0, 0), id(0, k + 1), id(0, k)});
      m.triangles.insert(m.triangles.end(),
                         {id(kRings - 1, 0), id(kRings - 1, k), id(kRings - 1, k + 1)});
    }
    solids.push_back(ov::bench_boolean::import_solid(m));
    solids.back().self_intersects(nullptr);
  }
  return solids;
}

// Two neighbouring seat cutters united.
void BM_SeatCutterPairUnion(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  const auto& s = pave_cutters(250);
  std::size_t out = 0;
  for (auto _ : state) {
    Solid r = Solid::boolean(s[0], s[1], BooleanOp::Union, BooleanEngine::Automatic, nullptr);
    out = r.num_faces();
    benchmark::DoNotOptimize(r.halfedge.data());
  }
  state.counters["tris_in"] = static_cast<double>(s[0].num_faces() + s[1].num_faces());
  state.counters["tris_out"] = static_cast<double>(out);
}
BENCHMARK(BM_SeatCutterPairUnion)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The smallest-first fold of 250 seat cutters, as one cutter group's union runs it.
void BM_PaveFold(benchmark::State& state) {
  time_smallest_first_fold(
      state, [](std::size_t n) -> const std::vector<Solid>& { return pave_cutters(n); });
}
BENCHMARK(BM_PaveFold)
    ->ArgNames({"n", "threads"})
    ->Args({250, 1})
    ->Args({250, 8})
    ->Args({250, 32})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The last step of such a fold: the unions of the two halves of the ring (about 24,000
// triangles each), which meet only at their ends, united. Nearly all of the work is per face
// of the operands.

void BM_PaveHalvesUnion(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  static const std::pair<Solid, Solid> halves = [] {
    const auto& s = pave_cutters(250);
    std::vector<Solid> first, second;
    for (std::size_t i = 0; i < 250; ++i) (i < 125 ? first : second).push_back(s[i].clone());
    return std::pair<Solid, Solid>{fold_smallest_first(std::move(first)),
                                   fold_smallest_first(std::move(second))};
  }();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  std::size_t out = 0;
  for (auto _ : state) {
    Solid r = Solid::boolean(halves.first, halves.second, BooleanOp::Union,
                             BooleanEngine::Automatic, nullptr);
    out = r.num_faces();
    benchmark::DoNotOptimize(r.halfedge.data());
  }
  state.counters["tris_in"] =
      static_cast<double>(halves.first.num_faces() + halves.second.num_faces());
  state.counters["tris_out"] = static_cast<double>(out);
}
BENCHMARK(BM_PaveHalvesUnion)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A large solid and a small one crossing its surface: nearly every face of the result is a face
// of the large operand, so what the Boolean does per face (not near the crossing) shows.
void BM_LargeUnionSmallCutter(benchmark::State& state) {
  const auto triangles = state.range(0);
  const auto threads = static_cast<std::size_t>(state.range(1));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  static const std::pair<Solid, Solid> operands = [&] {
    std::pair<Solid, Solid> p{
        ov::bench_boolean::import_solid(
            ov::bench_boolean::sphere(0, 0, 0, ov::bench_boolean::rings_for(triangles))),
        ov::bench_boolean::import_solid(ov::bench_boolean::sphere(0.93, 0.31, 0.17, 8))};
    p.first.self_intersects(nullptr);
    p.second.self_intersects(nullptr);
    return p;
  }();
  std::size_t out = 0;
  for (auto _ : state) {
    Solid r = Solid::boolean(operands.first, operands.second, BooleanOp::Union,
                             BooleanEngine::Automatic, nullptr);
    out = r.num_faces();
    benchmark::DoNotOptimize(r.halfedge.data());
  }
  state.counters["tris_out"] = static_cast<double>(out);
}
BENCHMARK(BM_LargeUnionSmallCutter)
    ->ArgNames({"tris", "threads"})
    ->Args({2'000'000, 32})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A large ball minus 1,000 small balls set into its surface, composed into one operand (they
// do not meet): most faces of the result are faces of the ball far from every cutter, as in a
// ring's shank minus its stone seats.
void BM_LargeDifferenceManyCutters(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  static const std::pair<Solid, Solid> operands = [] {
    Solid ball = ov::bench_boolean::import_solid(
        ov::bench_boolean::sphere(0, 0, 0, ov::bench_boolean::rings_for(2'000'000)));
    ball.self_intersects(nullptr);
    std::vector<Solid> cutters;
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < 1000; ++i) {
      const double z = 1.0 - 2.0 * (i + 0.5) / 1000.0, r = std::sqrt(1.0 - z * z);
      const double a = golden * i;
      ov::bench_boolean::IndexedMesh m = ov::bench_boolean::sphere(0, 0, 0, 8);
      for (std::size_t k = 0; k < m.xyz.size(); k += 3) {
        m.xyz[k] = m.xyz[k] * 0.03 + r * std::cos(a);
        m.xyz[k + 1] = m.xyz[k + 1] * 0.03 + r * std::sin(a);
        m.xyz[k + 2] = m.xyz[k + 2] * 0.03 + z;
      }
      cutters.push_back(ov::bench_boolean::import_solid(m));
    }
    std::vector<const Solid*> list;
    for (const Solid& c : cutters) list.push_back(&c);
    Solid seats = Solid::compose(list);
    seats.self_intersects(nullptr);
    return std::pair<Solid, Solid>{std::move(ball), std::move(seats)};
  }();
  std::size_t out = 0;
  for (auto _ : state) {
    Solid r = Solid::boolean(operands.first, operands.second, BooleanOp::Difference,
                             BooleanEngine::Automatic, nullptr);
    out = r.num_faces();
    benchmark::DoNotOptimize(r.halfedge.data());
  }
  state.counters["tris_out"] = static_cast<double>(out);
}
BENCHMARK(BM_LargeDifferenceManyCutters)
    ->ArgName("threads")
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
