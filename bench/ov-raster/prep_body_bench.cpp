// Speed of preparing one large facet body for the whole image (prepare_rows), the body of the
// renderer's peer comparison: a sphere of rings x segments quads, two triangles each, radius
// 0.4 size, in material shading. "replace" 1 also times dropping the previously prepared scene
// (as a caller that prepares again in place does); 0 drops it outside the timing. BM_DropBody
// times the drop alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ov-raster/prepare/preparation.hpp"
#include "ov-raster/snapshot/snapshot_build.hpp"
#include "ov-scene/facet_mesh.hpp"
#include "ov-scene/material_resources/render_materials.hpp"

namespace {

constexpr double kPi = 3.14159265358979323846;

ov::scene::FacetMesh sphere_mesh(float size, std::uint32_t rings) {
  const double c = size / 2;
  const double radius = 0.4 * size;
  ov::scene::FacetMesh m;
  for (std::uint32_t i = 0; i <= rings; ++i)
    for (std::uint32_t j = 0; j < rings; ++j) {
      const double a = kPi * i / rings;
      const double b = 2 * kPi * j / rings;
      m.points.push_back({static_cast<float>(c + radius * std::sin(a) * std::cos(b)),
                          static_cast<float>(c + radius * std::sin(a) * std::sin(b)),
                          static_cast<float>(radius * std::cos(a))});
    }
  for (std::uint32_t i = 0; i < rings; ++i)
    for (std::uint32_t j = 0; j < rings; ++j) {
      const std::uint32_t n = (j + 1) % rings;
      const std::uint32_t a = i * rings + j;
      const std::uint32_t b = i * rings + n;
      const std::uint32_t d = (i + 1) * rings + n;
      const std::uint32_t e = (i + 1) * rings + j;
      m.polygon_sizes.insert(m.polygon_sizes.end(), {3, 3});
      m.polygon_indices.insert(m.polygon_indices.end(), {a, b, d, a, d, e});
    }
  return m;
}

ov::raster::QtrsSnapshot body(std::uint32_t size, std::uint32_t rings) {
  using namespace ov::raster;
  const ov::scene::FacetMesh mesh = sphere_mesh(static_cast<float>(size), rings);
  RasterSceneInput in;
  in.width = in.height = size;
  in.shading_mode = 1;
  const float n = static_cast<float>(size);
  in.shading_point = {n / 2, n / 2, n / 2};
  RasterObject o;
  o.kind = kFacetKind;
  o.payload = ov::scene::facet_mesh_bytes(mesh);
  o.point_count = static_cast<std::uint32_t>(mesh.points.size());
  o.polygon_count = static_cast<std::uint32_t>(mesh.polygon_sizes.size());
  in.objects.push_back(std::move(o));
  ov::scene::RenderMaterial m;
  m.diffuse = {0.85f, 0.68f, 0.25f};
  in.materials.push_back(ov::scene::render_material_bytes(m));
  return *write_qtrs_snapshot(in);
}

// size, kilo-triangles (200: 316 rings, else 1000), threads, replace.
void BM_PrepareBody(benchmark::State& state) {
  using namespace ov::raster;
  const auto size = static_cast<std::uint32_t>(state.range(0));
  const QtrsSnapshot blob = body(size, state.range(1) == 200 ? 316 : 1000);
  const SnapshotView view = *view_qtrs_snapshot(blob.bytes);
  const std::string count = std::to_string(state.range(2));
  ::setenv("OV_KELVO_PREP_THREADS", count.c_str(), 1);
  const bool replace = state.range(3) != 0;
  const auto last = static_cast<std::int32_t>(size) - 1;
  PreparedScene scene = *prepare_rows(view, 0, last);
  for (auto _ : state) {
    if (!replace) {
      state.PauseTiming();
      scene = {};
      state.ResumeTiming();
    }
    scene = *prepare_rows(view, 0, last);
    benchmark::DoNotOptimize(scene);
  }
  ::unsetenv("OV_KELVO_PREP_THREADS");
}
BENCHMARK(BM_PrepareBody)
    ->ArgNames({"size", "ktri", "threads", "replace"})
    ->ArgsProduct({{1024, 4096}, {200, 2000}, {1, 32}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Dropping a prepared scene of the body alone (its preparation is not timed).
void BM_DropBody(benchmark::State& state) {
  using namespace ov::raster;
  const auto size = static_cast<std::uint32_t>(state.range(0));
  const QtrsSnapshot blob = body(size, state.range(1) == 200 ? 316 : 1000);
  const SnapshotView view = *view_qtrs_snapshot(blob.bytes);
  const std::string count = std::to_string(state.range(2));
  ::setenv("OV_KELVO_PREP_THREADS", count.c_str(), 1);
  const auto last = static_cast<std::int32_t>(size) - 1;
  for (auto _ : state) {
    state.PauseTiming();
    auto scene = std::make_unique<PreparedScene>(*prepare_rows(view, 0, last));
    state.ResumeTiming();
    scene.reset();
  }
  ::unsetenv("OV_KELVO_PREP_THREADS");
}
BENCHMARK(BM_DropBody)
    ->ArgNames({"size", "ktri", "threads"})
    ->ArgsProduct({{1024, 4096}, {200, 2000}, {1, 32}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ::setenv("OV_KELVO_RASTER_THREADS", "32", 0);  // the raster pool is sized once per process
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
