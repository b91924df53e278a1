#pragma once
// Small snapshots for the preparation tests: identity view and projection unless a case sets
// them, so screen column and row are the model x and y.

#include <cstdint>
#include <utility>
#include <vector>

#include "ov-raster/prepare/prepared_object.hpp"
#include "ov-raster/snapshot/block_payload.hpp"
#include "ov-raster/snapshot/snapshot_build.hpp"
#include "ov-raster/snapshot/snapshot_view.hpp"
#include "ov-resources/coordinator.hpp"
#include "ov-scene/facet_mesh.hpp"

namespace ov::raster::fixture {

struct Built {
  QtrsSnapshot blob;
  SnapshotView view;
  std::vector<PreparedMaterial> materials;
};

struct SceneBuilder {
  RasterSceneInput in;

  explicit SceneBuilder(std::uint32_t width = 64, std::uint32_t height = 64,
                        std::uint32_t shading_mode = 1) {
    in.width = width;
    in.height = height;
    in.shading_mode = shading_mode;
    in.materials.emplace_back();
  }

  std::uint64_t facet(std::vector<Point3f> points, std::vector<std::uint32_t> sizes,
                      std::vector<std::uint32_t> indices) {
    RasterObject o;
    o.kind = kFacetKind;
    o.payload = scene::facet_mesh_bytes({points, sizes, indices});
    o.point_count = static_cast<std::uint32_t>(points.size());
    o.polygon_count = static_cast<std::uint32_t>(sizes.size());
    in.objects.push_back(std::move(o));
    return in.objects.size() - 1;
  }

  // An axis-aligned square at z = 0.
  std::uint64_t square(float x0, float y0, float side) {
    return facet({{x0, y0, 0}, {x0 + side, y0, 0}, {x0 + side, y0 + side, 0}, {x0, y0 + side, 0}},
                 {4}, {0, 1, 2, 3});
  }

  std::uint64_t surface(const SurfaceDescription& s) {
    return push_surface_object(in, Mat4::identity(), Mat4::identity(), 0, 0, s);
  }

  std::uint64_t block(const BlockPayloadInput& b) {
    RasterObject o;
    o.kind = kBlockKind;
    o.payload = *encode_block_payload(b);
    in.objects.push_back(std::move(o));
    return in.objects.size() - 1;
  }

  void tree(std::vector<RenderNode> nodes, std::uint32_t root = 0) {
    in.set_render_tree(std::move(nodes), root);
  }

  // A union root over one leaf per object.
  void union_of_all() {
    std::vector<RenderNode> nodes{RenderNode{RenderNode::kContainer, RenderNode::kUnion, -1,
                                             static_cast<std::uint32_t>(in.objects.size())}};
    for (std::size_t i = 0; i < in.objects.size(); ++i) {
      nodes.push_back(RenderNode::leaf(static_cast<std::int32_t>(i)));
    }
    tree(std::move(nodes));
  }

  Built build() const {
    Built b;
    b.blob = *write_qtrs_snapshot(in);
    b.view = *view_qtrs_snapshot(b.blob.bytes);
    for (std::uint64_t j = 0; j < b.view.material_count(); ++j) {
      b.materials.push_back(*unpack_render_material(b.view.materials.subspan(j * 152, 152)));
    }
    return b;
  }
};

inline RenderNode container(std::uint32_t mode, std::uint32_t children) {
  return RenderNode{RenderNode::kContainer, mode, -1, children};
}

// A grid of rows x columns control points: row i at y = y0 + dy i, column j at x = x0 + dx j.
inline std::vector<Point3f> flat_grid(int rows, int columns, float x0, float y0, float dx,
                                      float dy) {
  std::vector<Point3f> points;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      points.push_back({x0 + dx * float(j), y0 + dy * float(i), 0});
    }
  }
  return points;
}

// Surfaces are admitted against the coordinator's free memory budget, which follows the
// machine's free memory: on a machine short of it every surface fails by design, and the cases
// that prepare surfaces are skipped rather than reported as faults.
inline bool surface_memory_available() {
  const auto status = resources::resource_status();
  return status.memory_budget > status.reserved &&
         status.memory_budget - status.reserved >= (std::uint64_t{64} << 20);
}
#define SKIP_WITHOUT_SURFACE_MEMORY()                     \
  if (!::ov::raster::fixture::surface_memory_available()) \
  GTEST_SKIP() << "the free memory budget cannot admit a surface here"

// Every field of two prepared objects, for invariance checks.
inline bool same_objects(const std::vector<PreparedObject>& a,
                         const std::vector<PreparedObject>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const PreparedObject& x = a[i];
    const PreparedObject& y = b[i];
    if (!(x.edges == y.edges && x.polygons == y.polygons && x.triangles == y.triangles &&
          x.attributes == y.attributes && x.colours == y.colours &&
          x.triangle_normals == y.triangle_normals && x.row_plan == y.row_plan &&
          x.attribute_flags == y.attribute_flags && x.material_index == y.material_index &&
          x.first_row == y.first_row && x.last_row == y.last_row &&
          x.source_index == y.source_index)) {
      return false;
    }
  }
  return true;
}

}  // namespace ov::raster::fixture
