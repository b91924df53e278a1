// JCD read and write throughput: one Facet of about 200 MB, and 100,000 small Curves.
#include <benchmark/benchmark.h>

#include "orvacad-jcd/reader.hpp"
#include "orvacad-jcd/writer.hpp"

using namespace ov::jcd;

namespace {

// Points and polygon data each take 16 bytes per entry: a point is three floats and a 32-bit
// integer, a triangle one size and three indices. That gives 6,250,000 * 16 = 100 MB for each
// half.
JcdDocument single_facet() {
  Facet f;
  constexpr std::size_t kPoints = 6'250'000;     // 100 MB of points
  constexpr std::size_t kTriangles = 6'250'000;  // 100 MB of sizes and indices
  f.points.resize(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i) {
    f.points[i] = {static_cast<float>(i), 1.0f, -2.0f, 0u};
  }
  f.polygon_sizes.assign(kTriangles, 3);
  f.polygon_indices.resize(3 * kTriangles);
  // There are 18,750,000 indices over 6,250,000 points, so the modulo keeps every index in range
  // and uses each point three times. Triangle 2,083,333 straddles the wrap with corners 6,249,999,
  // 0 and 1.
  for (std::size_t i = 0; i < f.polygon_indices.size(); ++i) {
    f.polygon_indices[i] = static_cast<std::uint32_t>(i % kPoints);
  }
  JcdDocument d;
  d.objects.emplace().push_back({std::move(f), ':'});
  return d;
}

JcdDocument many_curves() {
  JcdDocument d;
  auto& objects = d.objects.emplace();
  objects.reserve(100'000);
  for (std::uint32_t i = 0; i < 100'000; ++i) {
    Curve c;
    c.header.state = i % 4;
    // The second byte keeps only the low eight bits of i, so names repeat every 256 curves: curve
    // 256 is named like curve 0.
    c.header.name = {'c', static_cast<std::uint8_t>(i)};
    c.points.assign(8, JcdPoint{1.0f, 2.0f, 3.0f, 0u});
    c.subdivision = 8;
    objects.push_back({std::move(c), ':'});
  }
  return d;
}

// Built and encoded on the first call, then shared by the read and write benchmarks. The call is
// evaluated as an argument, before the timed loop starts.
const Bytes& facet_bytes() {
  static const Bytes bytes = write_jcd_document(single_facet());
  return bytes;
}

const Bytes& curve_bytes() {
  static const Bytes bytes = write_jcd_document(many_curves());
  return bytes;
}

void read_bench(benchmark::State& state, const Bytes& bytes) {
  for (auto _ : state) {
    auto doc = read_jcd_document(bytes);
    if (!doc) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void write_bench(benchmark::State& state, const Bytes& bytes) {
  // Decoded once ahead of the loop, so only encoding is timed. The rate below counts the size of
  // the input bytes.
  const JcdDocument doc = *read_jcd_document(bytes);
  for (auto _ : state) benchmark::DoNotOptimize(write_jcd_document(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ReadSingleFacet200MB(benchmark::State& state) { read_bench(state, facet_bytes()); }
void BM_WriteSingleFacet200MB(benchmark::State& state) { write_bench(state, facet_bytes()); }
void BM_Read100kCurves(benchmark::State& state) { read_bench(state, curve_bytes()); }
void BM_Write100kCurves(benchmark::State& state) { write_bench(state, curve_bytes()); }

BENCHMARK(BM_ReadSingleFacet200MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSingleFacet200MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read100kCurves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write100kCurves)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
