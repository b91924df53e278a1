// The main job on the sample ring: `run_batch_export` of one document to STL (hash, load,
// geometry session, collect, write, verify, commit), native at a small size and at the benchmark
// model (1000 stones, 2,000,000 shank triangles), evaluated at the benchmark model; and the exact
// self-intersection check of the benchmark model's shank alone, the largest search the evaluated
// export can make. Counters: source and STL bytes per second. Peak memory is measured on the
// program with GNU time -v, not here.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "ov-export/batch/batch_run.hpp"
#include "mesh-kernel/solid.hpp"
#include "ov-solid/reference_face_sources.hpp"
#include "sample-model/sample_model.hpp"

namespace fs = std::filesystem;

namespace {

class QuietSink final : public ov::exporter::ProgressSink {
 public:
  void emit(ov::exporter::ProgressEvent) override {}
};

void stl_export(benchmark::State& state, ov::exporter::MeshMode mode) {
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
  settings.stl_mesh_mode = mode;
  // Booleans on as many workers as asked for; 0: one per hardware thread, as the command line's
  // default gives on an idle machine.
  const auto workers = static_cast<std::uint64_t>(state.range(2));
  settings.csg_workers = workers != 0 ? workers : std::max(1u, std::thread::hardware_concurrency());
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

void BM_NativeStlExport(benchmark::State& state) {
  stl_export(state, ov::exporter::MeshMode::Native);
}
BENCHMARK(BM_NativeStlExport)
    ->Args({9, 8192, 1})
    ->Args({1000, 2'000'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EvaluatedStlExport(benchmark::State& state) {
  stl_export(state, ov::exporter::MeshMode::Evaluated);
}
BENCHMARK(BM_EvaluatedStlExport)
    ->Args({1000, 2'000'000, 1})
    ->Args({1000, 2'000'000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The shank of the sample ring as a kernel solid: its points widened to double, its triangles
// as stored.
ov::kernel::Solid shank_solid(std::uint64_t triangles) {
  const ov::sample::SampleOptions options{.stones = 0, .shank_triangles = triangles,
                                          .lettering = false};
  const ov::jcd::JcdDocument document = ov::sample::build_sample_ring(options);
  ov::kernel::KernelMesh mesh;
  for (const ov::jcd::JcdEntry& entry : *document.objects) {
    const auto* facet = std::get_if<ov::jcd::Facet>(&entry.object.kind);
    if (facet == nullptr) continue;
    for (const ov::jcd::JcdPoint& p : facet->points)
      mesh.vert_properties.insert(mesh.vert_properties.end(), {p.x, p.y, p.z});
    mesh.tri_verts.assign(facet->polygon_indices.begin(), facet->polygon_indices.end());
    break;
  }
  return ov::kernel::Solid::from_kernel_mesh(mesh, ov::kernel::SoupPolicy::Refuse,
                                             ov::kernel::SwapPolicy::Swap);
}

void BM_ShankSelfIntersects(benchmark::State& state) {
  ov::kernel::Solid shank = shank_solid(static_cast<std::uint64_t>(state.range(0)));
  if (shank.status != ov::kernel::SolidStatus::NoError) state.SkipWithError("shank not imported");
  for (auto _ : state) {
    shank.self_intersection.reset();
    if (shank.self_intersects()) state.SkipWithError("shank reported self-intersecting");
  }
  state.counters["triangles"] = static_cast<double>(shank.num_faces());
}
BENCHMARK(BM_ShankSelfIntersects)
    ->Arg(2'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The import a large difference base gets ahead of its cutters (the kernel import of the
// shank as one attributed operand, then its self-intersection search), alone on the pool.
void BM_ShankImportAhead(benchmark::State& state) {
  const ov::sample::SampleOptions options{
      .stones = 0, .shank_triangles = static_cast<std::uint64_t>(state.range(0)),
      .lettering = false};
  const ov::jcd::JcdDocument document = ov::sample::build_sample_ring(options);
  ov::solid::AttributedOperand operand;
  for (const ov::jcd::JcdEntry& entry : *document.objects) {
    const auto* facet = std::get_if<ov::jcd::Facet>(&entry.object.kind);
    if (facet == nullptr) continue;
    for (const ov::jcd::JcdPoint& p : facet->points) operand.positions.push_back({p.x, p.y, p.z});
    const auto& corners = facet->polygon_indices;
    for (std::size_t i = 0; i + 2 < corners.size(); i += 3)
      operand.triangles.push_back({corners[i], corners[i + 1], corners[i + 2]});
    break;
  }
  operand.face_sources.assign(operand.triangles.size(), 7);
  for (auto _ : state) {
    auto prepared = ov::solid::prepare_import(operand, 0.00002, nullptr);
    if (!prepared || !prepared->solid) state.SkipWithError("shank not prepared");
    benchmark::DoNotOptimize(prepared);
  }
  state.counters["triangles"] = static_cast<double>(operand.triangles.size());
}
BENCHMARK(BM_ShankImportAhead)
    ->Arg(2'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
