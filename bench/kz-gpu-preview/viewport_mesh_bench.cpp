// GPU viewport mesh of a ring's 500 stones of one cut: instanced through the gem library against
// the same stones written flat into the scene chunk.
#include <benchmark/benchmark.h>

#include <bit>

#include "kz-exporter/gpu_preview/viewport_mesh.hpp"
#include "ov-scene/embedded_gemlib.hpp"

namespace {

using namespace ov;

// Builds an identity matrix with an x translation, each element holding the bit pattern of a
// float. The step of 5 hits the diagonal 0, 5, 10 and 15; element 12 takes dx, so shift(0) is
// plain identity.
jcd::Matrix shift(float dx) {
  jcd::Matrix w{};
  for (std::size_t i = 0; i < 16; i += 5) w[i] = std::bit_cast<std::uint32_t>(1.0f);
  w[12] = std::bit_cast<std::uint32_t>(dx);
  return w;
}

void run(benchmark::State& state, const std::vector<jcd::JcdEntry>& objects,
         const scene::GemLibrary* library) {
  // Built once ahead of the loop, so the timing covers the default materials and the mesh build
  // but not the root lists.
  const auto lists =
      scene::build_scene_root_lists(objects, 0, library, scene::LayerOptions::all_enabled());
  std::uint64_t triangles = 0;
  for (auto _ : state) {
    auto mesh = exporter::gpu_preview::build_viewport_mesh(lists, scene::default_render_materials(lists, 1),
                                            1ull << 40, 1ull << 40, nullptr);
    // Overwritten on every pass, not summed: the item count below multiplies the last mesh's
    // triangles by the iterations.
    triangles = mesh->drawn_triangles;
    benchmark::DoNotOptimize(mesh->chunks.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * triangles));
}

void BM_InstancedStones(benchmark::State& state) {
  const auto& library = *scene::embedded_gemlib::standard_gemlib().gem_library;
  std::vector<jcd::JcdEntry> objects;
  for (int i = 0; i < 500; ++i) {
    jcd::Ref r;
    r.header.facet_frame = shift(0);
    r.header.placement = shift(0);
    // Stone i sits at x = i through its transform alone; both header matrices stay identity.
    r.transform = shift(static_cast<float>(i));
    r.target = 0;
    objects.push_back({r, ':'});
  }
  run(state, objects, &library);
}
BENCHMARK(BM_InstancedStones)->Unit(benchmark::kMillisecond);

void BM_FlatStones(benchmark::State& state) {
  const auto& library = *scene::embedded_gemlib::standard_gemlib().gem_library;
  const auto& stone = std::get<jcd::Facet>(library[0].object.kind);
  std::vector<jcd::JcdEntry> objects;
  for (int i = 0; i < 500; ++i) {
    jcd::Facet f = stone;
    // Moves the points themselves by i, matching the instanced run's transform: stone 3 shifts by
    // 3.
    for (auto& p : f.points) p.x += static_cast<float>(i);
    objects.push_back({f, ':'});
  }
  run(state, objects, nullptr);
}
BENCHMARK(BM_FlatStones)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
