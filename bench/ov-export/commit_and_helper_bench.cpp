// The two costs a run pays per output and per helper call, against their floors:
// - committing a 1 GiB work file (`copy_file_atomically`: copy to a temporary sibling, flush,
//   source check, rename) against `cp` followed by `sync` of the copy;
// - a helper child's start-to-exit time (`/bin/true`) and how long a cancel takes to end a
//   child that would otherwise run for a minute.
// The work file lives in the system's temporary folder and is removed when the program ends.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ov-export/job/file_commit.hpp"
#include "ov-export/job/helper_process.hpp"
#include "ov-core/cancel.hpp"
#include "ov-core/hash.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWorkFileBytes = std::size_t{1} << 30;

struct Fixture {
  fs::path folder;
  fs::path work_file;
  fs::path source;
  std::string source_sha256;

  Fixture() {
    folder = fs::temp_directory_path() / ("kz-commit-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    work_file = folder / "work.stl";
    source = folder / "source.jcd";
    write_pattern(work_file, kWorkFileBytes);
    write_pattern(source, 4096);
    source_sha256 = ov::core::hash::sha256_file(source).value();
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  static void write_pattern(const fs::path& path, std::size_t bytes) {
    std::vector<std::uint8_t> block(std::size_t{1} << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 131u);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (std::size_t done = 0; done < bytes;) {
      const std::size_t n = std::min(block.size(), bytes - done);
      const ssize_t written = ::write(fd, block.data(), n);
      if (written <= 0) std::abort();
      done += static_cast<std::size_t>(written);
    }
    ::fsync(fd);
    ::close(fd);
  }
};

Fixture& fixture() {
  static Fixture shared;
  return shared;
}

void BM_CopyFileAtomically1GiB(benchmark::State& state) {
  Fixture& f = fixture();
  const ov::core::CancelFlag cancel;
  for (auto _ : state) {
    const fs::path target = f.folder / "0001-ring.stl";
    const auto failure =
        ov::exporter::copy_file_atomically(f.work_file, target, f.source, f.source_sha256, cancel);
    if (failure) state.SkipWithError(failure->c_str());
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWorkFileBytes));
}

void BM_CpAndSync1GiB(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path target = f.folder / "copy.stl";
  const std::string command = "cp '" + f.work_file.string() + "' '" + target.string() +
                              "' && sync '" + target.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp or sync failed");
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWorkFileBytes));
}

void BM_HelperStartToExit(benchmark::State& state) {
  const ov::core::CancelFlag cancel;
  const ov::exporter::HelperCommand command{"/bin/true", {}, {}};
  // A short poll so the figure is the child's life, not the poll interval.
  const ov::exporter::HelperTiming timing{std::chrono::milliseconds(1), std::chrono::seconds(60)};
  for (auto _ : state) {
    if (const auto failure = ov::exporter::run_helper_process(command, cancel, timing)) {
      state.SkipWithError(failure->c_str());
    }
  }
}

// Time from the cancel to the return of the run; the child would sleep a minute.
void BM_HelperCancelLatency(benchmark::State& state) {
  const ov::exporter::HelperCommand command{"/bin/sleep", {"60"}, {}};
  for (auto _ : state) {
    const ov::core::CancelFlag cancel;
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cancelled_at = std::chrono::steady_clock::now();
      cancel.cancel();
    });
    const auto failure = ov::exporter::run_helper_process(command, cancel);
    const auto returned_at = std::chrono::steady_clock::now();
    canceller.join();
    if (!failure) state.SkipWithError("the cancelled child reported success");
    state.SetIterationTime(std::chrono::duration<double>(returned_at - cancelled_at).count());
  }
}

}  // namespace

BENCHMARK(BM_CopyFileAtomically1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpAndSync1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HelperStartToExit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HelperCancelLatency)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK_MAIN();
