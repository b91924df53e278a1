// The main job on the sample ring: `run_batch_export` of one document to native STL (hash,
// load, geometry session, collect, write, verify, commit), at a small size and at the benchmark
// model (1000 stones, 2,000,000 shank triangles). Counters: source and STL bytes per second.
// Peak memory is measured on the program with GNU time -v, not here.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kz-exporter/batch_run.hpp"
#include "sample-model/sample_model.hpp"

namespace fs = std::filesystem;

namespace {

class QuietSink final : public ov::exporter::ProgressSink {
 public:
  void emit(ov::exporter::ProgressEvent) override {}
};

void BM_NativeStlExport(benchmark::State& state) {
  const fs::path folder =
      fs::temp_directory_path() / ("kz-batch-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const ov::sample::SampleOptions options{
      .stones = static_cast<std::uint64_t>(state.range(0)),
      .shank_triangles = static_cast<std::uint64_t>(state.range(1))};
  const fs::path model = folder / "ring.jcd";
  if (!ov::sample::write_sample_ring(options, model)) state.SkipWithError("sample not written");
  ov::exporter::ExportSettings settings;
  settings.output = folder / "out";
  settings.formats = {true, false, false, false, false, false};
  std::uint64_t stl_bytes = 0;
  for (auto _ : state) {
    const ov::core::CancelFlag cancel;
    auto run = ov::exporter::run_batch_export(
        {model}, settings, cancel,
        [](const ov::exporter::ProgressLog&, auto) { return std::make_unique<QuietSink>(); });
    if (!run) state.SkipWithError(run.error().c_str());
    state.PauseTiming();
    for (const auto& entry : fs::recursive_directory_iterator(settings.output))
      if (entry.path().extension() == ".stl") stl_bytes += fs::file_size(entry.path());
    fs::remove_all(settings.output);
    state.ResumeTiming();
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["source_bytes_per_s"] = benchmark::Counter(
      static_cast<double>(fs::file_size(model)) * iterations, benchmark::Counter::kIsRate);
  state.counters["stl_bytes_per_s"] =
      benchmark::Counter(static_cast<double>(stl_bytes), benchmark::Counter::kIsRate);
  fs::remove_all(folder);
}
BENCHMARK(BM_NativeStlExport)
    ->Args({9, 8192})
    ->Args({1000, 2'000'000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
