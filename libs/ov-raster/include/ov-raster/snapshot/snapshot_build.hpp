// Turning a built scene into a raster scene snapshot: the writer that lays a RasterSceneInput
// out as one QTRS blob, the builder that fills that input from a SceneRootLists and its render
// materials for one camera and image size, and the scene-space triangle mesh of a surface object.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "ov-core/cancel.hpp"
#include "ov-geometry/surface_export.hpp"
#include "ov-raster/snapshot/snapshot.hpp"
#include "ov-scene/material_resources/render_materials.hpp"
#include "ov-scene/scene_root_lists.hpp"

namespace ov::raster {

// The camera of one snapshot, in the order the header stores it.
struct SnapshotCamera {
  Mat4 view = Mat4::identity();        // world to eye
  Mat4 projection = Mat4::identity();  // eye to pixel column, row and depth
  Mat4 third = Mat4::identity();       // copied unchanged
};

// The blob of `input`, sized first and allocated once. Refused with Invalid (nothing written,
// the input untouched): more than 25,565,279 objects; a section offset, payload offset or
// length, texture offset or length or the node table's start at or beyond 2^32; width or height
// 0; root not below a non-zero node count; a texture whose width or height (as i32) is outside
// 1..16,384, whose stride is below 3 x width or above 1,048,576, or whose pixel count differs
// from height x stride (the reader refuses the same textures, so no written blob is unreadable).
std::expected<QtrsSnapshot, SnapshotError> write_qtrs_snapshot(const RasterSceneInput& input);

// The snapshot of `scene` seen by `camera`: surfaces as surface records, facet meshes as facet
// records, all parts of each Block as one Block record with padded sides and placed caps, one
// material record per object record (the given ones, or the defaults when `materials` is
// absent) and, when `include_tree` is set and the scene's tree is valid and not empty, the render
// tree with every Block part mapped to its Block's record. Every failure is Invalid: admission
// errors, materials, textures or mode refused by validate_render_materials, a material count
// other than the object count, bad or overlapping Block ranges, Block parts that are not Block
// surfaces or break their limits, failing caps or payloads, surfaces whose points do not fill
// their grid, objects with neither a grid nor a facet topology, an undecodable tree, and every
// refusal of the writer.
std::expected<QtrsSnapshot, SnapshotError> build_raster_snapshot(
    const scene::SceneRootLists& scene, const SnapshotCamera& camera, std::uint32_t width,
    std::uint32_t height, bool include_tree,
    std::optional<std::span<const scene::RenderMaterial>> materials,
    std::span<const texture::TextureImage> textures, std::uint32_t shading_mode);

// The same with the materials, pictures and mode of `materials`.
std::expected<QtrsSnapshot, SnapshotError> build_raster_snapshot_with_materials(
    const scene::SceneRootLists& scene, const SnapshotCamera& camera, std::uint32_t width,
    std::uint32_t height, bool include_tree, const scene::RenderMaterials& materials);

// `p` moved by the source's placement and then by its outer placement, each time as a row vector
// accumulated in f64 and rounded to f32, with the perspective scaling of element 11.
Point3f place_surface_point(const scene::SurfaceSource& source, Point3f p);

// The triangle mesh of one surface object in scene space: sampled from its source controls
// (with end caps for a document Surface, without for a Block part) and moved by
// place_surface_point. Errors: "missing surface shape", "missing surface export source",
// "surface at document slot {node}: {sampling error}", "surface preparation cancelled" (the flag
// is read before the first point and every 1024th after it), "surface export transform overflow
// at document slot {node}".
std::expected<geometry::SurfaceMesh, std::string> scene_surface_mesh(
    const scene::SceneObject& object, const core::CancelFlag* cancel = nullptr);

}  // namespace ov::raster
