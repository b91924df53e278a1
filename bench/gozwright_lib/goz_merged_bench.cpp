// gozwright's merged mode on one large container split into 100 ranges (as the export pipeline
// writes them), against the floor of reading the container and writing a file of the same size.
//
// Args: total triangles (2,000,000 and 20,000,000). The container is a welded grid (about one
// vertex per two triangles), written once per size into the temporary folder.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gozwright/program.hpp"

namespace {

constexpr int k_parts = 100;

// The files of one size, removed when the program ends.
struct Fixture {
  ~Fixture() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  std::filesystem::path container;
  std::filesystem::path manifest;
};

// A grid of quads, two triangles each, written facet by facet.
const Fixture& FixtureFor(std::int64_t triangles) {
  static std::map<std::int64_t, Fixture> fixtures;
  Fixture& f = fixtures[triangles];
  if (!f.folder.empty()) return f;
  f.folder =
      std::filesystem::temp_directory_path() / ("gozwright-bench-" + std::to_string(triangles));
  std::filesystem::create_directories(f.folder);
  f.container = f.folder / "all.stl";
  f.manifest = f.folder / "goz-parts.tsv";
  const auto quads = static_cast<std::uint32_t>(triangles / 2);
  std::uint32_t side = 1;
  while (static_cast<std::uint64_t>(side) * side < quads) ++side;
  std::ofstream out(f.container, std::ios::binary | std::ios::trunc);
  char header[84] = {};
  const auto count = static_cast<std::uint32_t>(triangles);
  std::memcpy(header + 80, &count, 4);
  out.write(header, 84);
  std::vector<char> facet(50, 0);
  const auto put = [&](int corner, float x, float y) {
    const float xyz[3] = {x, y, 0.25f * x - 0.5f * y};
    std::memcpy(facet.data() + 12 + 12 * corner, xyz, 12);
  };
  for (std::uint32_t q = 0; q < quads; ++q) {
    const auto x = static_cast<float>(q % side);
    const auto y = static_cast<float>(q / side);
    put(0, x, y), put(1, x + 1, y), put(2, x + 1, y + 1);
    out.write(facet.data(), 50);
    put(0, x, y), put(1, x + 1, y + 1), put(2, x, y + 1);
    out.write(facet.data(), 50);
  }
  out.close();
  std::ofstream tsv(f.manifest, std::ios::binary | std::ios::trunc);
  const std::int64_t per_part = triangles / k_parts;
  for (int p = 0; p < k_parts; ++p) {
    const std::int64_t first = p * per_part;
    const std::int64_t n = p + 1 == k_parts ? triangles - first : per_part;
    tsv << "all.stl\t" << (p + 1) << "\t" << (p * 2) << ",100,200\t" << (84 + 50 * first) << "\t"
        << n << "\n";
  }
  return f;
}

void BM_MergedMode(benchmark::State& state) {
  const Fixture& f = FixtureFor(state.range(0));
  const std::string manifest = f.manifest.string();
  const std::string output = (f.folder / "model.GoZ").string();
  const std::vector<std::string_view> args = {"gozwright", "--parts", manifest, output};
  for (auto _ : state) {
    std::string out;
    std::string err;
    if (ov::gozwright::GozwrightMain(args, out, err) != 0) state.SkipWithError(err.c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(f.container)));
}

// The floor: read the container once and write (and flush) a file of its size.
void BM_ReadContainerWriteSameSize(benchmark::State& state) {
  const Fixture& f = FixtureFor(state.range(0));
  const std::filesystem::path copy = f.folder / "copy.bin";
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    const int in = ::open(f.container.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (ssize_t got; (got = ::read(in, buffer.data(), buffer.size())) > 0;)
      benchmark::DoNotOptimize(::write(out, buffer.data(), static_cast<std::size_t>(got)));
    ::fsync(out);
    ::close(out);
    ::close(in);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(f.container)));
}

BENCHMARK(BM_MergedMode)->Arg(2'000'000)->Arg(20'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadContainerWriteSameSize)
    ->Arg(2'000'000)
    ->Arg(20'000'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
