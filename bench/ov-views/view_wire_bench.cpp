// Wire collection and visible bounds over many curves: 100,000 open curves of 8 points at
// subdivision 4 (the usual document density), each sampled and split into segments.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "ov-views/wireframe.hpp"

namespace {

// Curve c runs along x from 0 to 7 at y = c % 1000 and z = c / 1000 in integer division, so curve
// 12,345 lies at y = 345, z = 12. The object list is emplaced first because the loop dereferences
// it.
ov::jcd::JcdDocument curves(std::size_t count) {
  ov::jcd::JcdDocument document;
  document.objects.emplace();
  for (std::size_t c = 0; c < count; ++c) {
    ov::jcd::Curve curve;
    for (int k = 0; k < 8; ++k) {
      curve.points.push_back(
          {static_cast<float>(k), static_cast<float>(c % 1000), static_cast<float>(c / 1000), 0});
    }
    curve.subdivision = 4;
    document.objects->push_back({std::move(curve), ov::jcd::kMarkerColon});
  }
  return document;
}

const std::vector<std::uint8_t> kLayers(20, 1);

// The document is built before the timed loop, while freeing each iteration's lines falls inside
// it.
void BM_CollectLines(benchmark::State& state) {
  const auto document = curves(static_cast<std::size_t>(state.range(0)));
  std::size_t segments = 0;
  for (auto _ : state) {
    auto lines = ov::views::wireframe::collect_lines(document, kLayers, nullptr);
    segments = lines->curve_lines.size();
    benchmark::DoNotOptimize(lines->curve_lines.data());
  }
  // Holds the count from the last iteration, not a sum over iterations.
  state.counters["segments"] = static_cast<double>(segments);
  // Items are curves, not segments, so the reported rate is curves per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CollectLines)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_VisibleBounds(benchmark::State& state) {
  const auto document = curves(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto box = ov::views::visible_object_bounds(document, kLayers, nullptr);
    // Keeps the otherwise unused box from being optimised away.
    benchmark::DoNotOptimize(box);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VisibleBounds)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
