// The exchange source manifest of documents of Type3 surfaces (16 x 16 points) and curves: the
// per-object records and the whole build should grow linearly and be dominated by sampling, and
// writing the manifest's text should run at hundreds of MB/s. A whole build stays within the
// manifest's 1,000,000-control budget, which 3,086 padded 18 x 18 grids fill: larger documents
// are measured through the per-object records.
#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "orvacad-jcd/writer.hpp"
#include "ov-api/staging.hpp"
#include "ov-session/session.hpp"
#include "ov-production/exchange_source/curve_source.hpp"
#include "ov-production/exchange_source/json_text.hpp"
#include "ov-production/exchange_source/manifest.hpp"
#include "ov-production/exchange_source/surface_source.hpp"

namespace {

using namespace ov;

// Identity placement and local frame, material name "Gold".
jcd::JcdObjectHeader header() {
  jcd::JcdObjectHeader h;
  for (std::size_t i = 0; i < 16; i += 5)
    h.facet_frame[i] = h.placement[i] = std::bit_cast<std::uint32_t>(1.0f);
  h.name = {'G', 'o', 'l', 'd'};
  return h;
}

jcd::Surface surface(std::size_t k) {
  jcd::Surface s;
  s.header = header();
  s.rows = s.columns = 16;
  const auto shift = static_cast<float>(k % 97);
  for (std::uint32_t i = 0; i < 16; ++i)
    for (std::uint32_t j = 0; j < 16; ++j) {
      const auto x = static_cast<float>(i);
      const auto y = static_cast<float>(j);
      s.points.push_back({0.37f * x + shift, 0.41f * y, 0.013f * x * y, 0});
    }
  return s;
}

jcd::Curve curve(std::size_t k, std::uint32_t subdivision) {
  jcd::Curve c;
  c.header = header();
  c.subdivision = subdivision;
  for (std::uint32_t i = 0; i < 32; ++i) {
    const auto t = static_cast<float>(i);
    c.points.push_back({0.29f * t, 0.1f * static_cast<float>(k % 89), 0.53f * t, 0});
  }
  return c;
}

session::DocumentEntry document(std::size_t surfaces, std::size_t curves) {
  jcd::JcdDocument doc;
  doc.objects.emplace();
  for (std::size_t k = 0; k < surfaces; ++k) doc.objects->push_back({surface(k), ':'});
  for (std::size_t k = 0; k < curves; ++k) doc.objects->push_back({curve(k, 0), ':'});
  auto staged = api::stage_jcd_document(jcd::write_jcd_document(doc));
  session::DocumentEntry entry(session::DocumentId::from_number(1), std::move(*staged), {});
  entry.refresh_indexes();
  return entry;
}

void BM_Type3SurfaceRecords(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<jcd::JcdObject> objects;
  for (std::size_t k = 0; k < n; ++k) objects.emplace_back(surface(k));
  for (auto _ : state) {
    for (const auto& o : objects)
      benchmark::DoNotOptimize(production::exchange_source::type3_surface_source(o));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_Type3SurfaceRecords)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CubicCurveRecords(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<jcd::JcdObject> objects;
  for (std::size_t k = 0; k < n; ++k) objects.emplace_back(curve(k, 8));
  for (auto _ : state) {
    for (const auto& o : objects) benchmark::DoNotOptimize(production::exchange_source::curve_source(o));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_CubicCurveRecords)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Surfaces and as many polyline curves (no controls charged to the budget).
void BM_ManifestBuild(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const session::DocumentEntry entry = document(n, n);
  for (auto _ : state) {
    auto manifest = production::exchange_source::build(entry, production::RootSelection::All);
    if (!manifest) state.SkipWithError(manifest.error().message().c_str());
    benchmark::DoNotOptimize(manifest);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 2 * n));
}
BENCHMARK(BM_ManifestBuild)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_ManifestText(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto manifest = production::exchange_source::build(document(n, n), production::RootSelection::All);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    production::exchange_source::write_json(text, *manifest);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ManifestText)->Arg(3000)->Unit(benchmark::kMillisecond);

// The floor of any JSON writer of these numbers: the manifest's doubles through the standard
// library's shortest digits alone, one comma each, no tree.
void BM_ShortestDigitsFloor(benchmark::State& state) {
  const auto manifest = production::exchange_source::build(document(3000, 3000), production::RootSelection::All);
  std::vector<double> values;
  std::vector<const nlohmann::json*> pending{&*manifest};
  while (!pending.empty()) {
    const nlohmann::json* v = pending.back();
    pending.pop_back();
    if (v->is_number_float()) values.push_back(v->get<double>());
    if (v->is_structured())
      for (const auto& child : *v) pending.push_back(&child);
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    char buffer[32];
    for (const double x : values) {
      text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, x).ptr);
      text += ',';
    }
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["numbers"] = static_cast<double>(values.size());
}
BENCHMARK(BM_ShortestDigitsFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
