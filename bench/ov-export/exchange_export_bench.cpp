// The GoZ and 3DM exports of the sample ring through the built program (bin/kz-exporter with its
// helpers, as a user runs it): GoZ merged against split and 3DM mesh against source, at a small
// size and at the benchmark model (1000 stones, 2,000,000 shank triangles). The program's own
// progress log gives the time of each stage: the mesh package ("曲面采样" or "准备 3DM 成品"
// up to the writer stage), the writer run ("写入 GoZ"; "写入 3DM" split into the writers' own
// "total_seconds" and the export script around them) and the commit (from the end of the writer
// stage to the format's result). Peak RSS is the largest of the
// program and its helpers (wait4's usage of the program's process tree).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ov-export/job/json.hpp"
#include "sample-model/sample_model.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

fs::path program_path() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return self.parent_path().parent_path() / "bin" / "kz-exporter";
}

// The exit code, and the peak RSS of the program and its helpers in `peak_kib`.
int run_program(const std::vector<std::string>& args, const fs::path& folder, long* peak_kib) {
  std::vector<std::string> all{program_path().string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    *peak_kib = std::max(*peak_kib, usage.ru_maxrss);
  }
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The stage seconds of one run from its progress log: "package" from the first event of the
// package stage to the first of the writer stage, "writer" across the writer stage, "commit"
// from its last event to the format's result.
std::map<std::string, double> stage_seconds(const fs::path& progress_log,
                                            const std::string& package, const std::string& writer) {
  std::ifstream in(progress_log);
  std::string line;
  double package_start = -1, writer_start = -1, writer_end = -1, result = -1;
  while (std::getline(in, line)) {
    auto event = ov::exporter::parse_json(line);
    if (!event) continue;
    const double at = (*event)["elapsed_seconds"].get<double>();
    const auto& details = (*event)["details"];
    if (details["event"] == "result" && writer_end >= 0 && result < 0) result = at;
    if (details["event"] != "progress") continue;
    const auto& phase = details["progress"]["phase"];
    if (phase == package && package_start < 0) package_start = at;
    if (phase == writer) {
      if (writer_start < 0) writer_start = at;
      writer_end = at;
    }
  }
  if (package_start < 0 || writer_start < 0 || result < 0) return {};
  return {{"package", writer_start - package_start},
          {"writer", writer_end - writer_start},
          {"commit", result - writer_end}};
}

// The seconds the 3DM writers report themselves (their summaries' "total_seconds").
double writer_seconds(const fs::path& summary) {
  auto value = ov::exporter::read_json_file(summary);
  double seconds = 0;
  if (value && (*value)["writers"].is_array())
    for (const auto& w : (*value)["writers"]) seconds += w.value("total_seconds", 0.0);
  return seconds;
}

enum Variant : std::int64_t { GozMerged, GozSplit, ThreeDmMesh, ThreeDmSource };

void BM_ExchangeExport(benchmark::State& state) {
  if (!fs::exists(program_path())) {
    state.SkipWithError("bin/kz-exporter is not built");
    return;
  }
  const fs::path folder =
      fs::temp_directory_path() / ("kz-exchange-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const ov::sample::SampleOptions options{
      .stones = static_cast<std::uint64_t>(state.range(0)),
      .shank_triangles = static_cast<std::uint64_t>(state.range(1))};
  if (!ov::sample::write_sample_ring(options, folder / "ring.jcd"))
    state.SkipWithError("sample not written");
  const auto variant = static_cast<Variant>(state.range(2));
  std::vector<std::string> args{"--batch", "--out", "out", "--formats"};
  const bool goz = variant == GozMerged || variant == GozSplit;
  args.push_back(goz ? "goz" : "3dm");
  if (variant == GozSplit) args.push_back("--goz-split");
  if (!goz) {
    args.push_back("--3dm-geometry");
    args.push_back(variant == ThreeDmSource ? "source" : "mesh");
  }
  args.push_back("ring.jcd");
  const std::string package_label = goz ? "曲面采样" : "准备 3DM 成品";
  const std::string writer_label = goz ? "写入 GoZ" : "写入 3DM";
  std::map<std::string, double> totals;
  long peak_kib = 0;
  for (auto _ : state) {
    if (run_program(args, folder, &peak_kib) != 0) state.SkipWithError("the export failed");
    state.PauseTiming();
    for (const auto& run : fs::directory_iterator(folder / "out")) {
      for (const auto& [name, seconds] :
           stage_seconds(run.path() / "progress.jsonl", package_label, writer_label))
        totals[name] += seconds;
      if (!goz) totals["writers"] += writer_seconds(run.path() / "0001-ring.3dm.json");
    }
    fs::remove_all(folder / "out");
    state.ResumeTiming();
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["package_s"] = totals["package"] / iterations;
  state.counters["commit_s"] = totals["commit"] / iterations;
  if (goz) {
    state.counters["gozwright_s"] = totals["writer"] / iterations;
  } else {
    // The writer stage is the export script around meshwright.
    state.counters["script_s"] = (totals["writer"] - totals["writers"]) / iterations;
    state.counters["writers_s"] = totals["writers"] / iterations;
  }
  state.counters["peak_rss_mib"] = static_cast<double>(peak_kib) / 1024.0;
  fs::remove_all(folder);
}
BENCHMARK(BM_ExchangeExport)
    ->ArgNames({"stones", "triangles", "variant"})
    ->ArgsProduct({{9}, {8192}, {GozMerged, GozSplit, ThreeDmMesh, ThreeDmSource}})
    ->ArgsProduct({{1000}, {2'000'000}, {GozMerged, GozSplit, ThreeDmMesh, ThreeDmSource}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
