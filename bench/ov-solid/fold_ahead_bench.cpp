// A cutter group's union as the evaluation folds it: 250 seat cutters (barrels of 252
// triangles on a ring, each overlapping its neighbours deeply) united 31 at a time into a
// running result, each batch smallest first; once with every step at its turn, once with
// the steps whose operands are known made ahead on the pool (merge_smallest_first_ahead).

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include <tbb/global_control.h>

#include "../../libs/ov-solid/src/smallest_first.hpp"
#include "ov-solid/backend.hpp"
#include "solid_bench_meshes.hpp"

namespace {

using namespace ov::solid;
using ov::kernel::BooleanEngine;
using ov::kernel::BooleanOp;
using ov::kernel::Solid;

// Barrels with their axes pointing away from the ring's centre, each 0.1 from the next; each
// also turns a little about its axis, so that neighbours' corners never line up.
const std::vector<Solid>& seat_cutters() {
  static const std::vector<Solid> solids = [] {
    constexpr std::size_t n = 250;
    constexpr std::uint32_t kRings = 8, kSegments = 16;
    constexpr double kRadius = 0.22, kHalfHeight = 0.084;
    const double step = 2.0 * std::numbers::pi / static_cast<double>(n);
    const double radius = 0.1 / step;
    std::vector<Solid> out;
    for (std::size_t i = 0; i < n; ++i) {
      const double a = step * static_cast<double>(i);
      const double ca = std::cos(a), sa = std::sin(a);
      const double twist = 0.37 * static_cast<double>(i);
      SolidMesh m;
      for (std::uint32_t r = 0; r < kRings; ++r) {
        const double u = -kHalfHeight + 2.0 * kHalfHeight * r / (kRings - 1);
        const double rr = std::sqrt(kRadius * kRadius - u * u);
        for (std::uint32_t k = 0; k < kSegments; ++k) {
          const double ph = twist + 2.0 * std::numbers::pi * k / kSegments;
          const double v = rr * std::cos(ph), w = rr * std::sin(ph);
          const double along = radius + u;
          m.positions.push_back({along * ca - w * sa, v, along * sa + w * ca});
        }
      }
      const auto id = [&](std::uint32_t r, std::uint32_t k) {
        return r * kSegments + k % kSegments;
      };
      for (std::uint32_t r = 0; r + 1 < kRings; ++r) {
        for (std::uint32_t k = 0; k < kSegments; ++k) {
          m.triangles.push_back({id(r, k), id(r + 1, k + 1), id(r + 1, k)});
          m.triangles.push_back({id(r, k), id(r, k + 1), id(r + 1, k + 1)});
        }
      }
      for (std::uint32_t k = 1; k + 1 < kSegments; ++k) {
        m.triangles.push_back({id(0, 0), id(0, k + 1), id(0, k)});
        m.triangles.push_back({id(kRings - 1, 0), id(kRings - 1, k), id(kRings - 1, k + 1)});
      }
      auto s = to_backend_solid(m, 0.0, std::nullopt);
      if (!s) std::abort();
      s->self_intersects(nullptr);
      out.push_back(std::move(*s));
    }
    return out;
  }();
  return solids;
}

Solid fold_group(const std::vector<Solid>& cutters, bool ahead) {
  const auto count = [](const Solid& s) { return std::uint64_t{s.num_faces()}; };
  const auto go = []() -> std::expected<void, SolidError> { return {}; };
  const auto run = [](const Solid& a, const Solid& b) {
    return Solid::boolean(a, b, BooleanOp::Union, BooleanEngine::Automatic, nullptr);
  };
  const auto finish = [](const Solid&, const Solid&, Solid r) -> std::expected<Solid, SolidError> {
    return r;
  };
  Solid running = cutters[0].clone();
  for (std::size_t next = 1; next < cutters.size(); next += 31) {
    std::vector<Solid> batch;
    batch.push_back(std::move(running));
    for (std::size_t i = next; i < std::min(cutters.size(), next + 31); ++i)
      batch.push_back(cutters[i].clone());
    auto united = ahead ? merge_smallest_first_ahead(std::move(batch), count, go, run, finish)
                        : merge_smallest_first(std::move(batch), count, go,
                                               [&](const Solid& a, const Solid& b) {
                                                 return finish(a, b, run(a, b));
                                               });
    if (!united) std::abort();
    running = std::move(*united);
  }
  return running;
}

// range(0): 0 every step at its turn, 1 made ahead; range(1): threads.
void BM_SeatCutterGroupFold(benchmark::State& state) {
  const bool ahead = state.range(0) != 0;
  const auto threads = static_cast<std::size_t>(state.range(1));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
  const std::vector<Solid>& cutters = seat_cutters();
  std::size_t out = 0;
  for (auto _ : state) out = fold_group(cutters, ahead).num_faces();
  state.counters["tris_out"] = static_cast<double>(out);
  state.counters["peak_mib"] = bench::peak_mib();
}
BENCHMARK(BM_SeatCutterGroupFold)
    ->ArgNames({"ahead", "threads"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 8})
    ->Args({1, 8})
    ->Args({0, 32})
    ->Args({1, 32})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
