/*
 * Turns lists of facets, materials and tree nodes into pixels in three steps: a setup is written
 * to a snapshot and prepared, a request is pointed at the prepared data and an output buffer, and
 * the render fills that buffer. The prepared struct keeps what requests refer to, so it must
 * outlive them. One prepared scene can serve several requests, for example with other thread
 * counts or only some rows.
 */
#pragma once
// Small facet scenes seen through identity matrices (screen column = x, row = y, depth = z,
// larger z nearer), prepared over the whole image and rendered by the CPU renderer.

#include <cstdint>
#include <vector>

#include "ov-raster/render/render.hpp"
#include "ov-raster/render/render_tree.hpp"
#include "ov-raster/prepare/preparation.hpp"
#include "ov-raster/snapshot/snapshot_build.hpp"
#include "ov-scene/facet_mesh.hpp"
#include "ov-scene/material_resources/render_materials.hpp"

namespace ov::raster::test {

// `sizes` holds the corner count of each polygon and `indices` their corners in one run, so the
// sizes must add up to the number of indices: a box has six 4s and 24 indices.
struct Facet {
  std::vector<Point3f> points;
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint32_t> indices;
};

// The default material of the scene builder.
inline scene::RenderMaterial default_material() {
  scene::RenderMaterial m;
  m.ambient = {0.2f, 0.16f, 0.06f};
  m.diffuse = {0.85f, 0.68f, 0.25f};
  m.shininess_squared = 0.5f;
  return m;
}

// The axis-aligned box (x0, y0, z0)..(x1, y1, z1), faces wound outwards.
inline Facet box(float x0, float y0, float z0, float x1, float y1, float z1) {
  Facet f;
  for (int i = 0; i < 8; ++i)
    f.points.push_back({(i & 1) ? x1 : x0, (i & 2) ? y1 : y0, (i & 4) ? z1 : z0});
  f.sizes.assign(6, 4);
  f.indices = {0, 2, 3, 1, 4, 5, 7, 6, 0, 4, 6, 2, 1, 3, 7, 5, 0, 1, 5, 4, 2, 6, 7, 3};
  return f;
}

// A single quad at depth z: an open surface.
inline Facet quad(float x0, float y0, float x1, float y1, float z) {
  // Goes from x0 to x1 first and then towards y1, so the face looks to larger z, at the viewer.
  // Reversing the indices turns it away.
  return {{{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}}, {4}, {0, 1, 2, 3}};
}

struct SceneSetup {
  std::vector<Facet> facets;
  std::vector<scene::RenderMaterial> materials;  // default material per facet when empty
  // When empty, no tree is set and the facets are drawn as plain surfaces.
  std::vector<RenderNode> tree;
  std::uint32_t width = 64;
  std::uint32_t height = 64;
  std::uint32_t shading_mode = 1;
  bool depth_test = false;
};

// Keeps the snapshot bytes next to the view made from them; a view must not be kept without its
// blob.
struct PreparedSnapshot {
  QtrsSnapshot blob;
  SnapshotView view;
  std::vector<PreparedMaterial> materials;
  std::vector<PreparedObject> prepared;
  std::vector<std::uint64_t> sizes;
  std::vector<std::vector<std::uint32_t>> groups;
  // Not filled by prepare_scene, so requests carry no textures unless a test adds some.
  std::vector<texture::TextureView> textures;
};

inline PreparedSnapshot prepare_scene(const SceneSetup& setup) {
  RasterSceneInput in;
  in.width = setup.width;
  in.height = setup.height;
  in.shading_mode = setup.shading_mode;
  in.reserved_364 = setup.depth_test ? 1 : 0;
  in.shading_point = {static_cast<float>(setup.height) * 0.5f,
                      static_cast<float>(setup.width) * 0.5f,
                      static_cast<float>(setup.height) * 0.5f};
  for (std::size_t i = 0; i < setup.facets.size(); ++i) {
    const Facet& f = setup.facets[i];
    RasterObject o;
    o.kind = kFacetKind;
    o.payload = scene::facet_mesh_bytes({f.points, f.sizes, f.indices});
    o.point_count = static_cast<std::uint32_t>(f.points.size());
    o.polygon_count = static_cast<std::uint32_t>(f.sizes.size());
    // Equal to the facet's index, because each pass pushes exactly one object and one material.
    o.material_index = static_cast<std::uint32_t>(i);
    in.objects.push_back(std::move(o));
    in.materials.push_back(scene::render_material_bytes(
        i < setup.materials.size() ? setup.materials[i] : default_material()));
  }
  if (!setup.tree.empty()) in.set_render_tree(setup.tree, 0);
  PreparedSnapshot s;
  s.blob = *write_qtrs_snapshot(in);
  // Taken from the blob already stored in `s`, not from a temporary, so the bytes stay with the
  // result.
  s.view = *view_qtrs_snapshot(s.blob.bytes);
  PreparedScene scene = *prepare_rows(s.view, 0, static_cast<std::int32_t>(setup.height) - 1);
  s.materials = std::move(scene.materials);
  s.prepared = std::move(scene.objects);
  s.sizes = *tree_subtree_sizes(s.view);
  // Groups the objects by reading s.prepared, so it has to come after the move above.
  s.groups = group_prepared_by_source(s.view, s.prepared);
  return s;
}

inline RenderRequest request_for(const PreparedSnapshot& s, std::vector<std::uint8_t>& image,
                                 std::int32_t start, std::int32_t end) {
  // Sized for the band only and zeroed: rows 32 to 33 at width 64 take 192 bytes, an empty band
  // none. The request writes into the caller's `image`, so a second call with the same vector ends
  // the use of the earlier request.
  image.assign(std::size_t(end - start) * 3 * s.view.width(), 0);
  RenderRequest rq;
  rq.view = &s.view;
  rq.prepared = s.prepared;
  rq.materials = s.materials;
  rq.subtree_sizes = s.sizes;
  rq.source_groups = s.groups;
  rq.textures = s.textures;
  rq.start_row = start;
  rq.end_row = end;
  rq.output = image;
  return rq;
}

// The whole image rendered with `threads` threads; empty when the render reported failure.
inline std::vector<std::uint8_t> render_image(const PreparedSnapshot& s,
                                              std::uint64_t threads = 1) {
  std::vector<std::uint8_t> image;
  const RenderRequest rq = request_for(s, image, 0, static_cast<std::int32_t>(s.view.height()));
  if (!render_snapshot_threads(rq, threads)) return {};
  return image;
}

// Bytes blue, green, red of pixel (x, y).
inline std::array<int, 3> pixel_at(const std::vector<std::uint8_t>& image, std::uint32_t width,
                                   std::uint32_t x, std::uint32_t y) {
  // y counts from the first row held in `image`. For a band that starts at row 32, image row 32 is
  // y 0.
  const std::size_t at = (std::size_t{y} * width + x) * 3;
  return {image[at], image[at + 1], image[at + 2]};
}

}  // namespace ov::raster::test
