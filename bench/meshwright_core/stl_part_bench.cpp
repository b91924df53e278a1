// meshwright's read of one STL part (the whole container, welded or flat), against the floor of
// reading the container's bytes.
//
// Args: triangles (2,000,000, about the benchmark model's shank). The container is a welded grid
// (about one vertex per two triangles).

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

#include "meshwright/stl_range.hpp"

namespace {

// A welded grid of `triangles` (even) binary STL records: quads of two triangles each, row by row.
std::string GridStl(std::int64_t triangles) {
  const auto count = static_cast<std::uint32_t>(triangles);
  std::uint32_t side = 1;
  while (std::uint64_t{side} * side < count / 2) ++side;
  std::string bytes(84 + 50 * std::size_t{count}, '\0');
  std::memcpy(bytes.data() + 80, &count, 4);
  char* record = bytes.data() + 84;
  for (std::uint32_t t = 0; t < count; ++t, record += 50) {
    const std::uint32_t q = t / 2;
    const float x = static_cast<float>(q % side), y = static_cast<float>(q / side);
    const float corners[2][3][2] = {{{x, y}, {x + 1, y}, {x + 1, y + 1}},
                                    {{x, y}, {x + 1, y + 1}, {x, y + 1}}};
    for (int c = 0; c < 3; ++c) {
      const auto& [cx, cy] = corners[t % 2][c];
      const float xyz[3] = {cx, cy, 0.25f * cx - 0.5f * cy};
      std::memcpy(record + 12 + 12 * c, xyz, 12);
    }
  }
  return bytes;
}

// The container of one size, written once into the temporary folder and removed at exit.
const std::filesystem::path& ContainerFor(std::int64_t triangles) {
  struct Written {
    std::filesystem::path path;
    ~Written() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  };
  static std::map<std::int64_t, Written> written;
  Written& w = written[triangles];
  if (w.path.empty()) {
    w.path = std::filesystem::temp_directory_path() /
             ("meshwright-bench-" + std::to_string(::getpid()) + "-" +
              std::to_string(triangles) + ".stl");
    const std::string bytes = GridStl(triangles);
    std::ofstream(w.path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  return w.path;
}

void ReadPart(benchmark::State& state, bool flat) {
  ov::meshwright::MeshManifestPart part;
  part.path = ContainerFor(state.range(0));
  part.flat = flat;
  for (auto _ : state) {
    ov::meshwright::StlContainerCache cache;
    auto mesh = ov::meshwright::read_stl_part(part, cache);
    benchmark::DoNotOptimize(mesh.v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReadWeldedPart(benchmark::State& state) { ReadPart(state, false); }
void BM_ReadFlatPart(benchmark::State& state) { ReadPart(state, true); }

// The floor: the container's bytes read into one buffer.
void BM_ReadContainerBytes(benchmark::State& state) {
  const std::filesystem::path& path = ContainerFor(state.range(0));
  std::vector<char> bytes(std::filesystem::file_size(path));
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const auto got = ::pread(fd, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(done));
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ReadWeldedPart)->Arg(2'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFlatPart)->Arg(2'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadContainerBytes)->Arg(2'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
