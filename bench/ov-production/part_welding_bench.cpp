// Welding the parts of a union into one mesh: 118 grid patches sharing their boundary rows,
// 4M and 48M input vertices (the welding capacity) and at most 8M triangles. The index of
// positions is one open-addressing table sized once for all vertices; throughput is input
// vertices per second, peak_MiB the process's peak resident memory.
#include <sys/resource.h>

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "ov-production/evaluation/part_welding.hpp"

namespace {

constexpr std::uint32_t kParts = 118;
constexpr std::uint32_t kRows = 100;  // rows of quads per patch; row kRows is the next's row 0

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Patches of (kRows + 1) x width points; every patch uses its first quads up to the triangle
// budget, the rest of its points are welded but unused.
std::vector<ov::production::ExchangePart> patches(std::uint64_t vertices) {
  const auto width = static_cast<std::uint32_t>(vertices / (kParts * (kRows + 1)));
  const std::uint64_t quads =
      std::min<std::uint64_t>(8'000'000 / 2 / kParts, std::uint64_t{kRows} * (width - 1));
  std::vector<ov::production::ExchangePart> parts(kParts);
  for (std::uint32_t p = 0; p < kParts; ++p) {
    auto& mesh = parts[p].mesh;
    mesh.positions.reserve(std::size_t{kRows + 1} * width);
    for (std::uint32_t r = 0; r <= kRows; ++r)
      for (std::uint32_t c = 0; c < width; ++c)
        mesh.positions.push_back({c * 0.01, (p * kRows + r) * 0.01, 0.25});
    for (std::uint64_t q = 0; q < quads; ++q) {
      const auto r = static_cast<std::uint32_t>(q / (width - 1));
      const auto c = static_cast<std::uint32_t>(q % (width - 1));
      const std::uint32_t a = r * width + c, b = a + 1, d = a + width, e = d + 1;
      mesh.triangles.push_back({a, b, e});
      mesh.triangles.push_back({a, e, d});
    }
  }
  return parts;
}

void BM_WeldExchangeParts(benchmark::State& state) {
  const auto parts = patches(static_cast<std::uint64_t>(state.range(0)));
  std::uint64_t input = 0;
  for (const auto& part : parts) input += part.mesh.positions.size();
  std::size_t welded = 0;
  for (auto _ : state) {
    auto mesh = ov::production::weld_exchange_parts(parts);
    if (!mesh) state.SkipWithError(mesh.error().message().c_str());
    welded = mesh ? mesh->positions.size() : 0;
    benchmark::DoNotOptimize(welded);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * input));
  state.counters["input_vertices"] = static_cast<double>(input);
  state.counters["welded_vertices"] = static_cast<double>(welded);
  state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_WeldExchangeParts)
    ->Arg(4'000'000)
    ->Arg(48'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
