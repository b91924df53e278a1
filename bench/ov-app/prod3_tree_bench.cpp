// The evaluated production tree on jewellery-like loads: a ring (a torus of 16,384 triangles)
// minus 10, 100 and 1000 small gem cutters seated in its upper surface, and a nested union of N
// disjoint or N chained (overlapping) spheres. The time should be the kernel Booleans': apart
// spheres make N groups and no Boolean, the grouping sweep is O(n log n + pairs). peak_MiB is
// the process's peak resident memory (run one case per process for its own figure).
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "ov-app/storage/production_export/production_tree.hpp"

namespace {

using ov::scene::RenderNode;

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

struct Tri {
  std::vector<ov::geometry::Point3f> points;
  std::vector<std::uint32_t> corners;  // three per triangle, outward
};

void add_object(ov::scene::SceneRootLists& lists, const Tri& mesh) {
  ov::scene::SceneObject o;
  o.points = mesh.points;
  o.placed_points = mesh.points;
  o.facet = ov::scene::FacetTopology{std::vector<std::int32_t>(mesh.corners.size() / 3, 3),
                                     mesh.corners, 0};
  o.node = lists.objects.size();
  lists.objects.push_back(std::move(o));
  lists.nodes.emplace_back();
  lists.render_tree.push_back(RenderNode::leaf(static_cast<std::int32_t>(lists.nodes.size() - 1)));
}

// A grid over (u, v) of nu x nv quads mapped by `at`, poles or seams closed by wrapping.
template <class At>
Tri wrapped_grid(std::uint32_t nu, std::uint32_t nv, At at) {
  Tri m;
  for (std::uint32_t i = 0; i < nu; ++i)
    for (std::uint32_t j = 0; j < nv; ++j) m.points.push_back(at(i, j));
  const auto id = [&](std::uint32_t i, std::uint32_t j) { return (i % nu) * nv + (j % nv); };
  for (std::uint32_t i = 0; i < nu; ++i)
    for (std::uint32_t j = 0; j < nv; ++j)
      m.corners.insert(m.corners.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j),
                                         id(i + 1, j + 1), id(i, j + 1)});
  return m;
}

constexpr double kRing = 10.0, kTube = 1.5;

Tri ring() {
  return wrapped_grid(256, 32, [](std::uint32_t i, std::uint32_t j) {
    const double u = 2 * std::numbers::pi * i / 256, v = 2 * std::numbers::pi * j / 32;
    return ov::geometry::Point3f{static_cast<float>((kRing + kTube * std::cos(v)) * std::cos(u)),
                                 static_cast<float>((kRing + kTube * std::cos(v)) * std::sin(u)),
                                 static_cast<float>(kTube * std::sin(v))};
  });
}

// An octahedron of half-diagonal s around c.
Tri octahedron(double cx, double cy, double cz, double s) {
  Tri m;
  const double d[6][3] = {{s, 0, 0}, {-s, 0, 0}, {0, s, 0}, {0, -s, 0}, {0, 0, s}, {0, 0, -s}};
  for (const auto& o : d)
    m.points.push_back({static_cast<float>(cx + o[0]), static_cast<float>(cy + o[1]),
                        static_cast<float>(cz + o[2])});
  m.corners = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
  return m;
}

// A UV sphere of 8 x 16 quads (poles as rings of tiny quads collapsed by the mesh builder).
Tri sphere(double cx, double cy, double cz, double r) {
  Tri m;
  constexpr std::uint32_t nl = 8, nm = 16;
  m.points.push_back({static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(cz - r)});
  for (std::uint32_t i = 1; i < nl; ++i)
    for (std::uint32_t j = 0; j < nm; ++j) {
      const double t = std::numbers::pi * i / nl - std::numbers::pi / 2;
      const double p = 2 * std::numbers::pi * j / nm;
      m.points.push_back({static_cast<float>(cx + r * std::cos(t) * std::cos(p)),
                          static_cast<float>(cy + r * std::cos(t) * std::sin(p)),
                          static_cast<float>(cz + r * std::sin(t))});
    }
  m.points.push_back({static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(cz + r)});
  const auto id = [](std::uint32_t i, std::uint32_t j) { return 1 + (i - 1) * nm + j % nm; };
  const std::uint32_t top = 1 + (nl - 1) * nm;
  for (std::uint32_t j = 0; j < nm; ++j) {
    m.corners.insert(m.corners.end(), {0, id(1, j + 1), id(1, j)});
    m.corners.insert(m.corners.end(), {top, id(nl - 1, j), id(nl - 1, j + 1)});
    for (std::uint32_t i = 1; i + 1 < nl; ++i)
      m.corners.insert(m.corners.end(), {id(i, j), id(i, j + 1), id(i + 1, j + 1), id(i, j),
                                         id(i + 1, j + 1), id(i + 1, j)});
  }
  return m;
}

void run(benchmark::State& state, const ov::scene::SceneRootLists& tree) {
  std::size_t parts = 0;
  for (auto _ : state) {
    ov::solid::ReferenceSolidCache cache;
    cache.grouped_union = true;
    cache.stitch_tolerance = 0.00017320508075688773;
    std::uint64_t cursor = 0;
    auto result = ov::app::evaluate_production_tree(
        tree, cursor, 0, cache, false, ov::app::CsgStrategy::Grouped, nullptr, nullptr);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    parts = result->size();
  }
  state.counters["parts"] = static_cast<double>(parts);
  state.counters["peak_MiB"] = peak_mib();
}

void BM_RingMinusGemCutters(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  ov::scene::SceneRootLists tree;
  tree.render_tree.push_back(RenderNode::container(RenderNode::kDifference, n + 1));
  add_object(tree, ring());
  // Rows of seats across the top of the tube, each cutter half sunk into the surface.
  const std::uint32_t rows = n >= 100 ? 5 : 1, per_row = n / rows;
  for (std::uint32_t k = 0; k < n; ++k) {
    const double u = 2 * std::numbers::pi * (k % per_row) / per_row;
    const double v = std::numbers::pi / 2 +
                     0.25 * (static_cast<double>(k / per_row) - 2.0) * (rows > 1 ? 1.0 : 0.0);
    add_object(tree,
               octahedron((kRing + kTube * std::cos(v)) * std::cos(u),
                          (kRing + kTube * std::cos(v)) * std::sin(u), kTube * std::sin(v), 0.12));
  }
  run(state, tree);
}
BENCHMARK(BM_RingMinusGemCutters)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void spheres(benchmark::State& state, double spacing) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  ov::scene::SceneRootLists tree;
  tree.render_tree.push_back(RenderNode::container(RenderNode::kUnion, 1));
  tree.render_tree.push_back(RenderNode::container(RenderNode::kUnion, n));
  for (std::uint32_t k = 0; k < n; ++k)
    add_object(tree,
               sphere(spacing * (k % 40), spacing * (k / 40 % 40), spacing * (k / 1600), 1.0));
  run(state, tree);
}

void BM_UnionOfDisjointSpheres(benchmark::State& state) { spheres(state, 3.0); }
void BM_UnionOfChainedSpheres(benchmark::State& state) { spheres(state, 1.8); }
BENCHMARK(BM_UnionOfDisjointSpheres)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_UnionOfChainedSpheres)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
