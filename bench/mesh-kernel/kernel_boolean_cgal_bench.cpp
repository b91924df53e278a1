// The outside peer of the fast Boolean benchmark: the same sphere pairs through CGAL's
// Polygon Mesh Processing corefinement Booleans (Surface_mesh over the exact-predicates,
// inexact-constructions kernel, as in CGAL's own corefinement examples). A separate program:
// CGAL is linked here only, never into the product. Corefinement changes its inputs, so every
// iteration starts from fresh copies (copied outside the timed region).
// The exact-constructions kernel runs the same Booleans as the peer of the exact engine
// (BM_CgalExactCorefinementBoolean).
// BM_CgalStonesUnion is the peer of the many-operand union: the same 1,000 gem-sized spheres as
// the exact engine's BM_StonesUnion, united by a balanced tree of corefinement unions.

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Surface_mesh.h>
#include <benchmark/benchmark.h>

#include <map>
#include <stdexcept>
#include <vector>

#include "kernel_boolean_spheres.hpp"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

using ExactK = CGAL::Exact_predicates_exact_constructions_kernel;
using ExactMesh = CGAL::Surface_mesh<ExactK::Point_3>;

template <typename M>
M to_cgal(const ov::bench_boolean::IndexedMesh& m) {
  using Point = typename M::Point;
  M out;
  std::vector<typename M::Vertex_index> v;
  v.reserve(m.xyz.size() / 3);
  for (std::size_t i = 0; i < m.xyz.size(); i += 3)
    v.push_back(out.add_vertex(Point(m.xyz[i], m.xyz[i + 1], m.xyz[i + 2])));
  for (std::size_t i = 0; i < m.triangles.size(); i += 3)
    out.add_face(v[m.triangles[i]], v[m.triangles[i + 1]], v[m.triangles[i + 2]]);
  return out;
}

template <typename M>
const std::pair<M, M>& operands(std::int64_t triangles) {
  static std::map<std::int64_t, std::pair<M, M>> cache;
  auto it = cache.find(triangles);
  if (it == cache.end()) {
    const auto [a, b] = ov::bench_boolean::sphere_pair(triangles);
    it = cache.emplace(triangles, std::pair{to_cgal<M>(a), to_cgal<M>(b)}).first;
  }
  return it->second;
}

template <typename Mesh>
void corefinement_boolean(benchmark::State& state) {
  const std::int64_t triangles = state.range(0);
  const std::int64_t op = state.range(1);
  const auto& [a, b] = operands<Mesh>(triangles);
  const double baseline = ov::bench_boolean::reset_peak_memory();
  std::size_t out_faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Mesh p = a, q = b, out;
    state.ResumeTiming();
    bool ok = false;
    if (op == 0)
      ok = PMP::corefine_and_compute_union(p, q, out);
    else if (op == 1)
      ok = PMP::corefine_and_compute_difference(p, q, out);
    else
      ok = PMP::corefine_and_compute_intersection(p, q, out);
    if (!ok) state.SkipWithError("CGAL reported a failed Boolean");
    out_faces = out.number_of_faces();
    benchmark::DoNotOptimize(out_faces);
  }
  state.counters["tris_each"] = static_cast<double>(a.number_of_faces());
  state.counters["tris_out"] = static_cast<double>(out_faces);
  state.counters["extra_peak_MiB"] = ov::bench_boolean::extra_peak_mib(baseline);
}

void BM_CgalCorefinementBoolean(benchmark::State& state) { corefinement_boolean<Mesh>(state); }
void BM_CgalExactCorefinementBoolean(benchmark::State& state) {
  corefinement_boolean<ExactMesh>(state);
}

// The exact engine's stones benchmark's operands.
template <typename M>
std::vector<M> stones() {
  std::vector<M> out;
  for (int i = 0; i < ov::bench_boolean::kStoneCount; ++i)
    out.push_back(to_cgal<M>(ov::bench_boolean::stone(i)));
  return out;
}

// Unites list[lo, hi) pairwise, halves first; corefinement changes its operands, which are
// this tree's own copies.
template <typename M>
M tree_union(std::vector<M>& list, std::size_t lo, std::size_t hi, bool& ok) {
  if (hi - lo == 1) return std::move(list[lo]);
  const std::size_t mid = lo + (hi - lo) / 2;
  M l = tree_union(list, lo, mid, ok), r = tree_union(list, mid, hi, ok), out;
  ok = PMP::corefine_and_compute_union(l, r, out) && ok;
  return out;
}

// range(0): 0 the inexact-constructions kernel, 1 the exact one.
template <typename M>
void stones_union(benchmark::State& state) {
  const std::vector<M> list = stones<M>();
  std::size_t out_faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<M> copies = list;
    state.ResumeTiming();
    bool ok = true;
    const M r = tree_union(copies, 0, copies.size(), ok);
    if (!ok) state.SkipWithError("CGAL reported a failed Boolean");
    out_faces = r.number_of_faces();
    benchmark::DoNotOptimize(out_faces);
  }
  state.counters["tris_each"] = static_cast<double>(list[0].number_of_faces());
  state.counters["tris_out"] = static_cast<double>(out_faces);
}

void BM_CgalStonesUnion(benchmark::State& state) {
  if (state.range(0) == 0)
    stones_union<Mesh>(state);
  else
    stones_union<ExactMesh>(state);
}
BENCHMARK(BM_CgalStonesUnion)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"tris", "op"});
  for (std::int64_t n : {10'000, 100'000, 1'000'000})
    for (std::int64_t op : {0, 1, 2}) b->Args({n, op});
}
BENCHMARK(BM_CgalCorefinementBoolean)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CgalExactCorefinementBoolean)
    ->Apply(Args)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
