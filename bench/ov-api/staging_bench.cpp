// Staging a document of 100k small objects and writing it back, against the JCD reader and
// writer on the same bytes.
#include <benchmark/benchmark.h>

#include "orvacad-jcd/reader.hpp"
#include "orvacad-jcd/writer.hpp"
#include "ov-api/staging.hpp"

namespace {

// Encoded once and shared by all four benchmarks, so their byte rates refer to the same input and
// can be compared directly.
const ov::jcd::Bytes& small_objects() {
  static const ov::jcd::Bytes bytes = [] {
    ov::jcd::JcdDocument document;
    document.objects.emplace();
    for (std::uint32_t i = 0; i < 100'000; ++i) {
      ov::jcd::Curve curve;
      curve.header.state = i % 4;
      for (std::uint32_t p = 0; p < 4; ++p) {
        // Each curve has x running from 0 to 3 on its own line y = i, so no two curves have the
        // same points.
        curve.points.push_back({static_cast<float>(p), static_cast<float>(i), 0, 0});
      }
      document.objects->push_back({std::move(curve), ':'});
    }
    return ov::jcd::write_jcd_document(document);
  }();
  return bytes;
}

void BM_JcdRead(benchmark::State& state) {
  const auto& bytes = small_objects();
  for (auto _ : state) benchmark::DoNotOptimize(ov::jcd::read_jcd_document(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_JcdWrite(benchmark::State& state) {
  const auto& bytes = small_objects();
  // value() throws if decoding fails, which stops the run before anything is timed.
  const ov::jcd::JcdDocument document = ov::jcd::read_jcd_document(bytes).value();
  for (auto _ : state) benchmark::DoNotOptimize(ov::jcd::write_jcd_document(document));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Starts from the encoded bytes, as BM_JcdRead does, rather than from a decoded document.
void BM_StageDocument(benchmark::State& state) {
  const auto& bytes = small_objects();
  for (auto _ : state) benchmark::DoNotOptimize(ov::api::stage_jcd_document(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_DocumentToJcd(benchmark::State& state) {
  const auto& bytes = small_objects();
  // Staging is done once outside the loop, leaving only the conversion back to be timed.
  const ov::api::Document document = ov::api::stage_jcd_document(bytes).value();
  for (auto _ : state) benchmark::DoNotOptimize(ov::api::document_to_jcd(document));
  // The rate is based on the size of the original input, not on the size of what the conversion
  // returns.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_JcdRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JcdWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentToJcd)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
