// Frames of the viewport renderer at 1600 x 1200 on a 2M-triangle grid: 1, 2 and 4 views recorded
// on the calling thread (one render call per view) against one call whose views are recorded on
// scoped threads and submitted together; the read-back of a frame against memcpy of its bytes;
// and a Boolean scene's per-view breakdown (prepare ms, GPU ms of the passes from the frame
// timestamps, read-back wall time, bands and retries). llvmpipe figures are informative only.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "gpu_bench_fixture.hpp"
#include "kz-exporter/gpu_preview/renderer.hpp"
#include "kz-exporter/gpu_preview/view_job.hpp"
#include "ov-gpu/device.hpp"
#include "ov-scene/viewport_mesh/gpu_records.hpp"

namespace {

using namespace ov::exporter::gpu_preview;
using Clock = std::chrono::steady_clock;

// The frame size doubles as the scene's extent, one unit per pixel. The cutter array in
// boolean_scene is laid out for these numbers (16 x 100 by 12 x 100), so change both together.
constexpr std::uint32_t kWidth = 1600;
constexpr std::uint32_t kHeight = 1200;

using ov::bench::device;
using ov::bench::kGiB;
using ov::bench::roomy;

// The normal is +z for every vertex, downward-facing quads included. The source is 0 for the plain
// grid and the node's index plus one for the leaves of the Boolean scene.
ov::scene::GpuVertex vertex_at(float x, float y, float z, std::array<float, 4> colour,
                               std::uint32_t source) {
  ov::scene::GpuVertex vertex;
  vertex.position = {x, y, z};
  vertex.normal = {0, 0, 1};
  vertex.diffuse = colour;
  ov::scene::GpuMaterial material;
  material.ambient = 0xFF202020u;
  material.specular = 0xFF000000u;
  vertex.vertex_material = material.words();
  vertex.vertex_source = source;
  return vertex;
}

// A side x side grid spread over the frame (pixel camera): 2 (side - 1)^2 triangles.
ov::exporter::gpu_preview::ViewportMesh grid(std::uint32_t side) {
  // Dividing by side - 1 puts the last column and row exactly on the frame's edge: with side 1001,
  // x = 1000 gives 1000 * 1600 / 1000 = 1600. The side must be at least 2.
  auto mesh = ov::bench::grid_mesh(side, [side](std::uint32_t x, std::uint32_t y) {
    return vertex_at(static_cast<float>(x) * kWidth / static_cast<float>(side - 1),
                     static_cast<float>(y) * kHeight / static_cast<float>(side - 1), 0,
                     {0.8f, 0.7f, 0.2f, 1}, 0);
  });
  // The sheet is flat at z = 0, so the box is given a depth of one unit either way.
  mesh.bounds_min = {0, 0, -1};
  mesh.bounds_max = {kWidth, kHeight, 1};
  return mesh;
}

// A base slab over the frame minus a 16 x 12 array of cutter slabs: a difference tree.
ov::exporter::gpu_preview::ViewportMesh boolean_scene() {
  ov::exporter::gpu_preview::ViewportMeshChunk chunk;
  // The root comes first and the base leaf second, so cutters start at index 2. The root's 1 + 16
  // * 12 = 193 counts the base and the cutters and must match the loops below.
  std::vector<ov::scene::GpuCsgNode> nodes = {{0xFFFFFFFFu, 4, 1 + 16 * 12, 0}, {0, 0, 0, 1}};
  const auto quad = [&](float x0, float y0, float x1, float y1, float z, bool front,
                        std::array<float, 4> colour, std::uint32_t source) {
    // Taken before the four corners are appended, since the indices count from the start of the
    // chunk that all quads share.
    const auto first = static_cast<std::uint32_t>(chunk.vertices.size());
    for (const auto& [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
      chunk.vertices.push_back(vertex_at(x, y, z, colour, source));
    }
    if (front) {
      chunk.indices.insert(chunk.indices.end(),
                           {first, first + 1, first + 2, first, first + 2, first + 3});
    } else {
      // The same two triangles with their last two corners swapped, which reverses the winding so
      // that the quad faces down.
      chunk.indices.insert(chunk.indices.end(),
                           {first, first + 2, first + 1, first, first + 3, first + 2});
    }
  };
  // Source 2 is the base leaf's index 1 plus one. The slab is only a top at z = 10 and a bottom at
  // z = 0, without side walls.
  quad(0, 0, kWidth, kHeight, 10, true, {0.8f, 0.7f, 0.2f, 1}, 2);
  quad(0, 0, kWidth, kHeight, 0, false, {0.8f, 0.7f, 0.2f, 1}, 2);
  for (std::uint32_t j = 0; j < 12; ++j) {
    for (std::uint32_t i = 0; i < 16; ++i) {
      // Read before the push, so it is the index the new node gets: 2 for the first cutter (source
      // 3) and 193 for the last (source 194).
      const auto leaf = static_cast<std::uint32_t>(nodes.size());
      nodes.push_back({0, 0, 0, 0});
      // Each cell of 100 holds a square of 60 with a margin of 20, so cutters never touch: the
      // last column runs from 1520 to 1580, inside the 1600 frame.
      const float x = 100.0f * static_cast<float>(i) + 20;
      const float y = 100.0f * static_cast<float>(j) + 20;
      // A cutter spans z = 5 to 20 and the base 0 to 10, so it pokes out of the top and ends
      // halfway down: a pocket, not a through hole.
      quad(x, y, x + 60, y + 60, 20, true, {0.3f, 0.3f, 0.9f, 1}, leaf + 1);
      quad(x, y, x + 60, y + 60, 5, false, {0.3f, 0.3f, 0.9f, 1}, leaf + 1);
    }
  }
  chunk.instances.push_back(*ov::scene::make_gpu_instance(ov::geometry::Mat4::identity(),
                                                          ov::scene::GpuMaterial::neutral()));
  ov::exporter::gpu_preview::ViewportMesh mesh;
  mesh.chunks.push_back(std::move(chunk));
  mesh.bounds_min = {0, 0, 0};
  mesh.bounds_max = {kWidth, kHeight, 20};
  ov::scene::GpuCsgTree tree;
  tree.nodes = std::move(nodes);
  mesh.csg_tree = std::move(tree);
  return mesh;
}

ov::views::RenderCamera camera(float shift) {
  ov::views::RenderCamera camera;
  camera.view = ov::geometry::Mat4::identity();
  // Element 12 is the x translation of a column-major matrix, so a shift of 1 moves the picture by
  // one unit. The read-back and Boolean benchmarks pass 0.
  camera.view[12] = shift;  // a new camera every frame: never a cache hit
  camera.projection = ov::geometry::Mat4::identity();
  camera.extra_transform = ov::geometry::Mat4::identity();
  camera.width = kWidth;
  camera.height = kHeight;
  return camera;
}

// Collects until every listed view shows its camera; the collected results are returned.
std::vector<CsgViewResult> wait_for(GpuViewportRenderer& renderer,
                                    const std::vector<ViewFrameRequest>& requests) {
  std::vector<CsgViewResult> results;
  const auto done = [&] {
    for (const auto& request : requests) {
      // The check is against the requested camera, so a view still showing an earlier frame keeps
      // the wait going.
      if (!renderer.frame_is_current(static_cast<std::uint32_t>(request.view), request.camera)) {
        return false;
      }
    }
    return true;
  };
  while (!done()) {
    auto collected = renderer.render_csg_views();
    // A failed collection ends the wait early with the results gathered so far; callers are not
    // told that a view may be out of date.
    if (!collected) break;
    results.insert(results.end(), collected->begin(), collected->end());
    // The pause avoids spinning on the renderer, but it also means a measured wait can overshoot
    // by about 200 microseconds or more.
    if (!done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return results;
}

// Null stands for a missing device, a failed creation or a refused upload alike. Otherwise the
// caller owns a renderer with the scene uploaded and its display state set.
std::unique_ptr<GpuViewportRenderer> renderer_with(const ov::exporter::gpu_preview::ViewportMesh& mesh) {
  if (!device()) return nullptr;
  auto renderer = GpuViewportRenderer::create(device(), roomy());
  if (!renderer || !(*renderer)->upload_scene(mesh, 0)) return nullptr;
  (*renderer)->set_display_state(true, 0xFFFFFFFFu, {0, 0, 0});
  return std::move(*renderer);
}

// Arg 0: views; arg 1: 1 for one call with scoped threads, 0 for one call per view.
void BM_ViewsPerFrame(benchmark::State& state) {
  // Static, because the function is entered anew for each argument pair; the 2 * 1000 * 1000
  // triangles are built once, outside the timed loop.
  static const auto mesh = grid(1001);
  auto renderer = renderer_with(mesh);
  if (!renderer) return state.SkipWithError("no renderer");
  const auto views = static_cast<std::uint64_t>(state.range(0));
  const bool together = state.range(1) != 0;
  float shift = 0;
  for (auto _ : state) {
    // One shift serves all views of a frame, and it grows each iteration so that no earlier frame
    // satisfies the wait.
    shift += 1;
    std::vector<ViewFrameRequest> requests;
    for (std::uint64_t view = 0; view < views; ++view) {
      requests.push_back({view, camera(shift), kWidth, kHeight});
    }
    if (together) {
      renderer->render_viewports(requests);
    } else {
      for (const auto& request : requests) {
        renderer->render_view(static_cast<std::uint32_t>(request.view), request.camera);
      }
    }
    // Waiting inside the loop makes the time cover finished frames, not just their recording and
    // submission.
    wait_for(*renderer, requests);
  }
  // A total read once after the loop, not divided by the iterations, so compare it between runs
  // with their iteration counts in mind.
  state.counters["submissions"] = static_cast<double>(renderer->counters().frame_submissions);
}
// Six runs, each view count with both modes. Real time is needed because CPU time of the calling
// thread would miss the scoped threads and the waiting.
BENCHMARK(BM_ViewsPerFrame)
    ->ArgsProduct({{1, 2, 4}, {0, 1}})
    ->ArgNames({"views", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Read-back of one 1600 x 1200 frame (pitch 6400 bytes) through the mapped buffer.
void BM_ReadBack(benchmark::State& state) {
  static const auto mesh = grid(101);
  auto renderer = renderer_with(mesh);
  if (!renderer) return state.SkipWithError("no renderer");
  // The frame is drawn and awaited once before the loop, so only the read-back is timed and the
  // small 20,000-triangle grid has no part in it.
  const std::vector<ViewFrameRequest> requests = {{0, camera(0), kWidth, kHeight}};
  renderer->render_viewports(requests);
  wait_for(*renderer, requests);
  for (auto _ : state) {
    auto image = read_back_audit_rgba(*renderer, 0);
    if (!image) return state.SkipWithError(image.error().c_str());
    benchmark::DoNotOptimize(image->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_ReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyFrameBytes(benchmark::State& state) {
  // Both buffers hold 1600 * 1200 * 4 = 7,680,000 bytes and are filled here, so their first-touch
  // page faults fall outside the timing.
  std::vector<std::uint8_t> from(std::size_t{kWidth} * kHeight * 4, 1), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * from.size()));
}
BENCHMARK(BM_MemcpyFrameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// One Boolean view: prepare (upload), frame, GPU pass times, read-back wall time, bands, retries.
void BM_BooleanViewBreakdown(benchmark::State& state) {
  static const auto mesh = boolean_scene();
  if (!device()) return state.SkipWithError("no headless OpenGL 4.5 context");
  // Built here and not through renderer_with, since the upload has to happen inside the loop to be
  // timed.
  auto renderer = GpuViewportRenderer::create(device(), roomy());
  if (!renderer) return state.SkipWithError(renderer.error().c_str());
  double prepare_ms = 0, first_ms = 0, resolve_ms = 0, frame_ms = 0, readback_ms = 0;
  double bands = 0;
  std::uint64_t timed = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!(*renderer)->upload_scene(mesh, 0)) return state.SkipWithError("upload refused");
    prepare_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    (*renderer)->set_display_state(true, 0xFFFFFFFFu, {0, 0, 0});
    const std::vector<ViewFrameRequest> requests = {{0, camera(0), kWidth, kHeight}};
    (*renderer)->render_viewports(requests);
    for (const CsgViewResult& result : wait_for(**renderer, requests)) {
      // Overwritten by each result, so the reported figure is the last one seen, not an average.
      bands = result.bands;
      // Results without GPU times are left out of both the sums and the divisor, so they cannot
      // pull the averages down.
      if (!result.timed) continue;
      ++timed;
      first_ms += result.first_pass_ms;
      resolve_ms += result.resolve_ms;
      frame_ms += result.frame_ms;
    }
    const auto read_start = Clock::now();
    auto image = read_back_audit_rgba(**renderer, 0);
    if (!image) return state.SkipWithError(image.error().c_str());
    readback_ms += std::chrono::duration<double, std::milli>(Clock::now() - read_start).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["prepare_ms"] = prepare_ms / n;
  state.counters["readback_ms"] = readback_ms / n;
  state.counters["bands"] = bands;
  state.counters["retries"] = static_cast<double>((*renderer)->counters().csg_retries);
  // With no timed result the three GPU counters are omitted, which also avoids dividing by zero.
  if (timed != 0) {
    const auto t = static_cast<double>(timed);
    state.counters["gpu_capture_ms"] = first_ms / t;
    state.counters["gpu_resolve_ms"] = resolve_ms / t;
    state.counters["gpu_frame_ms"] = frame_ms / t;
  }
}
BENCHMARK(BM_BooleanViewBreakdown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
