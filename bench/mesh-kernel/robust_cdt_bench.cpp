// Cost of the constrained Delaunay triangulation of one face as its vertex count grows: points
// are inserted in input order with a bounded walk from the newest triangle and a linear scan
// when the walk gives up, so random, sorted and collinear cut points behave differently; long
// constraints cost a corridor each. Also the whole face arrangement with many crossing
// segments, whose crossings become the triangulation's vertices.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "mesh-kernel/robust/arrangement.hpp"
#include "mesh-kernel/robust/cdt.hpp"

namespace {

using namespace ov::kernel::robust;

enum class Layout { Random, SortedByX, OnOneLine };

struct CdtInput {
  std::vector<ExactPoint2> points;
  std::vector<CdtSegment> segments;
  std::vector<CdtApprox> approx;
  std::vector<bool> exact;
};

// Corners (0,0), (1,0), (0,1), then n points inside with non-dyadic rational coordinates (as
// cut points are), in the given layout. With `chain`, the x-monotone polyline through the
// points (x-sorted consecutive pairs) as constraints: segments that cannot cross.
CdtInput make_input(std::size_t n, Layout layout, bool chain) {
  std::mt19937_64 rng(17);
  const long den = 1000003;
  std::uniform_int_distribution<long> w(1, den - 1);
  CdtInput in;
  in.points = {{Rational(0), Rational(0)}, {Rational(1), Rational(0)}, {Rational(0), Rational(1)}};
  for (std::size_t i = 0; i < n; ++i) {
    long u = w(rng), v = w(rng);
    if (layout == Layout::OnOneLine) v = (den - u) / 3;
    if (u + v >= den) {
      u = den - u;
      v = den - v;
    }
    in.points.push_back({Rational::from_fraction(u, den), Rational::from_fraction(v, den)});
  }
  std::vector<std::uint64_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i + 3;
  std::sort(order.begin(), order.end(),
            [&](std::uint64_t a, std::uint64_t b) { return in.points[a].x < in.points[b].x; });
  if (layout == Layout::SortedByX) {
    std::vector<ExactPoint2> sorted(in.points.begin(), in.points.begin() + 3);
    for (const std::uint64_t id : order) sorted.push_back(in.points[id]);
    in.points = std::move(sorted);
    for (std::size_t i = 0; i < n; ++i) order[i] = i + 3;
  }
  if (chain)
    for (std::size_t i = 1; i < n; ++i) in.segments.push_back({order[i - 1], order[i]});
  for (const ExactPoint2& p : in.points) {
    const RoundedF64 x = arrangement::approx_difference(p.x, in.points[0].x);
    const RoundedF64 y = arrangement::approx_difference(p.y, in.points[0].y);
    in.approx.push_back({x.value, y.value});
    in.exact.push_back(x.exact && y.exact);
  }
  return in;
}

void run_cdt(benchmark::State& state, Layout layout, bool chain) {
  const CdtInput in = make_input(static_cast<std::size_t>(state.range(0)), layout, chain);
  std::size_t triangles = 0;
  for (auto _ : state) {
    auto out = cdt::triangulate_constrained(in.points, in.segments, in.approx, in.exact, nullptr);
    triangles = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(in.points.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CdtRandomPoints(benchmark::State& s) { run_cdt(s, Layout::Random, false); }
void BM_CdtSortedPoints(benchmark::State& s) { run_cdt(s, Layout::SortedByX, false); }
void BM_CdtCollinearPoints(benchmark::State& s) { run_cdt(s, Layout::OnOneLine, false); }
void BM_CdtRandomPointsChainConstraints(benchmark::State& s) { run_cdt(s, Layout::Random, true); }
BENCHMARK(BM_CdtRandomPoints)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdtSortedPoints)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdtCollinearPoints)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdtRandomPointsChainConstraints)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A face crossed by k random chords: about k²/5 crossings, each a vertex, and every chord split
// into pieces at them.
void BM_BuildFaceCrossingSegments(benchmark::State& state) {
  const Triangle9 tri = {0.25, 0, 0, 17, 1, 3, 1, 13, -2};
  const FaceFrame f = arrangement::face_frame(tri);
  std::mt19937_64 rng(29);
  const long den = 4099;
  std::uniform_int_distribution<long> w(0, den);
  auto point = [&] {
    long u = w(rng), v = w(rng);
    if (u + v > den) {
      u = den - u;
      v = den - v;
    }
    const Rational ru = Rational::from_fraction(u, den), rv = Rational::from_fraction(v, den);
    const ExactPoint3& a = f.corners[0];
    const ExactPoint3& b = f.corners[1];
    const ExactPoint3& c = f.corners[2];
    return ExactPoint3{a.x + (b.x - a.x) * ru + (c.x - a.x) * rv,
                       a.y + (b.y - a.y) * ru + (c.y - a.y) * rv,
                       a.z + (b.z - a.z) * ru + (c.z - a.z) * rv};
  };
  std::vector<CutSegment> segments;
  for (long i = 0; i < state.range(0); ++i) segments.push_back({point(), point(), 0});
  std::size_t vertices = 0;
  for (auto _ : state) {
    auto out = arrangement::build_face(tri, {}, segments, nullptr);
    vertices = out->vertices.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_BuildFaceCrossingSegments)->Arg(70)->Arg(220)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
