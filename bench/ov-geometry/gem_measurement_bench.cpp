// Gem measurement of 600,000 points whose outline is round in no plane, so that all three
// planes are tried.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "ov-geometry/gem_measurement.hpp"

namespace {

using namespace ov::geometry;

void BM_MeasureGemAllPlanesTried(benchmark::State& state) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0, 1);
  std::vector<Point3f> points(600'000);
  for (Point3f& p : points) p = {unit(rng), 2 * unit(rng), 3 * unit(rng)};  // a box
  for (auto _ : state) {
    const auto girdle = gem_measurement::measure_gem(points);
    if (girdle) state.SkipWithError("a box must not measure as a round gem");
  }
}
BENCHMARK(BM_MeasureGemAllPlanesTried)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
