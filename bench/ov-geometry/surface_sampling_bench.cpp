// A 248 x 248 control grid at subdivision 4 in both directions (989 x 989 samples, close to the
// 1,000,000-sample cap): coefficients, evaluation and the whole mesh preparation timed apart.
// Triangle building is the preparation's time less padding, coefficients and evaluation. Much
// of the time goes to first-touch page faults of the fresh buffers; BM_FreshMemoryReference
// writes the preparation's bytes into fresh memory once, the floor to set the rates against.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "ov-geometry/surface_export.hpp"
#include "ov-geometry/surface_sampling.hpp"

namespace {

using namespace ov::geometry;

constexpr std::uint64_t kSide = 248;

SurfaceGrid bench_grid() {
  SurfaceGrid grid;
  grid.rows = kSide;
  grid.columns = kSide;
  grid.row_subdivision = 4;
  grid.column_subdivision = 4;
  return grid;
}

const std::vector<Point3f>& bench_controls() {
  static const std::vector<Point3f> controls = [] {
    std::vector<Point3f> points;
    points.reserve(kSide * kSide);
    for (std::uint64_t r = 0; r < kSide; ++r) {
      for (std::uint64_t c = 0; c < kSide; ++c) {
        const auto x = static_cast<float>(c) * 0.1f;
        const auto y = static_cast<float>(r) * 0.1f;
        points.push_back({x, y, std::sin(x) * std::cos(y)});
      }
    }
    return points;
  }();
  return controls;
}

const SurfacePlan& bench_plan() {
  static const SurfacePlan plan = *surface_export::plan_surface(bench_grid(), kSide * kSide);
  return plan;
}

// Bytes the preparation writes: padded grid, coefficients, positions (the derivative grids are
// never built there) and index triangles.
std::uint64_t prepared_bytes() {
  const SurfacePlan& plan = bench_plan();
  const std::uint64_t padded = plan.padded_rows * plan.padded_columns;
  const std::uint64_t coefficients = (plan.padded_rows - 3) * (plan.padded_columns - 3) * 16;
  const std::uint64_t samples = plan.sampled_rows * plan.sampled_columns;
  const std::uint64_t triangles = 2 * (plan.sampled_rows - 1) * (plan.sampled_columns - 1);
  return (padded + coefficients + samples) * sizeof(Point3f) + triangles * sizeof(IndexTriple);
}

void BM_PaddedGrid(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(surface_sampling::padded_grid(bench_plan(), bench_controls()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench_plan().padded_rows *
                                                    bench_plan().padded_columns * sizeof(Point3f)));
}

void BM_BicubicCoefficients(benchmark::State& state) {
  const SurfacePlan& plan = bench_plan();
  const auto padded = surface_sampling::padded_grid(plan, bench_controls());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        surface_sampling::bicubic_coefficients(padded, plan.padded_rows, plan.padded_columns));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (plan.padded_rows - 3) *
                                                    (plan.padded_columns - 3) * 16 *
                                                    sizeof(Point3f)));
}

void BM_Evaluate(benchmark::State& state) {
  const SurfacePlan& plan = bench_plan();
  const auto padded = surface_sampling::padded_grid(plan, bench_controls());
  const auto coefficients =
      surface_sampling::bicubic_coefficients(padded, plan.padded_rows, plan.padded_columns);
  for (auto _ : state) {
    benchmark::DoNotOptimize(surface_sampling::evaluate(
        coefficients, plan.padded_rows, plan.padded_columns, plan.row_steps, plan.column_steps));
  }
  // Three output grids written.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plan.sampled_rows *
                                                    plan.sampled_columns * 3 * sizeof(Point3f)));
}

void BM_PrepareMesh(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(surface_export::prepare_surface_mesh(bench_grid(), bench_controls(),
                                                                  surface_export::Caps::Without));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * prepared_bytes()));
}

// The floor for the preparation: the same bytes (padded grid, coefficients, positions and
// triangles) written once into freshly allocated memory.
void BM_FreshMemoryReference(benchmark::State& state) {
  for (auto _ : state) {
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(prepared_bytes());
    std::memset(buffer.get(), 1, prepared_bytes());
    benchmark::DoNotOptimize(buffer.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * prepared_bytes()));
}

BENCHMARK(BM_PaddedGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BicubicCoefficients)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Evaluate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshMemoryReference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
