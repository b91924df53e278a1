// The viewport renderer's scene upload of a 2M-triangle grid (1M vertices, one identity instance)
// against memcpy of the same bytes on this machine, and the time to build the renderer's programs
// (the material pipeline at construction, the Boolean capture and resolve programs with a scene
// that carries a tree). On llvmpipe every figure is informative only: "GPU memory" is host memory.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gpu_bench_fixture.hpp"
#include "kz-exporter/gpu_preview/renderer.hpp"
#include "ov-gpu/device.hpp"
#include "ov-scene/viewport_mesh/gpu_records.hpp"

namespace {

using namespace ov::exporter::gpu_preview;

using ov::bench::device;
using ov::bench::kGiB;
using ov::bench::roomy;

// A side x side vertex grid: 2 (side - 1)^2 triangles.
ov::exporter::gpu_preview::ViewportMesh grid(std::uint32_t side) {
  auto mesh = ov::bench::grid_mesh(side, [](std::uint32_t x, std::uint32_t y) {
    ov::scene::GpuVertex vertex;
    vertex.position = {static_cast<float>(x), static_cast<float>(y), 0};
    vertex.normal = {0, 0, 1};
    vertex.diffuse = {0.8f, 0.7f, 0.2f, 1};
    vertex.vertex_material = ov::scene::GpuMaterial::neutral().words();
    return vertex;
  });
  mesh.bounds_min = {0, 0, 0};
  mesh.bounds_max = {static_cast<float>(side), static_cast<float>(side), 0};
  return mesh;
}

std::uint64_t mesh_bytes(const ov::exporter::gpu_preview::ViewportMesh& mesh) {
  const auto& chunk = mesh.chunks[0];
  return chunk.vertices.size() * 68 + chunk.indices.size() * 4 + chunk.instances.size() * 160;
}

// 1001 x 1001 vertices: 2,000,000 triangles.
void BM_UploadTwoMillionTriangles(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no headless OpenGL 4.5 context");
  auto renderer = GpuViewportRenderer::create(device(), roomy());
  if (!renderer) return state.SkipWithError(renderer.error().c_str());
  const auto mesh = grid(1001);
  for (auto _ : state) {
    auto uploaded = (*renderer)->upload_scene(mesh, 0);
    if (!uploaded) return state.SkipWithError(uploaded.error().c_str());
    device()->poll();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mesh_bytes(mesh)));
  state.counters["triangles"] = static_cast<double>(mesh.chunks[0].indices.size() / 3);
}
BENCHMARK(BM_UploadTwoMillionTriangles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: copying the same number of bytes once.
void BM_MemcpySameBytes(benchmark::State& state) {
  const std::uint64_t bytes = mesh_bytes(grid(1001));
  std::vector<std::uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The programs a renderer builds at start: the material shader pipeline.
void BM_RendererPrograms(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no headless OpenGL 4.5 context");
  for (auto _ : state) {
    auto renderer = GpuViewportRenderer::create(device(), roomy());
    if (!renderer) return state.SkipWithError(renderer.error().c_str());
    benchmark::DoNotOptimize(renderer->get());
  }
}
BENCHMARK(BM_RendererPrograms)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Boolean programs (capture and resolve) built with a scene that carries a tree.
void BM_BooleanPrograms(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no headless OpenGL 4.5 context");
  const std::vector<ov::scene::GpuCsgNode> nodes = {{0xFFFFFFFFu, 0, 0, 0}};
  for (auto _ : state) {
    auto built = GpuCsgResources::build(device(), {kGiB, std::nullopt, 0, 0, 0}, nodes);
    if (!built) return state.SkipWithError(built.error().c_str());
    benchmark::DoNotOptimize(built->resolve.get());
  }
}
BENCHMARK(BM_BooleanPrograms)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
