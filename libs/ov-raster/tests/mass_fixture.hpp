/*
 * Supplies two things to estimation tests: a coordinator wired to a fake machine, and a snapshot
 * made by writing a scene to bytes and viewing those bytes.
 */
#pragma once
// Estimation snapshots built by hand (identity camera: column = x, row = y, depth = z) and a
// coordinator over a machine with memory to spare, so the runs never depend on this machine's
// free memory.

#include <memory>
#include <vector>

#include "../../ov-resources/tests/fake_probe.hpp"
#include "ov-raster/snapshot/snapshot_build.hpp"
#include "ov-raster/snapshot/snapshot_view.hpp"
#include "ov-resources/coordinator.hpp"
#include "ov-resources/ledger_store.hpp"
#include "ov-scene/facet_mesh.hpp"
#include "render_fixture.hpp"

namespace ov::raster::mass_test {

// Each member is built on the one before: the probe on the machine, the coordinator on the probe.
// Destruction runs in reverse, so the declaration order must stay.
struct RoomyCoordinator {
  resources::testing::FakeMachine machine;
  std::unique_ptr<resources::testing::FakeProbe> probe;
  std::unique_ptr<resources::Coordinator> coordinator;

  // The default is 32 GiB; a smaller value lets a test run short of memory.
  explicit RoomyCoordinator(std::uint64_t available = std::uint64_t{32} << 30) {
    machine.start(4242);
    machine.memory = platform::MemoryStatus{std::uint64_t{64} << 30, available, available};
    probe = std::make_unique<resources::testing::FakeProbe>(machine, 4242);
    coordinator = std::make_unique<resources::Coordinator>(resources::make_local_store(), *probe);
  }
};

// The view is made from blob.bytes, so keep the two together.
struct Blob {
  QtrsSnapshot blob;
  SnapshotView view;
};

// Each facet mesh becomes one object with the single material 0. An empty tree sets none;
// otherwise node 0 is the root. Both results are dereferenced unchecked, so the scene must be one
// that the writer and the viewer accept.
inline Blob snapshot(std::uint32_t width, std::uint32_t height,
                     const std::vector<test::Facet>& facets, std::vector<RenderNode> tree) {
  RasterSceneInput in;
  in.width = width;
  in.height = height;
  for (const test::Facet& f : facets) {
    RasterObject o;
    o.kind = kFacetKind;
    o.payload = scene::facet_mesh_bytes({f.points, f.sizes, f.indices});
    o.point_count = static_cast<std::uint32_t>(f.points.size());
    o.polygon_count = static_cast<std::uint32_t>(f.sizes.size());
    o.material_index = 0;
    in.objects.push_back(std::move(o));
  }
  in.materials.push_back(scene::render_material_bytes(test::default_material()));
  if (!tree.empty()) in.set_render_tree(std::move(tree), 0);
  Blob b;
  b.blob = *write_qtrs_snapshot(in);
  b.view = *view_qtrs_snapshot(b.blob.bytes);
  return b;
}

}  // namespace ov::raster::mass_test
