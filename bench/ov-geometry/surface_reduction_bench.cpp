// STL reduction on hostile input: a narrow slanted ridge whose cells fail a few at a time, each
// failure making the next row strips along the ridge fail in the following pass (on the 1 x 16
// strips the pass count grows with the grid). Each candidate is timed with reruns limited to
// the newly flagged cells and their neighbours (what the library does) and with every cell
// rerun after each failing pass (the plain procedure, passes x cells).
#include <benchmark/benchmark.h>

#include <cmath>

#include "../../libs/ov-geometry/src/reduction_candidate.hpp"
#include "ov-geometry/surface_export_reduction.hpp"

namespace {

using namespace ov::geometry;
namespace detail = ov::geometry::surface_export_reduction::detail;

// A flat sheet with a narrow Gaussian ridge along a slanted line: side x side samples 0.05
// apart, reduced at a tolerance about a third of the ridge height.
constexpr double kTolerance = 0.0267;

const SurfaceMesh& ridge_mesh(std::uint64_t side) {
  static std::uint64_t built_side = 0;
  static SurfaceMesh mesh;
  if (built_side == side) return mesh;
  mesh = SurfaceMesh{};
  mesh.rows = side;
  mesh.columns = side;
  for (std::uint64_t r = 0; r < side; ++r) {
    for (std::uint64_t c = 0; c < side; ++c) {
      const double x = 0.05 * static_cast<double>(c);
      const double y = 0.05 * static_cast<double>(r);
      const double d = x - 0.0645 * y - 0.7287;
      const double z = 0.0737 * std::exp(-d * d * 25.4);
      mesh.points.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
    }
  }
  for (std::uint64_t r = 0; r + 1 < side; ++r) {
    for (std::uint64_t c = 0; c + 1 < side; ++c) {
      const std::uint64_t a = r * side + c;
      mesh.triangles.push_back({a, a + side, a + side + 1});
      mesh.triangles.push_back({a, a + side + 1, a + 1});
    }
  }
  built_side = side;
  return mesh;
}

void run(benchmark::State& state, detail::RerunScope scope) {
  const auto side = static_cast<std::uint64_t>(state.range(0));
  const auto row_step = static_cast<std::uint64_t>(state.range(1));
  const auto column_step = static_cast<std::uint64_t>(state.range(2));
  const SurfaceMesh& mesh = ridge_mesh(side);
  const detail::MeshGrid grid{mesh.points, mesh.rows, mesh.columns};
  const detail::ReductionLimits limits{kTolerance, kTolerance * kTolerance, kTolerance * 0.001};
  std::uint64_t triangles = 0;
  for (auto _ : state) {
    const auto result = detail::run_candidate(grid, row_step, column_step, limits,
                                              detail::Winding::Positive, scope);
    triangles = result.size();
    benchmark::DoNotOptimize(result.data());
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}

void BM_CandidateNeighbourRerun(benchmark::State& state) {
  run(state, detail::RerunScope::failed_and_neighbours);
}
void BM_CandidateFullRerun(benchmark::State& state) { run(state, detail::RerunScope::every_cell); }

void BM_ReduceSurfaceMesh(benchmark::State& state) {
  const SurfaceMesh& input = ridge_mesh(static_cast<std::uint64_t>(state.range(0)));
  std::uint64_t step = 0;
  std::uint64_t triangles = 0;
  for (auto _ : state) {
    SurfaceMesh mesh = input;
    step = surface_export_reduction::reduce_surface_mesh(mesh, kTolerance, 1);
    triangles = mesh.triangles.size();
  }
  state.counters["step"] = static_cast<double>(step);
  state.counters["triangles"] = static_cast<double>(triangles);
}

void candidates(benchmark::internal::Benchmark* b) {
  for (std::int64_t side : {193, 385, 769}) {
    for (auto [rs, cs] : {std::pair{1, 16}, {16, 1}, {4, 4}}) b->Args({side, rs, cs});
  }
}

BENCHMARK(BM_CandidateNeighbourRerun)->Apply(candidates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CandidateFullRerun)->Apply(candidates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceSurfaceMesh)->Arg(385)->Arg(769)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
