// Stone recognition costs per schedule computation: measuring the mounted library once, and
// matching faceted gem meshes against its slots. Matching is linear in slots x vertices; the
// figures are per computation and per gem mesh (items/s counts meshes).
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "ov-schedule/mesh_cut.hpp"
#include "ov-resources/coordinator.hpp"
#include "ov-resources/ledger_store.hpp"
#include "ov-scene/embedded_gemlib.hpp"

namespace {

using ov::geometry::Point3f;

// The measured library together with the coordinator its budget draws on. Constructing one runs
// the whole measurement, so where it is constructed decides whether that cost is timed.
struct Library {
  ov::resources::Coordinator coordinator{ov::resources::make_local_store(),
                                         ov::resources::machine_probe()};
  ov::schedule::LibraryStoneData data;

  Library() {
    ov::schedule::ScheduleBudget budget;
    // Set before open_reservation, which takes no argument and so can only learn of the
    // coordinator from the budget itself.
    budget.coordinator = &coordinator;
    budget.reservation = budget.open_reservation();
    budget.limit = 1ull << 30;
    ov::session::ProgressHandle progress;
    // A failed measurement ends in an exception from value(), so a constructed Library has its
    // volumes.
    data = ov::schedule::library_weight::library_stone_volumes(
               ov::scene::embedded_gemlib::standard_gemlib().gem_library, progress, budget)
               .value();
    data.standard_library = true;
  }
};

// 1,000 gem meshes: each a facet slot of the library, turned, scaled and moved.
std::vector<ov::scene::FacetMesh> gem_meshes(const ov::schedule::LibraryStoneData& data) {
  // Pointers into the slots of data, used only within this call; slots with no facet mesh are
  // passed over.
  std::vector<const ov::scene::FacetMesh*> blanks;
  for (const auto& slot : *data.slots) {
    if (slot.facet_mesh) blanks.push_back(&*slot.facet_mesh);
  }
  std::vector<ov::scene::FacetMesh> out;
  for (std::size_t i = 0; i < 1000; ++i) {
    // Takes the blanks in turn and copies each, leaving the library's mesh unchanged. At least one
    // blank is needed, since the index is taken modulo their number.
    ov::scene::FacetMesh mesh = *blanks[i % blanks.size()];
    const double angle = 0.01 * static_cast<double>(i),
                 scale = 1.0 + 0.002 * static_cast<double>(i);
    // c and s already include the scale, so x and y are turned and scaled in one step and z needs
    // the scale by itself. Mesh 500 is turned by 5 radians about z and doubled in size on all
    // three axes.
    const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
    for (Point3f& p : mesh.points) {
      const double x = p.x, y = p.y;
      p = {static_cast<float>(c * x - s * y + static_cast<double>(i % 10)),
           static_cast<float>(s * x + c * y), static_cast<float>(scale * p.z)};
    }
    out.push_back(std::move(mesh));
  }
  return out;
}

void BM_MeasureLibrary(benchmark::State& state) {
  for (auto _ : state) {
    // Built anew in each iteration, since its constructor is the work being measured; setting up
    // the coordinator and releasing everything count too.
    Library library;
    benchmark::DoNotOptimize(library.data.volumes.size());
  }
}
BENCHMARK(BM_MeasureLibrary)->Unit(benchmark::kMicrosecond);

void BM_MatchThousandMeshes(benchmark::State& state) {
  // Library and meshes are prepared once, outside the timed loop.
  const Library library;
  const auto meshes = gem_meshes(library.data);
  ov::session::ProgressHandle progress;
  std::size_t matched = 0;
  for (auto _ : state) {
    // Reset on each pass, so the check after the loop compares the last pass alone with the 1000
    // meshes.
    matched = 0;
    for (const auto& mesh : meshes) {
      const auto stone = ov::schedule::mesh_cut::match_library_stone(
          library.data, mesh.points, mesh.polygon_sizes, mesh.polygon_indices, progress);
      // Counts a mesh only if the call succeeded and its result also holds a stone.
      matched += stone && *stone ? 1 : 0;
    }
  }
  if (matched != meshes.size()) state.SkipWithError("a gem mesh was not matched");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * meshes.size()));
}
BENCHMARK(BM_MatchThousandMeshes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
