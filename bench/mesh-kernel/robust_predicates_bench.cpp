// Throughput of the robust engine's exact base: filtered against exact-only orientation
// predicates on random and near-degenerate inputs (with the share of calls the filter cannot
// settle), and exact triangle-pair work per second.

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/tri_tri.hpp"

namespace {

using namespace ov::kernel::robust;

constexpr std::size_t k_cases = 4096;

struct Quad {
  Point3d a, b, c, d;
};

// Random points in the unit cube, or a fourth point on the plane of the first three rounded to
// doubles (the filter's hard case).
std::vector<Quad> make_quads(bool near_degenerate) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<Quad> quads(k_cases);
  for (Quad& q : quads) {
    for (Point3d* p : {&q.a, &q.b, &q.c, &q.d}) *p = {u(rng), u(rng), u(rng)};
    if (near_degenerate) {
      const double s = u(rng), t = u(rng);
      for (int k = 0; k < 3; ++k) q.d[k] = q.a[k] + s * (q.b[k] - q.a[k]) + t * (q.c[k] - q.a[k]);
    }
  }
  return quads;
}

// Whether the tight 3-D filter settles the call (the filter's own inequality, restated here
// only to count).
bool tight_filter_decides(const Quad& q) {
  double ab[3], ac[3], ad[3];
  for (int k = 0; k < 3; ++k) {
    ab[k] = q.b[k] - q.a[k];
    ac[k] = q.c[k] - q.a[k];
    ad[k] = q.d[k] - q.a[k];
  }
  const double c1 = ac[1] * ad[2] - ac[2] * ad[1];
  const double c2 = ac[2] * ad[0] - ac[0] * ad[2];
  const double c3 = ac[0] * ad[1] - ac[1] * ad[0];
  const double det = (ab[1] * c2 + ab[0] * c1) + ab[2] * c3;
  const double m = (std::fabs(ab[0]) * (std::fabs(ac[2] * ad[1]) + std::fabs(ad[2] * ac[1])) +
                    std::fabs(ab[1]) * (std::fabs(ac[0] * ad[2]) + std::fabs(ad[0] * ac[2]))) +
                   std::fabs(ab[2]) * (std::fabs(ac[1] * ad[0]) + std::fabs(ad[1] * ac[0]));
  const double bound = predicates::k_orient3d_tight_bound * m;
  return m >= DBL_MIN && m <= DBL_MAX && bound >= DBL_MIN && std::fabs(det) > bound;
}

void report(benchmark::State& state, const std::vector<Quad>& quads) {
  std::size_t exact = 0;
  for (const Quad& q : quads) exact += tight_filter_decides(q) ? 0 : 1;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * quads.size()));
  state.counters["exact_share"] = static_cast<double>(exact) / static_cast<double>(quads.size());
}

void BM_Orient3dTightFilter(benchmark::State& state) {
  const std::vector<Quad> quads = make_quads(state.range(0) != 0);
  for (auto _ : state)
    for (const Quad& q : quads)
      benchmark::DoNotOptimize(predicates::orient3d_tight_filter(q.a, q.b, q.c, q.d));
  report(state, quads);
}
BENCHMARK(BM_Orient3dTightFilter)->ArgName("near_degenerate")->Arg(0)->Arg(1);

void BM_Orient3dLooseFilter(benchmark::State& state) {
  const std::vector<Quad> quads = make_quads(state.range(0) != 0);
  for (auto _ : state)
    for (const Quad& q : quads) {
      const Triangle9 t{q.a[0], q.a[1], q.a[2], q.b[0], q.b[1], q.b[2], q.c[0], q.c[1], q.c[2]};
      benchmark::DoNotOptimize(predicates::orient3d_filtered(t, q.d));
    }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * quads.size()));
}
BENCHMARK(BM_Orient3dLooseFilter)->ArgName("near_degenerate")->Arg(0)->Arg(1);

void BM_Orient3dExact(benchmark::State& state) {
  const std::vector<Quad> quads = make_quads(state.range(0) != 0);
  for (auto _ : state)
    for (const Quad& q : quads)
      benchmark::DoNotOptimize(predicates::orient3d_f64(q.a, q.b, q.c, q.d));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * quads.size()));
}
BENCHMARK(BM_Orient3dExact)->ArgName("near_degenerate")->Arg(0)->Arg(1);

void BM_Orient2d(benchmark::State& state) {
  const bool filtered = state.range(0) != 0;
  const std::vector<Quad> quads = make_quads(state.range(1) != 0);
  for (auto _ : state)
    for (const Quad& q : quads) {
      const Point2d a{q.a[0], q.a[1]}, b{q.b[0], q.b[1]}, c{q.d[0], q.d[1]};
      benchmark::DoNotOptimize(filtered ? predicates::orient2d_filtered(a, b, c)
                                        : predicates::orient2d_f64(a, b, c));
    }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * quads.size()));
}
BENCHMARK(BM_Orient2d)
    ->ArgNames({"filtered", "near_degenerate"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1});

// Exact coplanar triangle pairs that overlap (every call clips and lifts).
void BM_TriTriCoplanar(benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::pair<Triangle9, Triangle9>> pairs(256);
  for (auto& [a, b] : pairs) {
    a = {0, 0, 1, 1, 0, 1, 0, 1, 1};
    const double x = u(rng) * 0.5, y = u(rng) * 0.5;
    b = {x, y, 1, x + 0.6, y + u(rng) * 0.1, 1, x + u(rng) * 0.1, y + 0.6, 1};
  }
  for (auto _ : state)
    for (const auto& [a, b] : pairs) benchmark::DoNotOptimize(tri_tri::intersect_coplanar(a, b));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pairs.size()));
}
BENCHMARK(BM_TriTriCoplanar);

// Exact crossing points of an edge with the other triangle's plane.
void BM_EdgePlanePoint(benchmark::State& state) {
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::pair<Triangle9, Triangle9>> pairs(256);
  for (auto& [a, b] : pairs) {
    for (double& v : a) v = u(rng);
    for (double& v : b) v = u(rng);
    b[2] = a[2] + 0.5;  // make sure edge 0 of b is not parallel to a's plane in general
    b[5] = a[5] - 0.5;
  }
  std::size_t built = 0;
  for (auto _ : state)
    for (const auto& [a, b] : pairs) {
      try {
        benchmark::DoNotOptimize(tri_tri::edge_plane_point({1, 1, 0}, a, b));
        ++built;
      } catch (const std::exception&) {
      }
    }
  state.SetItemsProcessed(static_cast<std::int64_t>(built));
}
BENCHMARK(BM_EdgePlanePoint);

}  // namespace

BENCHMARK_MAIN();
