// The run's progress and report writers: console-sink events per second (log line built,
// written to progress.jsonl and the console line to standard output, both /dev/null here), and
// the pretty report text of a run with 10,000 results.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "ov-export/job/progress_sink.hpp"
#include "ov-export/job/run_report.hpp"

namespace {

using namespace ov::exporter;

// Builds result number i from its index alone, so repeated runs get the same data. Multiples of 7,
// including 0, are failures with an error text, and they keep their output path like the
// successes. The seconds cycle through 0 to 1.5 in steps of 0.125: i = 14 fails with 0.125 s.
FileResult sample_result(std::size_t i) {
  FileResult r;
  r.source = "/models/客户订单/ring-" + std::to_string(i) + ".jcd";
  r.source_sha256 = std::string(64, 'e');
  r.format = "STL";
  r.status = i % 7 == 0 ? "失败" : "成功";
  r.outputs = {"/output/KZ-1700000000000-4242/" + std::to_string(i) + "-ring.stl"};
  if (i % 7 == 0) r.error = "来源 JCD 已被外部修改，本次输出未提交";
  r.seconds = 0.125 * static_cast<double>(i % 13);
  return r;
}

void BM_ConsoleSinkEvents(benchmark::State& state) {
  const ProgressLog log(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::uint32_t failures = 0;
  ConsoleSink sink(log, system_progress_clock().now(), failures, out);
  std::size_t i = 0;
  for (auto _ : state) {
    // The increment happens before the case body runs, so results are built from 3, 6, 9 and so
    // on, and the first failed one is number 21.
    switch (i++ % 3) {
      case 0:
        sink.emit(ProgressEvent::Progress{{"STL 写入", "面 123456", i, 1'000'000}});
        break;
      case 1:
        sink.emit(ProgressEvent::Stage{"加载 /models/客户订单/ring.jcd"});
        break;
      default:
        sink.emit(ProgressEvent::Result{sample_result(i)});
    }
  }
  ::close(out);
  // One event is emitted per iteration, so items per second reads as events per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ConsoleSinkEvents);

void BM_PrettyReportOf10000Results(benchmark::State& state) {
  std::vector<FileResult> results;
  // Filled before the timed loop, so only building and printing the report is measured; 1,429 of
  // the 10,000 results are failures.
  for (std::size_t i = 0; i < 10'000; ++i) results.push_back(sample_result(i));
  const ExportSettings settings = default_export_settings("/opt/kz");
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto report = export_report_json(
        {.settings = settings, .expected_tasks = results.size(), .results = results});
    const std::string text = pretty_json(*report);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["report_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PrettyReportOf10000Results)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
