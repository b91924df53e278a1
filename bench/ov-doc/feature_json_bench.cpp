// Reading feature records whose B-rep "data" arrays fill 10 to 100 MB of manifest text: time,
// and peak resident memory against the text size (the project reader charges five times the
// file size before reading, so the ratio must stay well below 5).
#include <sys/resource.h>

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "ov-doc/feature/recipe.hpp"

namespace {

using ov::doc::feature::FeatureParameters;
using ov::doc::feature::FeatureRecord;

// One feature record whose "data" text is about `megabytes` MB, bytes cycling through 0..255,
// written straight into a string of its final size so that only the text counts before reading.
std::string manifest_record(std::size_t megabytes) {
  const std::size_t target = megabytes * 1000000;
  std::string text;
  text.reserve(target + 256);
  text += R"({"output":"00000000000000000000000000000001-0000000000000001","recipe":{"sources":[],)"
          R"("parameters":{"kind":"b_rep","data":[)";
  for (std::size_t i = 0; text.size() < target; ++i) {
    if (i > 0) text.push_back(',');
    text += std::to_string(static_cast<std::uint8_t>(i * 131 + 7));
  }
  text += R"(],"storage_error_mm":0.001}}})";
  return text;
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_ReadBrepRecord(benchmark::State& state) {
  const std::string text = manifest_record(static_cast<std::size_t>(state.range(0)));
  const double before = peak_rss_mb();
  std::size_t bytes = 0;
  for (auto _ : state) {
    ov::doc::json::Reader reader(text);
    auto record = FeatureRecord::from_json(reader);
    if (!record) state.SkipWithError(record.error().to_string().c_str());
    bytes = std::get<FeatureParameters::BRep>(record->recipe.parameters.value).data.size();
    benchmark::DoNotOptimize(record);
  }
  const double text_mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["text_MB"] = text_mb;
  state.counters["data_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  // Growth of the peak while reading, as a multiple of the text (the text itself excluded).
  state.counters["peak_growth_per_text"] = (peak_rss_mb() - before) / text_mb;
}
BENCHMARK(BM_ReadBrepRecord)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WriteBrepRecord(benchmark::State& state) {
  const std::string text = manifest_record(static_cast<std::size_t>(state.range(0)));
  ov::doc::json::Reader reader(text);
  const auto record = FeatureRecord::from_json(reader);
  for (auto _ : state) {
    std::string out;
    record->to_json(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteBrepRecord)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

namespace {
void BM_SkipText(benchmark::State& state) {
  const std::string text = manifest_record(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ov::doc::json::Reader reader(text);
    auto r = reader.skip_value();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkipText)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);
}  // namespace
BENCHMARK_MAIN();
