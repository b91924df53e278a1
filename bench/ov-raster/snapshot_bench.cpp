// Speed of the raster snapshot: laying out and validating a scene of about a million points,
// and preparing a large facet mesh for a whole image.
#include <benchmark/benchmark.h>

#include <cmath>

#include "ov-raster/prepare/object_prepare.hpp"
#include "ov-raster/snapshot/block_payload.hpp"
#include "ov-raster/snapshot/snapshot_build.hpp"
#include "ov-scene/facet_mesh.hpp"

namespace ov::raster {
namespace {

// A side x side grid of points split into 2 (side - 1)^2 triangles, spread over a 1024 image.
scene::FacetMesh grid_mesh(std::uint32_t side) {
  // Points go in row by row, so point (r, c) has index r * side + c, which the index arithmetic
  // below relies on.
  scene::FacetMesh mesh;
  // The step shrinks as side grows, so the mesh covers the same area at any density: with side
  // 1000 the step is 1 and the coordinates run from 10 to 1009, with side 317 it is about 3.15 and
  // they end near 1007. Both stay inside 1024.
  const float step = 1000.0f / static_cast<float>(side);
  for (std::uint32_t r = 0; r < side; ++r) {
    for (std::uint32_t c = 0; c < side; ++c) {
      mesh.points.push_back({static_cast<float>(c) * step + 10, static_cast<float>(r) * step + 10,
                             std::sin(static_cast<float>(r + c) * 0.01f)});
    }
  }
  // Written as r + 1 < side because side is unsigned: side - 1 would wrap round for a side of 0,
  // while this form gives no triangles for 0 or 1.
  for (std::uint32_t r = 0; r + 1 < side; ++r) {
    for (std::uint32_t c = 0; c + 1 < side; ++c) {
      // Both triangles of a cell share the diagonal from a to a + side + 1 and run the same way
      // round. With side 1000, r 1 and c 2, a is 1002 and the triangles are 1002, 1003, 2003 and
      // 1002, 2003, 2002.
      const std::uint32_t a = r * side + c;
      mesh.polygon_sizes.insert(mesh.polygon_sizes.end(), {3, 3});
      mesh.polygon_indices.insert(mesh.polygon_indices.end(),
                                  {a, a + 1, a + side + 1, a, a + side + 1, a + side});
    }
  }
  return mesh;
}

// Wraps the encoded mesh as a raster object. The two counts come from the same mesh as the
// payload, so they agree with it; polygon_count is the number of polygons, not of indices.
RasterObject facet_object(const scene::FacetMesh& mesh) {
  RasterObject o;
  o.kind = kFacetKind;
  o.payload = scene::facet_mesh_bytes(mesh);
  o.point_count = static_cast<std::uint32_t>(mesh.points.size());
  o.polygon_count = static_cast<std::uint32_t>(mesh.polygon_sizes.size());
  return o;
}

// One Block side of 1000 x 1000 controls and a facet mesh of 1000 x 1000 points.
RasterSceneInput million_point_scene() {
  RasterSceneInput in;
  in.width = in.height = 1024;
  in.shading_mode = 1;
  BlockPayloadInput block;
  BlockSurface side;
  side.pu = side.pv = 1000;
  // One point for each control, 1000 x 1000. They all coincide, as this scene is only written and
  // viewed here, not drawn.
  side.points.resize(1'000'000, Point3f{1, 2, 3});
  block.surfaces.push_back(std::move(side));
  RasterObject b;
  b.kind = kBlockKind;
  b.payload = *encode_block_payload(block);
  in.objects.push_back(std::move(b));
  in.objects.push_back(facet_object(grid_mesh(1000)));
  in.materials.resize(2);
  return in;
}

// A scene of one facet mesh of 1000 x 1000 points, with its render tree.
scene::SceneRootLists million_point_facet_scene() {
  const scene::FacetMesh mesh = grid_mesh(1000);
  scene::SceneRootLists lists;
  scene::SceneObject object;
  object.points = mesh.points;
  // The placed points equal the object's own points because every matrix set below is the
  // identity.
  object.placed_points = mesh.points;
  object.kind = 4;
  object.frame_a = object.frame_b = object.mapping_matrix = Mat4::identity();
  scene::FacetTopology facet;
  facet.polygon_sizes.assign(mesh.polygon_sizes.begin(), mesh.polygon_sizes.end());
  facet.polygon_indices = mesh.polygon_indices;
  object.facet = std::move(facet);
  lists.objects.push_back(std::move(object));
  // A union node followed by one leaf, which names object 0, the facet object pushed just above.
  lists.render_tree = {RenderNode::container(RenderNode::kUnion, 1), RenderNode::leaf(0)};
  return lists;
}

void BM_BuildSnapshot(benchmark::State& state) {
  // The scene is made once, outside the loop, so the time is that of the snapshot build alone.
  const scene::SceneRootLists lists = million_point_facet_scene();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        build_raster_snapshot(lists, SnapshotCamera{}, 1024, 1024, true, std::nullopt, {}, 1));
  }
}
BENCHMARK(BM_BuildSnapshot)->Unit(benchmark::kMillisecond);

void BM_WriteSnapshot(benchmark::State& state) {
  const RasterSceneInput in = million_point_scene();
  for (auto _ : state) benchmark::DoNotOptimize(write_qtrs_snapshot(in));
}
BENCHMARK(BM_WriteSnapshot)->Unit(benchmark::kMillisecond);

void BM_ViewSnapshot(benchmark::State& state) {
  const QtrsSnapshot blob = *write_qtrs_snapshot(million_point_scene());
  for (auto _ : state) benchmark::DoNotOptimize(view_qtrs_snapshot(blob.bytes));
  // Counts the whole blob for each iteration, so the rate reads as snapshot bytes viewed per
  // second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blob.bytes.size()));
}
BENCHMARK(BM_ViewSnapshot)->Unit(benchmark::kMillisecond);

// About 200,000 triangles in material shading, prepared for the whole image.
void BM_PrepareFacetObject(benchmark::State& state) {
  RasterSceneInput in;
  in.width = in.height = 1024;
  in.shading_mode = 1;
  // 317 points a side give 316 x 316 cells of two triangles, 199,712 in all.
  in.objects.push_back(facet_object(grid_mesh(317)));
  in.materials.resize(1);
  const QtrsSnapshot blob = *write_qtrs_snapshot(in);
  const SnapshotView view = *view_qtrs_snapshot(blob.bytes);
  const std::vector<PreparedMaterial> materials{*unpack_render_material(view.materials)};
  for (auto _ : state) {
    // The bound 1023 is the last index of the 1024-pixel image set above; change the two together.
    benchmark::DoNotOptimize(prepare_object(view, materials, 0, 0, 1023, ObjectWindow{}));
  }
  // Items are triangles. The 316 is the grid side above less one and has to follow it.
  state.SetItemsProcessed(state.iterations() * 2 * 316 * 316);
}
BENCHMARK(BM_PrepareFacetObject)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ov::raster

BENCHMARK_MAIN();
