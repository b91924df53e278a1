// The exchange STL writer against 1M and 10M triangles, and apart from it the read-back digest
// of a file of the same size. Writing goes through one 1 MiB buffer and is disk-bound; the
// digest should run at the SHA-256 speed of the hashing layer. Throughput is file bytes per
// second.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ov-production/files/committed_file.hpp"
#include "ov-production/files/exchange_stl.hpp"

namespace {

// A folder removed with everything in it.
struct Scratch {
  std::filesystem::path path;
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ov-prod2-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// A zig-zag strip of `triangles` non-degenerate triangles on the 0.0001 grid.
ov::production::ExchangePart strip(std::size_t triangles) {
  ov::production::ExchangePart part;
  part.mesh.positions.reserve(triangles + 2);
  for (std::size_t i = 0; i < triangles + 2; ++i)
    part.mesh.positions.push_back(
        {static_cast<double>(i / 2) * 0.01, static_cast<double>(i % 2) * 0.01, 0.5});
  part.mesh.triangles.reserve(triangles);
  for (std::uint32_t i = 0; i < triangles; ++i)
    part.mesh.triangles.push_back(i % 2 == 0 ? ov::solid::Triangle{i, i + 1, i + 2}
                                             : ov::solid::Triangle{i + 1, i, i + 2});
  return part;
}

void BM_WriteExchangeStl(benchmark::State& state) {
  const auto triangles = static_cast<std::size_t>(state.range(0));
  std::vector<ov::production::ExchangePart> parts;
  parts.push_back(strip(triangles));
  ov::production::ProductionJob job;
  job.grid = true;
  Scratch scratch;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const auto target = scratch.path / "model.stl";
    auto summary =
        ov::production::write_exchange_stl(job, parts, target, ov::session::ProgressHandle{}, false, true);
    if (!summary) {
      state.SkipWithError(summary.error().message().c_str());
      break;
    }
    bytes = summary->bytes;
    state.PauseTiming();
    std::filesystem::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_WriteExchangeStl)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

void BM_ReadBackDigest(benchmark::State& state) {
  const auto bytes = 84 + 50 * static_cast<std::size_t>(state.range(0));
  Scratch scratch;
  const auto path = scratch.path / "model.stl";
  {
    std::vector<std::uint8_t> content(bytes, 0x5a);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(bytes)) {
      state.SkipWithError("cannot write the input file");
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  for (auto _ : state) {
    ::lseek(fd, 0, SEEK_SET);
    auto digest = ov::production::sha256_file_with_progress(ov::session::ProgressHandle{}, fd);
    benchmark::DoNotOptimize(digest);
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ReadBackDigest)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
