// The intersection graph build of two overlapping tori (each 10k or 100k triangles, the second
// shifted and turned slightly so the surfaces cross everywhere along two seams), on 1 and on all
// pool threads; and, on one thread, the builds a union of gem-sized stones (440 triangles each)
// makes: two overlapping stones, the union tree's leaf Boolean, and two blocks of stones that
// meet along one layer, the top of the tree, where few of the faces are cut (from the soups
// alone, and with the stones' vertices as a Boolean of two solids hands them over).

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>

#include "kernel_boolean_spheres.hpp"
#include "mesh-kernel/robust/intersection_graph_build.hpp"
#include "mesh-kernel/robust/soup.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace {

using namespace ov::kernel;
using namespace ov::kernel::robust;

TriangleSoup torus_soup(std::int64_t triangles, double shift, double turn) {
  const auto across = static_cast<std::uint32_t>(triangles >= 100000 ? 100 : 50);
  const auto around = static_cast<std::uint32_t>(triangles / (2 * across));
  TriangleSoup soup = soup::triangles_of(test::torus_solid(around, across));
  const double c = std::cos(turn), s = std::sin(turn);
  for (Triangle9& t : soup)
    for (int k = 0; k < 3; ++k) {
      const double x = t[3 * k], z = t[3 * k + 2];
      t[3 * k] = c * x + s * z + shift;
      t[3 * k + 2] = -s * x + c * z;
    }
  return soup;
}

void BM_GraphBuild(benchmark::State& state) {
  const TriangleSoup p = torus_soup(state.range(0), 0.0, 0.0);
  const TriangleSoup q = torus_soup(state.range(0), 0.5, 0.05);
  std::optional<tbb::global_control> limit;
  if (state.range(1) != 0) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);
  std::size_t faces = 0;
  for (auto _ : state) {
    const std::optional<IntersectionGraph> g =
        intersection_graph::build(p, q, nullptr, nullptr, false);
    faces = g->faces.size();
    benchmark::DoNotOptimize(faces);
  }
  state.SetLabel(state.range(1) != 0 ? "1 thread" : "pool");
  state.counters["faces"] = static_cast<double>(faces);
}

// The vertices and corners of the stones of one soup, as the solid it was made from holds them.
struct StoneMesh {
  std::vector<Halfedge> halfedges;
  std::vector<Vec3> positions;
  SoupMesh view() const { return {halfedges, positions}; }
};

// The stone the union benchmarks use (a UV sphere of radius 1, 11 rings), centred at (x, y, z),
// appended to `soup` (and its vertices to `mesh`).
void add_stone(TriangleSoup& soup, double x, double y, double z, StoneMesh* mesh = nullptr) {
  const ov::bench_boolean::IndexedMesh m = ov::bench_boolean::sphere(x, y, z, 11);
  const std::size_t first = mesh == nullptr ? 0 : mesh->positions.size();
  if (mesh != nullptr)
    for (std::size_t v = 0; v + 2 < m.xyz.size(); v += 3)
      mesh->positions.push_back({m.xyz[v], m.xyz[v + 1], m.xyz[v + 2]});
  for (std::size_t t = 0; t + 2 < m.triangles.size(); t += 3) {
    Triangle9 tri;
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t c = 0; c < 3; ++c) tri[3 * k + c] = m.xyz[3 * m.triangles[t + k] + c];
      if (mesh != nullptr) {
        Halfedge h;
        h.start_vert = static_cast<std::int32_t>(first + m.triangles[t + k]);
        mesh->halfedges.push_back(h);
      }
    }
    soup.push_back(tri);
  }
}

// range(0) builds of two stones 1.6 apart (as neighbours in the union's grid), each build's
// soups shifted a little so no two builds see the same numbers.
void BM_GraphStonePair(benchmark::State& state) {
  std::vector<std::pair<TriangleSoup, TriangleSoup>> pairs(
      static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const double d = 0.01 * static_cast<double>(i % 7);
    add_stone(pairs[i].first, 1.6 * static_cast<double>(i), d, 0.0);
    add_stone(pairs[i].second, 1.6 * static_cast<double>(i + 1) + d, 0.0, 0.01);
  }
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
  std::size_t faces = 0;
  for (auto _ : state)
    for (const auto& [p, q] : pairs) {
      const std::optional<IntersectionGraph> g =
          intersection_graph::build(p, q, nullptr, nullptr, false, {true, true});
      faces += g->faces.size();
    }
  benchmark::DoNotOptimize(faces);
  state.SetLabel("1 thread");
}

// Two blocks of 10 x 10 x range(0) stones, apart within a block (2.2 between centres), the
// second block above the first so that only its bottom layer meets the first block's top
// layer (1.6 between centres): both soups are clean, and most of their faces are not cut.
// With `meshes` the build is handed the stones' vertices too, as a Boolean of two solids is.
void graph_seam(benchmark::State& state, bool meshes) {
  const auto layers = static_cast<int>(state.range(0));
  TriangleSoup p, q;
  StoneMesh mp, mq;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j)
      for (int k = 0; k < layers; ++k) {
        const double x = 2.2 * i + 0.01 * ((i + j) % 7), y = 2.2 * j;
        add_stone(p, x, y, 2.2 * k, meshes ? &mp : nullptr);
        add_stone(q, x + 0.01, y, 2.2 * (layers - 1) + 1.6 + 2.2 * k, meshes ? &mq : nullptr);
      }
  const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
  std::size_t faces = 0;
  for (auto _ : state) {
    const std::optional<IntersectionGraph> g = intersection_graph::build(
        p, q, nullptr, nullptr, false, {true, true}, {mp.view(), mq.view()});
    faces = g->faces.size();
    benchmark::DoNotOptimize(faces);
  }
  state.SetLabel("1 thread");
  state.counters["faces"] = static_cast<double>(faces);
}
void BM_GraphSeam(benchmark::State& state) { graph_seam(state, false); }
void BM_GraphSeamByVertex(benchmark::State& state) { graph_seam(state, true); }

}  // namespace

BENCHMARK(BM_GraphStonePair)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphSeam)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphSeamByVertex)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphBuild)
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_MAIN();
