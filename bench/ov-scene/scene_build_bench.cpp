// Scene building: a ring with placed stones through the built-in library and Blocks, and one
// reference expanding a large library Group.
#include <benchmark/benchmark.h>

#include <bit>

#include "ov-scene/embedded_gemlib.hpp"
#include "ov-scene/scene_root_lists.hpp"

namespace {

using namespace ov;

// The matrix holds raw 32-bit words, so 1.0f is stored by its bit pattern. Steps of 5 hit the
// diagonal, 0, 5, 10 and 15; the other words stay zero, which is also 0.0f.
jcd::Matrix identity_words() {
  jcd::Matrix w{};
  for (std::size_t i = 0; i < 16; i += 5) w[i] = std::bit_cast<std::uint32_t>(1.0f);
  return w;
}

jcd::JcdObjectHeader plain_header() {
  jcd::JcdObjectHeader h;
  h.facet_frame = identity_words();
  h.placement = identity_words();
  return h;
}

// A Block whose 64 points follow a flat arch from x = offset to just under offset + 10, with its
// top of 2.5 at the middle point, i = 32. The offset sets one Block apart from the next.
jcd::Block shank_block(float offset) {
  jcd::Block b;
  b.header = plain_header();
  b.aux_matrix = identity_words();
  for (int i = 0; i < 64; ++i) {
    const float t = static_cast<float>(i) / 64.0f;
    b.block_points.push_back({offset + 10 * t, 10 * t * (1 - t), 0});
  }
  // The 64 equals the number of points pushed above; keep both in step.
  b.segments = {{64, 4}};
  b.segment_count = 1;
  // The parameters are integer words, so the two fractional ones are passed as the bits of their
  // float values.
  b.block_params = {
      0, 1, 2, 1, 1, std::bit_cast<std::uint32_t>(2.0f), std::bit_cast<std::uint32_t>(0.3f)};
  return b;
}

void BM_RingWithStonesAndBlocks(benchmark::State& state) {
  const auto& library = *scene::embedded_gemlib::standard_gemlib().gem_library;
  std::vector<jcd::JcdEntry> objects;
  for (int i = 0; i < 50; ++i) objects.push_back({shank_block(static_cast<float>(i)), ':'});
  for (int i = 0; i < 500; ++i) {
    jcd::Ref r;
    r.header = plain_header();
    r.transform = identity_words();
    // Targets cycle through 0 to 9, so each of the ten is referenced 50 times.
    r.target = static_cast<std::uint32_t>(i % 10);
    objects.push_back({r, ':'});
  }
  // All inputs are ready before the loop; only the building of the lists, and their release, is
  // timed.
  for (auto _ : state) {
    auto lists =
        scene::build_scene_root_lists(objects, 0, &library, scene::LayerOptions::all_enabled());
    benchmark::DoNotOptimize(lists.objects.data());
  }
}
BENCHMARK(BM_RingWithStonesAndBlocks)->Unit(benchmark::kMillisecond);

void BM_ExpansionOfALargeGroup(benchmark::State& state) {
  const auto members = static_cast<std::size_t>(state.range(0));
  const auto& stone = (*scene::embedded_gemlib::standard_gemlib().gem_library)[0].object;
  jcd::Group g;
  g.header = plain_header();
  g.aux_matrix = identity_words();
  g.group_kind = 2;
  // Fills the Group with copies of one library stone, so the cost grows with the member count and
  // not with a mix of shapes.
  g.members.assign(members, stone);
  jcd::JcdDocument document;
  document.objects.emplace();
  document.objects->push_back({g, ':'});
  scene::GemLibrary library;
  scene::LibrarySlot slot;
  slot.kind = 32;
  slot.object = g;
  library.push_back(slot);
  jcd::Ref r;
  r.header = plain_header();
  r.transform = identity_words();
  // The scene is this single reference, so nearly all the work comes from expanding the Group
  // behind it.
  std::vector<jcd::JcdEntry> objects = {{r, ':'}};
  for (auto _ : state) {
    auto lists =
        scene::build_scene_root_lists(objects, 0, &library, scene::LayerOptions::all_enabled());
    benchmark::DoNotOptimize(lists.objects.data());
  }
  // Items are Group members, which makes the rates for 10,000 and 99,999 members directly
  // comparable.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * members));
}
BENCHMARK(BM_ExpansionOfALargeGroup)->Arg(10'000)->Arg(99'999)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
