// Block construction at the generated-control budget, and its end caps.
#include <benchmark/benchmark.h>

#include <cmath>

#include "ov-modeling/block.hpp"
#include "ov-modeling/block_caps.hpp"

namespace {

using namespace ov::modeling;

BlockContour circle(std::size_t n, float radius) {
  BlockContour c;
  c.subdivision = 1;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
    c.controls.push_back(
        {static_cast<float>(radius * std::cos(a)), static_cast<float>(radius * std::sin(a)), 0});
  }
  return c;
}

// 1,000,000 controls with a wall and flat ends: 4,000,000 generated controls.
void BM_BlockAtTheControlBudget(benchmark::State& state) {
  const std::vector<BlockContour> contours = {circle(1'000'000, 100)};
  for (auto _ : state) {
    auto block = build_block({{0, 1, 2}, 0, 0, 5, 0.5f}, contours);
    benchmark::DoNotOptimize(block->surfaces.data());
  }
}
BENCHMARK(BM_BlockAtTheControlBudget)->Unit(benchmark::kMillisecond);

// Caps of a ring-shank Block: outer and inner outline, 4,000 controls each, subdivision 4.
void BM_RingCaps(benchmark::State& state) {
  BlockContour inner = circle(4000, 8);
  std::reverse(inner.controls.begin(), inner.controls.end());
  inner.subdivision = 4;
  BlockContour outer = circle(4000, 10);
  outer.subdivision = 4;
  const std::vector<BlockContour> contours = {outer, inner};
  const auto block = build_block({{0, 1, 2}, 1, 1, 2, 0.3f}, contours);
  // Outlines come per contour as near, far: regroup so both near outlines form one end.
  std::vector<BlockBoundary> outlines = block->boundaries;
  for (auto _ : state) {
    auto caps = build_block_caps(outlines, -1);
    benchmark::DoNotOptimize(caps->near.data());
  }
}
BENCHMARK(BM_RingCaps)->Unit(benchmark::kMillisecond);

// A Block at the budget with its caps: 500,000 controls with chamfered ends (8 generated per
// control: 4,000,000), both end outlines together at the 1,000,000-sample cap budget, and one
// outer contour with 199 holes, so that nesting a cap takes 200 x 500,000 = 1e8 point tests.
void BM_BlockWithCapsAtTheBudget(benchmark::State& state) {
  const auto holes = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kControls = 500'000;
  constexpr std::size_t kPerHole = 1'000;
  std::vector<BlockContour> contours = {circle(kControls - holes * kPerHole, 1000)};
  for (std::size_t h = 0; h < holes; ++h) {
    BlockContour hole = circle(kPerHole, 10);
    std::reverse(hole.controls.begin(), hole.controls.end());
    const auto x = static_cast<float>(static_cast<double>(h % 15) * 40 - 280);
    const auto y = static_cast<float>(static_cast<double>(h / 15) * 40 - 280);
    for (auto& p : hole.controls) p = {p.x + x, p.y + y, p.z};
    contours.push_back(std::move(hole));
  }
  constexpr auto kChamfer = static_cast<std::uint32_t>(BlockEndStyle::Chamfer);
  std::size_t triangles = 0;
  for (auto _ : state) {
    auto block = build_block({{0, 1, 2}, kChamfer, kChamfer, 5, 0.5f}, contours);
    if (!block) {
      state.SkipWithError(block.error().to_text().c_str());
      return;
    }
    auto caps = build_block_caps(block->boundaries, -1);
    if (!caps) {
      state.SkipWithError(caps.error().to_text().c_str());
      return;
    }
    triangles = caps->near.size() + caps->far.size();
    benchmark::DoNotOptimize(caps->near.data());
  }
  state.counters["cap_triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_BlockWithCapsAtTheBudget)->Arg(0)->Arg(199)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
