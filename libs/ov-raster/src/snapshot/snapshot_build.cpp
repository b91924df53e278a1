/*
 * Flattens a scene into a raster snapshot and, separately, prepares the triangle mesh of one
 * surface for export. The snapshot path checks materials and Block ranges, then walks the scene
 * objects in order: a Block's parts collapse into one record, while a free surface or facet object
 * gets its own. A table from scene object to record is filled on the way and later lets the render
 * tree be decoded against record indexes. The finished input goes to write_qtrs_snapshot. The mesh
 * path works from the surface's export source, moves each vertex into place and polls for
 * cancellation.
 */
#include "ov-raster/snapshot/snapshot_build.hpp"

#include <fmt/format.h>
#include <cmath>
#include <limits>
#include <map>

#include "ov-core/stop.hpp"
#include "ov-geometry/surface_sampling.hpp"
#include "ov-modeling/block_caps.hpp"
#include "ov-raster/snapshot/block_payload.hpp"
#include "ov-scene/facet_mesh.hpp"
#include "ov-scene/viewport_mesh/csg.hpp"

namespace ov::raster {
namespace {

using geometry::transform::transform_point_with_perspective;
using scene::SceneBlock;
using scene::SceneObject;

// Marks a scene object that has no record yet; a real record index cannot reach this value.
constexpr std::uint64_t kUnset = std::numeric_limits<std::uint64_t>::max();

bool finite(Point3f p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The side of a Block from one of its parts, moved into scene space; nothing when the part is
// not a Block surface within its limits.
std::optional<BlockSurface> block_side(const SceneObject& part, const Mat4& copy_frame) {
  const scene::SurfaceGridRecord& g = part.grid;
  if (g.present != 1 || !part.surface_source || part.surface_source->from_document) {
    return std::nullopt;
  }
  const scene::SurfaceSource& source = *part.surface_source;
  // The product is widened to 64 bits before the comparison, so the point count is matched
  // exactly: a 4 x 5 part needs 20 control points.
  if (g.u_count < 2 || g.u_count > 1024 || g.v_count < 2 || g.v_count > 1024 ||
      g.u_subdivisions > 4096 || g.v_subdivisions > 4096 ||
      source.control_points.size() != std::uint64_t{g.u_count} * g.v_count) {
    return std::nullopt;
  }
  // u runs along the rows and v along the columns; swapping them would transpose the grid.
  geometry::SurfacePlan plan;
  plan.rows = g.u_count;
  plan.columns = g.v_count;
  plan.row_start_flag = g.u_start;
  plan.row_end_flag = g.u_end;
  plan.row_closed = g.u_closed;
  plan.column_start_flag = g.v_start;
  plan.column_end_flag = g.v_end;
  plan.column_closed = g.v_closed;
  BlockSurface side;
  side.points = geometry::surface_sampling::padded_grid(plan, source.control_points);
  // The part's own placement applies first and the Block's copy frame second; the order matters
  // because the transforms do not commute.
  for (Point3f& p : side.points) {
    p = transform_point_with_perspective(copy_frame,
                                         transform_point_with_perspective(source.placement, p));
  }
  // These counts describe the padded grid, not the source grid, so they derive from the same
  // start, end and closed flags that shaped the points above.
  side.pu = padded_count(g.u_count, g.u_start, g.u_end, g.u_closed);
  side.pv = padded_count(g.v_count, g.v_start, g.v_end, g.v_closed);
  side.su = g.u_subdivisions;
  side.sv = g.v_subdivisions;
  side.u_closed = g.u_closed != 0 ? 1 : 0;
  side.v_closed = g.v_closed != 0 ? 1 : 0;
  return side;
}

// Builds one record from parts first_object..last_object, both included, plus the near and far
// caps. If any part, the caps or the encoding fails, there is no record at all. The caller must
// already have checked the range against the object list, because it is indexed directly here.
std::optional<RasterObject> block_object(const scene::SceneRootLists& scene, const SceneBlock& b,
                                         const SceneObject& first) {
  BlockPayloadInput payload;
  payload.depth_axis = static_cast<std::uint64_t>(b.depth_axis);
  // A negative axis wraps to a huge value in the cast above; returning here keeps that value from
  // being encoded.
  if (b.depth_axis < 0) return std::nullopt;
  for (std::uint64_t k = b.first_object; k <= b.last_object; ++k) {
    auto side = block_side(scene.objects[k], b.frame_transform_copy);
    if (!side) return std::nullopt;
    payload.surfaces.push_back(std::move(*side));
  }
  auto caps = modeling::build_placed_render_caps(b.contours, b.placement, b.frame_transform_copy);
  if (!caps) return std::nullopt;
  payload.near_caps = std::move(caps->near);
  payload.far_caps = std::move(caps->far);
  auto bytes = encode_block_payload(payload);
  if (!bytes) return std::nullopt;
  RasterObject o;
  o.payload = std::move(*bytes);
  // The frames and flags come from the first part and stand for the whole Block. The material
  // index is left for the caller to fill in.
  o.placement = first.frame_a;
  o.frame_b = first.frame_b;
  o.kind = kBlockKind;
  o.flags = first.instanced;
  return o;
}

// Needs `object.facet` to be set, which the caller tests first. The material index is filled in by
// the caller.
RasterObject facet_object(const SceneObject& object) {
  const scene::FacetTopology& facet = *object.facet;
  scene::FacetMesh mesh;
  mesh.points = object.points;
  mesh.polygon_sizes.assign(facet.polygon_sizes.begin(), facet.polygon_sizes.end());
  mesh.polygon_indices = facet.polygon_indices;
  RasterObject o;
  o.payload = scene::facet_mesh_bytes(mesh);
  o.placement = object.frame_a;
  o.frame_b = object.frame_b;
  o.kind = kFacetKind;
  o.options = facet.bit17_clear;
  o.point_count = static_cast<std::uint32_t>(object.points.size());
  o.polygon_count = static_cast<std::uint32_t>(facet.polygon_sizes.size());
  o.flags = object.instanced;
  return o;
}

// Counts are compared as signed values, so a word of 2^31 or more turns negative and is refused
// with those below 2. The points must fill the grid exactly: 3 x 4 needs 12.
std::optional<SurfaceDescription> surface_description(const SceneObject& object) {
  const scene::SurfaceGridRecord& g = object.grid;
  const auto u = static_cast<std::int32_t>(g.u_count);
  const auto v = static_cast<std::int32_t>(g.v_count);
  if (u < 2 || v < 2 || object.points.size() != std::uint64_t(u) * std::uint64_t(v)) {
    return std::nullopt;
  }
  SurfaceDescription d;
  d.points = object.points;
  d.u_count = u;
  d.v_count = v;
  // At least one subdivision is kept: 0, or a word that turns negative as signed, becomes 1.
  d.u_subdivisions = std::max(1, static_cast<std::int32_t>(g.u_subdivisions));
  d.v_subdivisions = std::max(1, static_cast<std::int32_t>(g.v_subdivisions));
  d.u_start = g.u_start;
  d.v_start = g.v_start;
  d.u_end = g.u_end;
  d.v_end = g.v_end;
  d.u_closed = g.u_closed;
  d.v_closed = g.v_closed;
  d.orientation = g.orientation;
  // Makes surface_payload_bytes store the orientation together with its tag; without the mark both
  // words are zero.
  d.mark = true;
  return d;
}

}  // namespace

// Any scene, material or tree problem found here gives Invalid and no partial snapshot; errors
// from the writer pass through unchanged. Without `materials`, defaults are derived from the
// scene.
std::expected<QtrsSnapshot, SnapshotError> build_raster_snapshot(
    const scene::SceneRootLists& scene, const SnapshotCamera& camera, std::uint32_t width,
    std::uint32_t height, bool include_tree,
    std::optional<std::span<const scene::RenderMaterial>> materials,
    std::span<const texture::TextureImage> textures, std::uint32_t shading_mode) {
  const auto invalid = std::unexpected(SnapshotError::Invalid);
  const std::uint64_t count = scene.objects.size();
  if (!scene.admission_errors.empty()) return invalid;
  const std::span<const scene::RenderMaterial> given =
      materials ? *materials : std::span<const scene::RenderMaterial>{};
  if (!scene::validate_render_materials(given, textures, shading_mode)) return invalid;
  // The list is matched to scene objects, not to records: a Block of six parts still needs six
  // entries, though only the first part's entry is used.
  if (materials && materials->size() != count) return invalid;

  RasterSceneInput input;
  input.width = width;
  input.height = height;
  input.colour_word = kDefaultColourWord;
  input.view_matrix = camera.view;
  input.projection_matrix = camera.projection;
  input.camera_matrix_c = camera.third;
  input.shading_matrix = Mat4::identity();
  input.shading_mode = shading_mode;
  // For 800 x 600 this is {300, 400, 300}. SnapshotView reads the first value as depth_reference
  // and the other two as view_centre, so the order must stay.
  input.shading_point = {static_cast<float>(height * 0.5), static_cast<float>(width * 0.5),
                         static_cast<float>(height * 0.5)};
  input.root = 0;
  input.textures.assign(textures.begin(), textures.end());

  // Each scene object may belong to at most one Block and must share that Block's node. As the
  // ranges are therefore disjoint, no two Blocks start at the same object and each emplace below
  // inserts.
  std::vector<std::uint8_t> claimed(count, 0);
  std::map<std::uint64_t, const SceneBlock*> block_starts;
  for (const SceneBlock& b : scene.blocks) {
    if (b.first_object > b.last_object || b.last_object >= count) return invalid;
    for (std::uint64_t k = b.first_object; k <= b.last_object; ++k) {
      if (claimed[k] != 0 || scene.objects[k].node != b.node) return invalid;
      claimed[k] = 1;
    }
    block_starts.emplace(b.first_object, &b);
  }

  std::optional<scene::RenderMaterials> defaults;
  if (!materials) defaults = scene::default_render_materials(scene, shading_mode);
  // Maps each scene object to its record. Once the loop finishes, each entry is set, with all
  // parts of a Block pointing to the same record.
  std::vector<std::uint64_t> record_of(count, kUnset);
  for (std::uint64_t j = 0; j < count; ++j) {
    // A later part of a Block already emitted: it gets neither a record nor a material of its own.
    if (record_of[j] != kUnset) continue;
    const SceneObject& object = scene.objects[j];
    // Taken before the push, so it is the index of the entry about to be added. Each pass that
    // succeeds adds one material and one object, which keeps the two lists in step.
    const auto material_index = static_cast<std::uint32_t>(input.materials.size());
    input.materials.push_back(
        scene::render_material_bytes(materials ? (*materials)[j] : defaults->materials[j]));
    const std::uint64_t record = input.objects.size();
    // Block starts are tested before the grid because a Block's parts carry grids too; the other
    // order would emit its first part as a free surface.
    if (auto start = block_starts.find(j); start != block_starts.end()) {
      const SceneBlock& b = *start->second;
      auto block = block_object(scene, b, object);
      if (!block) return invalid;
      block->material_index = material_index;
      input.objects.push_back(std::move(*block));
      // Marks the whole range, the current object included, so the loop skips the remaining parts.
      for (std::uint64_t k = b.first_object; k <= b.last_object; ++k) record_of[k] = record;
    } else if (object.grid.present != 0) {
      auto description = surface_description(object);
      if (!description) return invalid;
      push_surface_object(input, object.frame_a, object.frame_b, material_index, object.instanced,
                          *description);
      record_of[j] = record;
    } else if (object.facet) {
      RasterObject facet = facet_object(object);
      facet.material_index = material_index;
      input.objects.push_back(std::move(facet));
      record_of[j] = record;
    } else {
      return invalid;
    }
  }

  // Must come after the loop, since decoding needs the finished table to turn scene objects into
  // record indexes. When the tree is not wanted, not valid or empty, the snapshot simply has no
  // nodes.
  if (include_tree && scene.render_tree_valid && !scene.render_tree.empty()) {
    auto nodes = scene::decode_render_tree(scene.render_tree, record_of);
    if (!nodes) return invalid;
    input.set_render_tree(std::move(*nodes), 0);
  }
  return write_qtrs_snapshot(input);
}

// Takes materials, textures and shading mode from one bundle, so that the three are validated and
// written together.
std::expected<QtrsSnapshot, SnapshotError> build_raster_snapshot_with_materials(
    const scene::SceneRootLists& scene, const SnapshotCamera& camera, std::uint32_t width,
    std::uint32_t height, bool include_tree, const scene::RenderMaterials& materials) {
  return build_raster_snapshot(scene, camera, width, height, include_tree,
                               std::span<const scene::RenderMaterial>(materials.materials),
                               materials.textures, materials.shading_mode);
}

// The inner placement applies before the outer one; scene_surface_mesh uses this for mesh points
// and cap corners alike, so that caps meet the surface's borders.
Point3f place_surface_point(const scene::SurfaceSource& source, Point3f p) {
  return transform_point_with_perspective(source.outer_placement,
                                          transform_point_with_perspective(source.placement, p));
}

// Returns the mesh with its points already placed, or a message saying why not. An object without
// a present grid or an export source is refused before any work starts.
std::expected<geometry::SurfaceMesh, std::string> scene_surface_mesh(
    const scene::SceneObject& object, const core::CancelFlag* cancel) {
  if (object.grid.present != 1) return std::unexpected(std::string("missing surface shape"));
  if (!object.surface_source) {
    return std::unexpected(std::string("missing surface export source"));
  }
  const scene::SurfaceGridRecord& g = object.grid;
  const scene::SurfaceSource& source = *object.surface_source;
  const geometry::SurfaceGrid grid = scene::surface_grid_of(g);
  // A document Surface closes its open borders; a Block part leaves them to the Block's caps.
  const auto caps = source.from_document ? geometry::surface_export::Caps::With
                                         : geometry::surface_export::Caps::Without;
  auto mesh =
      geometry::surface_export::prepare_surface_mesh(grid, source.control_points, caps, cancel);
  if (!mesh) {
    // Cancellation is the caller's own request: it is reported as such, not as a surface fault.
    if (core::is_cancelled(cancel)) {
      return std::unexpected(std::string("surface preparation cancelled"));
    }
    return std::unexpected(
        fmt::format("surface at document slot {}: {}", object.node, mesh.error().message));
  }
  // Shared by both loops below, so cancellation is polled at the first vertex and then once per
  // 1024 across points and cap corners together.
  std::uint64_t moved = 0;
  const auto place = [&](Point3f& p) -> std::expected<void, std::string> {
    if (moved % 1024 == 0 && core::is_cancelled(cancel)) {
      return std::unexpected(std::string("surface preparation cancelled"));
    }
    ++moved;
    p = place_surface_point(source, p);
    // Finite input can still leave the float range, or meet a zero divisor, in the perspective
    // transforms; one such vertex fails the whole mesh.
    if (!finite(p)) {
      return std::unexpected(
          fmt::format("surface export transform overflow at document slot {}", object.node));
    }
    return {};
  };
  for (Point3f& p : mesh->points) {
    if (auto r = place(p); !r) return std::unexpected(r.error());
  }
  // Cap triangles hold their own copies of the corners, so placing the mesh points does not move
  // them.
  for (geometry::Triangle3f& t : mesh->cap_triangles) {
    for (Point3f* p : {&t.a, &t.b, &t.c}) {
      if (auto r = place(*p); !r) return std::unexpected(r.error());
    }
  }
  return std::move(*mesh);
}

}  // namespace ov::raster
