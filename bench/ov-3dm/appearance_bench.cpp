// The appearance writer's work on a large model: meshes of 10,000 triangles with one
// bounding-box mapping line each, against the library's own write and read of the same model
// (both through the bridge, as skinwright runs them). 100 meshes: at 1,000 the library's own
// in-memory write alone runs for minutes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "ov-3dm/appearance.hpp"
#include "ov-3dm/bridge.hpp"
#include "ov-3dm/library.hpp"
#include "ov-platform/child_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ov::threedm;

constexpr int k_meshes = 100;
constexpr int k_triangles = 10000;

struct Fixture {
  std::vector<std::byte> model;
  fs::path manifest;
};

// Made once: the model by the bridge's fixture script, the manifest with one M line per mesh.
const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture out;
    const fs::path dir =
        fs::temp_directory_path() / ("ov_appearance_bench_" + std::to_string(k_meshes));
    fs::create_directories(dir);
    const fs::path model = dir / "meshes.3dm";
    const fs::path bridge = default_bridge_folder();
    auto child = ov::platform::ChildProcess::start(
        {.program = node_path(bridge),
         .arguments = {(bridge / "tests/fixture.js").string(), "meshes", model.string(),
                       std::to_string(k_meshes), std::to_string(k_triangles)},
         .environment_additions = {},
         .standard_input = ov::platform::ChildStream::null_device,
         .standard_output = ov::platform::ChildStream::inherit,
         .standard_error = ov::platform::ChildStream::inherit});
    if (child) [[maybe_unused]]
      auto done = child->wait();
    std::ifstream in(model, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    out.model.resize(bytes.size());
    std::memcpy(out.model.data(), bytes.data(), bytes.size());
    out.manifest = dir / "appearance.tsv";
    std::ofstream tsv(out.manifest);
    tsv << "KZ_APPEARANCE_1\n";
    for (int k = 0; k < k_meshes; ++k) tsv << "M " << k << " 0 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n";
    return out;
  }();
  return f;
}

void BM_LibraryWriteAndRead(benchmark::State& state) {
  const auto& f = fixture();
  Bridge bridge;
  Library library(bridge);
  for (auto _ : state) {
    auto model = library.read(f.model);
    auto bytes = library.write(model->model, k_archive_version);
    auto back = library.read(*bytes);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_LibraryWriteAndRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ApplyWriteReadAndCheck(benchmark::State& state) {
  const auto& f = fixture();
  Bridge bridge;
  Library library(bridge);
  for (auto _ : state) {
    auto model = library.read(f.model);
    const auto result = apply_appearance_manifest(library, model->model, f.manifest);
    auto bytes = library.write(model->model, k_archive_version);
    auto back = library.read(*bytes);
    verify_appearance_readback(library, back->model, result);
  }
}
BENCHMARK(BM_ApplyWriteReadAndCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
