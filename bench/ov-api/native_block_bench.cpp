// Native production meshes of a ring shank: a Block with an outer and an inner outline (the
// finger hole), round ends, as the production export meshes it, against the plain native mesh.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>

#include "ov-api/editing/native_mesh.hpp"

namespace {

using namespace ov;

// Appends n points and one segment that records how many of them belong to it, so segments follow
// the order of the points. Negating the angle keeps the start at (radius, 0) and reverses the
// direction: for n = 4 the second point is (0, -radius) instead of (0, radius).
void add_circle(jcd::Block& block, std::size_t n, double radius, bool clockwise,
                std::uint32_t subdivision) {
  for (std::size_t i = 0; i < n; ++i) {
    double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
    if (clockwise) a = -a;
    block.block_points.push_back(
        {static_cast<float>(radius * std::cos(a)), static_cast<float>(radius * std::sin(a)), 0});
  }
  block.segments.push_back({static_cast<std::int32_t>(n), subdivision});
}

// Outer radius 10 mm, finger hole 8.5 mm, band 2 mm wide with 0.3 mm round edges.
jcd::JcdObject ring_shank(std::size_t controls, std::uint32_t subdivision) {
  jcd::Block b;
  b.header.facet_frame = {};
  b.header.placement = {};
  // Steps of 5 hit entries 0, 5, 10 and 15, the diagonal of a 4 x 4 matrix. The entries are
  // integers holding float bit patterns, hence the bit_cast of 1.0f.
  for (std::size_t i = 0; i < 16; i += 5) {
    b.header.facet_frame[i] = std::bit_cast<std::uint32_t>(1.0f);
    b.header.placement[i] = std::bit_cast<std::uint32_t>(1.0f);
    b.aux_matrix[i] = std::bit_cast<std::uint32_t>(1.0f);
  }
  add_circle(b, controls, 10, false, subdivision);
  add_circle(b, controls, 8.5, true, subdivision);
  // Must match the number of add_circle calls above, each of which pushes one segment.
  b.segment_count = 2;
  b.block_params = {
      0, 1, 2, 1, 1, std::bit_cast<std::uint32_t>(2.0f), std::bit_cast<std::uint32_t>(0.3f)};
  return b;
}

// Counts polygons, which equals triangles only when the mesher emits nothing larger. std::get
// throws if the object is not a Facet.
std::size_t triangles_of(const jcd::JcdObject& facet) {
  return std::get<jcd::Facet>(facet.kind).polygon_sizes.size();
}

// The mesher is a template argument, so both benchmarks share one loop and the same input. The
// first range is the control count per circle, the second the subdivision: {400, 4} makes 800
// control points in all.
template <auto Mesh>
void run(benchmark::State& state) {
  const jcd::JcdObject shank = ring_shank(static_cast<std::size_t>(state.range(0)),
                                          static_cast<std::uint32_t>(state.range(1)));
  std::size_t triangles = 0;
  for (auto _ : state) {
    auto mesh = Mesh(shank);
    if (!mesh) {
      state.SkipWithError(mesh.error().message.c_str());
      return;
    }
    triangles = triangles_of(*mesh);
    benchmark::DoNotOptimize(mesh->kind);
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}

void BM_RingShankProductionMesh(benchmark::State& state) {
  run<api::native_block_production_mesh>(state);
}
void BM_RingShankNativeMesh(benchmark::State& state) { run<api::native_block_mesh>(state); }

BENCHMARK(BM_RingShankProductionMesh)
    ->Args({64, 4})
    ->Args({400, 4})
    ->Args({1000, 4})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingShankNativeMesh)->Args({400, 4})->Args({1000, 4})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
