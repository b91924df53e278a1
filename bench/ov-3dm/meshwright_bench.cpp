// meshwright end to end: a binary STL container of N triangles (a wavy grid) written into a 3DM
// file and read back, as the export chain runs the program. Counters give the program's own
// phase times. 1M triangles by default; MESHWRIGHT_BENCH_TRIANGLES=20000000 for the large run
// by hand. The program is found beside this benchmark's build folder
// (../tools/meshwright/meshwright) or at MESHWRIGHT_EXE.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ov-platform/child_process.hpp"

namespace {

namespace fs = std::filesystem;

// The environment variable wins. Otherwise two parent steps leave the executable's own folder:
// /b/bench/x leads to /b/tools/meshwright/meshwright.
fs::path program() {
  if (const char* exe = std::getenv("MESHWRIGHT_EXE")) return exe;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "meshwright" /
         "meshwright";
}

std::size_t triangle_count() {
  if (const char* n = std::getenv("MESHWRIGHT_BENCH_TRIANGLES")) return std::stoull(n);
  return 1'000'000;
}

// A grid of 1000-column rows, two triangles per cell, z a smooth wave.
void write_grid_stl(const fs::path& path, std::size_t triangles) {
  const std::size_t columns = 1000;
  // Rounded up so that an odd count still gets its last triangle: 5 triangles need 3 cells, and
  // the check inside the inner loop drops the second half of the third.
  const std::size_t cells = (triangles + 1) / 2;
  std::ofstream out(path, std::ios::binary);
  std::vector<char> header(80, 0);
  out.write(header.data(), 80);
  const auto count = static_cast<std::uint32_t>(triangles);
  out.write(reinterpret_cast<const char*>(&count), 4);
  // Corners depend only on their grid indices, so neighbouring cells produce bit-identical
  // coordinates for the corners they share.
  const auto point = [](std::size_t i, std::size_t j) {
    const double x = static_cast<double>(i) * 0.01;
    const double y = static_cast<double>(j) * 0.01;
    return std::array<float, 3>{static_cast<float>(x), static_cast<float>(y),
                                static_cast<float>(0.5 * std::sin(x) * std::cos(y))};
  };
  // One record is reused for all triangles. Only bytes 12 to 47 are overwritten, so the leading
  // normal and the two trailing attribute bytes stay zero.
  std::array<char, 50> record{};
  std::size_t written = 0;
  for (std::size_t c = 0; c < cells && written < triangles; ++c) {
    const std::size_t i = c % columns;
    const std::size_t j = c / columns;
    // Both triangles share the diagonal from a to d and run counter-clockwise seen from above,
    // which keeps the winding consistent across the grid.
    const auto a = point(i, j), b = point(i + 1, j), d = point(i + 1, j + 1), e = point(i, j + 1);
    for (const auto& tri : {std::array{a, b, d}, std::array{a, d, e}}) {
      if (written == triangles) break;
      for (std::size_t k = 0; k < 3; ++k)
        std::memcpy(record.data() + 12 + 12 * k, tri[k].data(), 12);
      out.write(record.data(), record.size());
      ++written;
    }
  }
}

// Reads until the pipe reports zero bytes or an error. Either one ends the loop, and the text
// gathered so far is returned.
std::string drain(const ov::platform::PipeEnd& pipe) {
  std::string text;
  std::array<std::byte, 65536> buffer{};
  while (auto n = pipe.read_some(buffer)) {
    if (*n == 0) break;
    text.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  return text;
}

// Writes the grid and a one-line parts list into a folder named by process id, then runs the
// program on them once per iteration. The policy text becomes the third column of that list. Grid
// writing stays outside the timed loop.
void BM_MeshwrightWriteAndReadback(benchmark::State& state, const char* policy) {
  const auto dir = fs::temp_directory_path() / ("meshwright_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::size_t triangles = triangle_count();
  write_grid_stl(dir / "grid.stl", triangles);
  // The temporary stream is closed at the end of this statement, so the list is complete on disk
  // before the child starts.
  std::ofstream(dir / "parts.tsv") << "grid.stl\t0\t" << policy << "\n";
  nlohmann::json last;
  for (auto _ : state) {
    auto child = ov::platform::ChildProcess::start(
        {.program = program(),
         .arguments = {(dir / "parts.tsv").string(), (dir / "out.3dm").string()}});
    if (!child) {
      state.SkipWithError("cannot start meshwright");
      break;
    }
    std::string err;
    // Both pipes must be drained at once. If standard output were read first, a child that filled
    // the error pipe would block, and this process would wait on it forever.
    std::thread errors([&] { err = drain(child->error()); });
    const std::string out = drain(child->output());
    // The thread writes err, so it has to be joined before err is read for the failure message.
    errors.join();
    const auto ended = child->wait();
    if (!ended || !ended->success()) {
      state.SkipWithError(err.c_str());
      break;
    }
    last = nlohmann::json::parse(out);
  }
  // Without a successful run, last is still null and contains() returns false, so no phase counter
  // is set. After several iterations the counters would describe the last one.
  for (const char* phase : {"construct_seconds", "normal_seconds", "write_seconds", "read_seconds",
                            "verify_seconds", "total_seconds"})
    if (last.contains(phase)) state.counters[phase] = last[phase].get<double>();
  state.counters["triangles"] = static_cast<double>(triangles);
  fs::remove_all(dir);
}

BENCHMARK_CAPTURE(BM_MeshwrightWriteAndReadback, smooth, "smooth")
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_MeshwrightWriteAndReadback, flat, "flat")
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
