// Evaluation of a large surface: 1M points on a 256 x 256 bicubic, validated once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "ov-geometry/nurbs_surface.hpp"

namespace {

using namespace ov::geometry;

NurbsSurface big_surface() {
  NurbsSurface s;
  s.u_count = s.v_count = 256;
  s.u_degree = s.v_degree = 3;
  for (auto* knots : {&s.u_knots, &s.v_knots}) {
    // Knot count is control count plus degree plus one: 256 + 3 + 1 = 260.
    knots->resize(256 + 4);
    // Clamping the index gives four zeros, then 1, 2, 3 and so on, then four times 253, so the
    // surface's domain is 0 to 253 in both directions.
    for (std::size_t i = 0; i < knots->size(); ++i)
      (*knots)[i] = double(std::clamp<std::size_t>(i, 3, 256) - 3);
  }
  s.weights.resize(65'536);
  s.controls.resize(65'536);
  for (std::size_t k = 0; k < s.controls.size(); ++k) {
    const double i = double(k % 256), j = double(k / 256);
    s.controls[k] = {i, j, std::sin(i * 0.1) * std::cos(j * 0.07)};
    // Weights vary between 0.5 and 1.5, so the surface is truly rational and no weight reaches
    // zero.
    s.weights[k] = 1.0 + 0.5 * std::sin(double(k));
  }
  return s;
}

void BM_ValidSurfaceEvaluateMillion(benchmark::State& state) {
  const NurbsSurface s = big_surface();
  for (auto _ : state) {
    const auto valid = nurbs_surface::ValidSurface::check(s);
    double sum = 0;
    for (int i = 0; i < 1000; ++i) {
      for (int j = 0; j < 1000; ++j) {
        // The largest parameter is 999 x 0.253 = 252.747, just inside the domain end of 253.
        // Summing z gives every evaluation a used result.
        sum += valid->evaluate({i * 0.253, j * 0.253})->z;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ValidSurfaceEvaluateMillion)->Unit(benchmark::kMillisecond);

// The public query, which re-validates the whole record on every call.
void BM_SurfaceEvaluateRevalidating(benchmark::State& state) {
  const NurbsSurface s = big_surface();
  for (auto _ : state) benchmark::DoNotOptimize(s.evaluate({100.5, 17.25}));
}
BENCHMARK(BM_SurfaceEvaluateRevalidating)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
