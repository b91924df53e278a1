// Curve sampling at the largest accepted size: s = 4096 over 3,909 padded controls
// (15,998,977 points). Reports time per sampled point; the basis table is built once per s.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ov-geometry/curve.hpp"
#include "ov-geometry/curve_sampling.hpp"

namespace {

using ov::geometry::BasisTable;
using ov::geometry::Point3f;

std::vector<Point3f> spiral(std::size_t n) {
  std::vector<Point3f> points;
  points.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = 0.01 * static_cast<double>(i);
    points.push_back({static_cast<float>(std::cos(t) * 10), static_cast<float>(std::sin(t) * 10),
                      static_cast<float>(t)});
  }
  return points;
}

void BM_BasisTable(benchmark::State& state) {
  const auto s = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ov::geometry::curve_sampling::basis_table(s));
}
BENCHMARK(BM_BasisTable)->Arg(8)->Arg(4096);

void BM_SampleWithTable(benchmark::State& state) {
  const auto s = static_cast<std::uint32_t>(state.range(0));
  const auto controls = spiral(static_cast<std::size_t>(state.range(1)));
  BasisTable table;
  table.subdivision = s;
  table.matrices = ov::geometry::curve_sampling::basis_table(s);
  std::size_t points = 0;
  for (auto _ : state) {
    auto samples = ov::geometry::curve::sample_with_table(table, controls);
    points = samples->size();
    benchmark::DoNotOptimize(samples);
  }
  state.counters["points"] = static_cast<double>(points);
  // items_per_second gives the rate; its inverse is the time per sampled point.
  state.SetItemsProcessed(static_cast<std::int64_t>(points) * state.iterations());
}
BENCHMARK(BM_SampleWithTable)
    ->Args({4096, 3909})
    ->Args({8, 100'000})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
