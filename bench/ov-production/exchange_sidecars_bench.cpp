// The precise mesh files of an exchange package: 1000 stone-sized parts (49 vertices, 94
// triangles) written into a new package folder, then the bundle's commit, which flushes the
// folder. Each file is read back for its digest and flushed to the device. Against it, the same
// files each committed as a lone output is: each with its own folder flush.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "ov-production/files/committed_file.hpp"
#include "ov-production/files/precise_mesh_file.hpp"

namespace {

constexpr int kParts = 1000;

struct Scratch {
  std::filesystem::path path;
  Scratch() {
    std::string tmpl = (std::filesystem::current_path() / "ov-sidecars-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

ov::production::ExchangePart stone() {
  ov::production::ExchangePart part;
  for (int i = 0; i < 49; ++i)
    part.mesh.positions.push_back({0.01 * i, 0.02 * (i % 7), 0.5 + 0.001 * i});
  for (std::uint32_t i = 0; i < 94; ++i)
    part.mesh.triangles.push_back({i % 47, i % 47 + 1, i % 47 + 2});
  return part;
}

void flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

void BM_PackageSidecars(benchmark::State& state, bool lone_outputs) {
  const auto part = stone();
  const ov::production::ProductionJob job;
  const std::string bundle = "{}";
  std::optional<Scratch> scratch;
  for (auto _ : state) {
    state.PauseTiming();
    scratch.emplace();
    const auto folder = scratch->path / "exchange";
    std::filesystem::create_directory(folder);
    // A run commits once: each round is a run of its own.
    const ov::session::ProgressHandle progress;
    state.ResumeTiming();
    for (int i = 0; i < kParts; ++i) {
      nlohmann::json record = {{"id", "KZ-" + std::to_string(i)}};
      if (lone_outputs) {
        if (!ov::production::write_precise_mesh_sidecar(job, part, record, progress, folder)) {
          state.SkipWithError("sidecar");
          break;
        }
        flush_folder(folder);
      } else if (auto written = ov::production::write_precise_mesh_sidecar(job, part, record,
                                                                            progress, folder);
                 !written) {
        state.SkipWithError(written.error().message().c_str());
        break;
      }
    }
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(bundle.data()), bundle.size());
    if (!ov::production::write_committed_file(folder / "bundle.json", bytes, progress)) {
      state.SkipWithError("bundle");
      break;
    }
    state.PauseTiming();
    scratch.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kParts);
}

BENCHMARK_CAPTURE(BM_PackageSidecars, package_folder, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_PackageSidecars, lone_outputs, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
