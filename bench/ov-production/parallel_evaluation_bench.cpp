// The parallel production evaluation: four rings, each minus 10, 100 or 1000 gem cutters, and a
// nested union of 1000 chained spheres, evaluated like an export at 1 to 32 workers under each
// strategy, with and without admission. Wall time should fall with the workers until the
// Booleans bind; peak_MiB (run one case per process for its own figure) should stay near the
// admitted estimate (admitted_MiB). BM_ReleaseToAdmission measures how soon a waiting admission
// follows the release of the ticket it waits for.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <numbers>
#include <thread>

#include <benchmark/benchmark.h>

#include "ov-production/scheduling/admission.hpp"
#include "ov-production/evaluation/evaluated_exchange.hpp"
#include "production_tree_loads.hpp"

namespace {

using namespace prod_loads;

void run(benchmark::State& state, const ov::scene::SceneRootLists& tree) {
  ov::production::ProductionJob job;
  job.sources = tree;
  job.grid = true;
  job.worker_limit = static_cast<std::uint64_t>(state.range(1));
  job.csg_strategy = static_cast<ov::production::CsgStrategy>(state.range(2));
  job.adaptive = state.range(3) != 0;
  const auto parts = measure_parts(
      state, [&] { return ov::production::evaluate_exchange_tree(job, ov::session::ProgressHandle()); });
  if (!parts) return;
  state.counters["parts"] = static_cast<double>(*parts);
  state.counters["peak_MiB"] = peak_mib();
  if (const auto report = job.scheduler_report())
    state.counters["admitted_MiB"] =
        static_cast<double>((*report)["peak_estimated_bytes"].get<std::uint64_t>()) / 1048576.0;
}

void Cases(benchmark::internal::Benchmark* b, std::initializer_list<std::int64_t> sizes) {
  for (const std::int64_t n : sizes)
    for (const std::int64_t workers : {1, 2, 4, 8, 16, 32})
      for (const std::int64_t strategy : {0, 1, 2})
        for (const std::int64_t adaptive : {0, 1}) b->Args({n, workers, strategy, adaptive});
  b->ArgNames({"n", "workers", "strategy", "adaptive"})
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->UseRealTime();
}

// Four rings side by side under a root union, each minus n cutters seated in its top.
void BM_RingsMinusGemCutters(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  ov::scene::SceneRootLists tree;
  tree.render_tree.push_back(RenderNode::container(RenderNode::kUnion, 4));
  for (int r = 0; r < 4; ++r) {
    const double dx = 30.0 * r;
    Tri shank = ring();
    for (auto& p : shank.points) p.x += static_cast<float>(dx);
    tree.render_tree.push_back(RenderNode::container(RenderNode::kDifference, n + 1));
    add_object(tree, shank);
    const std::uint32_t rows = n >= 100 ? 5 : 1, per_row = n / rows;
    for (std::uint32_t k = 0; k < n; ++k) {
      const double u = 2 * std::numbers::pi * (k % per_row) / per_row;
      const double v = std::numbers::pi / 2 +
                       0.25 * (static_cast<double>(k / per_row) - 2.0) * (rows > 1 ? 1.0 : 0.0);
      add_object(
          tree, octahedron(dx + (kRing + kTube * std::cos(v)) * std::cos(u),
                           (kRing + kTube * std::cos(v)) * std::sin(u), kTube * std::sin(v), 0.12));
    }
  }
  run(state, tree);
}
BENCHMARK(BM_RingsMinusGemCutters)->Apply([](auto* b) { Cases(b, {10, 100, 1000}); });

// A nested union of n chained spheres in 25 separate clusters.
void BM_UnionOfSphereClusters(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  ov::scene::SceneRootLists tree;
  tree.render_tree.push_back(RenderNode::container(RenderNode::kUnion, 1));
  tree.render_tree.push_back(RenderNode::container(RenderNode::kUnion, n));
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t cluster = k % 25, i = k / 25;
    add_object(tree, sphere(100.0 * (cluster % 5) + 1.8 * (i % 8), 100.0 * (cluster / 5),
                            1.8 * (i / 8), 1.0));
  }
  run(state, tree);
}
BENCHMARK(BM_UnionOfSphereClusters)->Apply([](auto* b) { Cases(b, {1000}); });

// A waiting admission woken by the release of the only ticket that fits.
void BM_ReleaseToAdmission(benchmark::State& state) {
  ov::production::SchedulerReport figures;
  figures.logical_worker_limit = 1;
  figures.admission_budget_bytes = 1u << 30;
  auto controller = std::make_shared<ov::production::AdmissionController>(figures, nullptr);
  double worst_ms = 0;
  for (auto _ : state) {
    auto lock = controller->lock();
    auto held = controller->try_admit(lock, 1u << 30, 1);
    lock.unlock();
    std::atomic<bool> waiting{false};
    std::chrono::steady_clock::time_point admitted_at;
    std::thread waiter([&] {
      auto l = controller->lock();
      waiting = true;
      for (;;) {
        if (auto ticket = controller->try_admit(l, 1u << 30, 1)) {
          admitted_at = std::chrono::steady_clock::now();
          l.unlock();
          return;
        }
        controller->wait(l);
      }
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto released_at = std::chrono::steady_clock::now();
    held->release();
    waiter.join();
    const double ms = std::chrono::duration<double, std::milli>(admitted_at - released_at).count();
    state.SetIterationTime(ms / 1000.0);
    worst_ms = std::max(worst_ms, ms);
  }
  state.counters["worst_ms"] = worst_ms;
}
BENCHMARK(BM_ReleaseToAdmission)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
