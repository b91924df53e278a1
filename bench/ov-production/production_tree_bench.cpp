// The evaluated production tree on jewellery-like loads: a ring (a torus of 16,384 triangles)
// minus 10, 100 and 1000 small gem cutters seated in its upper surface, and a nested union of N
// disjoint or N chained (overlapping) spheres. The time should be the kernel Booleans': apart
// spheres make N groups and no Boolean, the grouping sweep is O(n log n + pairs). peak_MiB is
// the process's peak resident memory (run one case per process for its own figure).
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "ov-production/evaluation/production_tree.hpp"
#include "production_tree_loads.hpp"

namespace {

using namespace prod_loads;

void run(benchmark::State& state, const ov::scene::SceneRootLists& tree) {
  const auto parts = measure_parts(state, [&] {
    ov::solid::ReferenceSolidCache cache;
    cache.grouped_union = true;
    cache.stitch_tolerance = 0.00017320508075688773;
    std::uint64_t cursor = 0;
    return ov::production::evaluate_production_tree(tree, cursor, 0, cache, false,
                                             ov::production::CsgStrategy::Grouped, nullptr, nullptr);
  });
  if (!parts) return;
  state.counters["parts"] = static_cast<double>(*parts);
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
