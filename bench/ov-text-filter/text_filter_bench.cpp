// The text filter over whole documents: a plate of 10,000 lettering Blocks (the two letters of
// the sample ring, shifted in rows) and the sample ring, small and at the batch benchmark's size
// (1000 library stones on a 2,000,000-triangle shank). Counter "per_object": the time of one
// classification divided by the document's root objects. The catalogue is parsed once, before the
// first iteration; BM_CatalogueParse measures that parse alone.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "orvacad-jcd/writer.hpp"
#include "ov-session/session.hpp"
#include "ov-text-filter/text_filter.hpp"
#include "sample-model/sample_model.hpp"

namespace fs = std::filesystem;
using namespace ov;

namespace {

struct OpenDocument {
  fs::path file;
  session::Session session;
  std::size_t roots = 0;

  explicit OpenDocument(const jcd::JcdDocument& doc)
      : file(fs::temp_directory_path() / ("ov-text-bench-" + std::to_string(::getpid()) + ".jcd")),
        roots(doc.objects ? doc.objects->size() : 0) {
    const auto bytes = jcd::write_jcd_document(doc);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!session.open_document(file)) roots = 0;
  }
  ~OpenDocument() { fs::remove(file); }
};

// `count` lettering Blocks taken from the sample ring's two letters, shifted along X in rows.
jcd::JcdDocument lettering_plate(std::size_t count) {
  const jcd::JcdDocument ring = sample::build_sample_ring({.stones = 0, .shank_triangles = 96});
  std::vector<jcd::Block> letters;
  for (const auto& e : *ring.objects)
    if (const auto* b = std::get_if<jcd::Block>(&e.object.kind);
        b != nullptr && !b->segments.empty() && b->segments[0].segment_word == 0)
      letters.push_back(*b);
  jcd::JcdDocument plate;
  plate.objects.emplace();
  for (std::size_t i = 0; i < count && !letters.empty(); ++i) {
    jcd::Block b = letters[i % letters.size()];
    const float dx = static_cast<float>(i % 100) * 2.0f;
    const float dz = static_cast<float>(i / 100) * 2.0f;
    for (auto& p : b.block_points) {
      p.x += dx;
      p.z += dz;
    }
    plate.objects->push_back({std::move(b), jcd::kMarkerColon});
  }
  return plate;
}

void run_classification(benchmark::State& state, OpenDocument& open) {
  if (open.roots == 0) {
    state.SkipWithError("document not opened");
    return;
  }
  (void)text_filter::glyph_catalogue();
  std::size_t removed = 0;
  for (auto _ : state) {
    auto report = text_filter::classify_model_text(open.session, std::nullopt, "bench");
    if (!report) {
      state.SkipWithError(report.error().c_str());
      return;
    }
    removed = report->removed_paths.size();
  }
  state.counters["objects"] = static_cast<double>(open.roots);
  state.counters["removed"] = static_cast<double>(removed);
  state.counters["per_object"] = benchmark::Counter(
      static_cast<double>(open.roots),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ClassifyLetteringPlate(benchmark::State& state) {
  OpenDocument open(lettering_plate(static_cast<std::size_t>(state.range(0))));
  run_classification(state, open);
}
BENCHMARK(BM_ClassifyLetteringPlate)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClassifySampleRing(benchmark::State& state) {
  OpenDocument open(
      sample::build_sample_ring({.stones = static_cast<std::uint64_t>(state.range(0)),
                                 .shank_triangles = static_cast<std::uint64_t>(state.range(1))}));
  run_classification(state, open);
}
BENCHMARK(BM_ClassifySampleRing)
    ->Args({9, 8192})
    ->Args({1000, 2'000'000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CatalogueParse(benchmark::State& state) {
  for (auto _ : state) {
    auto catalogue =
        text_filter::parse_glyph_catalogue(text_filter::glyph_catalogue_json());
    benchmark::DoNotOptimize(catalogue);
  }
}
BENCHMARK(BM_CatalogueParse)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
