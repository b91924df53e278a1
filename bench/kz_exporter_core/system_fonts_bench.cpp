// The system font catalogue over the machine's fonts: fontconfig's listing alone, and the whole
// build (listing, headers, table directories and name tables of every face). The window builds
// it once, off its first frame.

#include <benchmark/benchmark.h>

#include "kz-exporter/ui/annotations/text_tool/system_fonts.hpp"

namespace {

namespace fonts = ov::exporter::system_fonts;

void BM_FontconfigListing(benchmark::State& state) {
  for (auto _ : state) {
    auto files = fonts::fontconfig_font_files();
    state.counters["files"] = static_cast<double>(files.size());
    benchmark::DoNotOptimize(files);
  }
}
BENCHMARK(BM_FontconfigListing)->Unit(benchmark::kMillisecond);

void BM_CatalogueBuild(benchmark::State& state) {
  for (auto _ : state) {
    auto catalogue = fonts::build_catalogue(fonts::fontconfig_font_files());
    state.counters["faces"] = static_cast<double>(catalogue.size());
    benchmark::DoNotOptimize(catalogue);
  }
}
BENCHMARK(BM_CatalogueBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
