// B-rep validation at the trim work budget: two faces of 8,000 trim points each
// (2 x 32,000,000 edge pair tests).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "ov-geometry/brep_validation.hpp"

namespace {

using namespace ov::geometry;

// A flat bilinear unit square trimmed by an n-sided polygon on a circle of radius 0.4 about (0.5,
// 0.5), which keeps the trim between 0.1 and 0.9 in both parameters.
BrepFace circle_face(std::size_t n) {
  BrepFace f;
  NurbsSurface& s = f.surface;
  s.u_count = s.v_count = 2;
  s.u_degree = s.v_degree = 1;
  s.u_knots = s.v_knots = {0, 0, 1, 1};
  s.weights = {1, 1, 1, 1};
  s.controls = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  // The first point is not repeated at the end: n = 4 gives (0.9, 0.5), (0.5, 0.9), (0.1, 0.5),
  // (0.5, 0.1).
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * double(i) / double(n);
    f.outer_loop.push_back({0.5 + 0.4 * std::cos(a), 0.5 + 0.4 * std::sin(a)});
  }
  return f;
}

void BM_ValidateTwoFacesOf8000TrimPoints(benchmark::State& state) {
  const Brep b{{circle_face(8000), circle_face(8000)}, 0.01};
  for (auto _ : state) {
    const auto r = brep::validate(b);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}
BENCHMARK(BM_ValidateTwoFacesOf8000TrimPoints)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
