// A document's scene: its renderable objects, its Blocks and the render tree that says how the
// objects combine (all solids united, all cutters subtracted from that union, independent entries
// such as placed library stones beside them), with the references met and the diagnostics.
// Every renderer, the metal mass and the stone list start from this value. Built once, then
// immutable and shared read-only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-geometry/surface_export.hpp"
#include "ov-modeling/block.hpp"
#include "ov-scene/gem_library.hpp"

namespace ov::scene {

// One node of the render tree, also stored byte for byte in the raster snapshot (16 bytes).
// The tree is a preorder list: a container is followed by its children's subtrees in order.
struct RenderNode {
  std::uint32_t kind = 0;         // kLeaf or kContainer
  std::uint32_t mode = 0;         // containers: kUnion, kIntersection, kDifference; leaves 0
  std::int32_t object_index = 0;  // leaves: index into `objects`; containers: -1
  std::uint32_t child_count = 0;

  static constexpr std::uint32_t kLeaf = 0;
  static constexpr std::uint32_t kContainer = 1;
  static constexpr std::uint32_t kUnion = 2;
  static constexpr std::uint32_t kIntersection = 3;
  static constexpr std::uint32_t kDifference = 4;  // the first child minus the others

  static RenderNode leaf(std::int32_t object) { return {kLeaf, 0, object, 0}; }
  static RenderNode container(std::uint32_t mode, std::uint32_t children = 0) {
    return {kContainer, mode, -1, children};
  }
  bool operator==(const RenderNode&) const = default;
};
static_assert(sizeof(RenderNode) == 16);

// The caller's layer switches: bytes 0 to 19 enable layers 0 to 19 (enabled when exactly 1);
// the other bytes are carried and not read.
struct LayerOptions {
  std::array<std::uint8_t, 40> bytes{};
  static LayerOptions all_enabled() {
    LayerOptions o;
    o.bytes.fill(1);
    return o;
  }
};

struct AdmissionError {
  std::uint64_t node = 0;  // index into `nodes`
  std::string message;
};

struct ReferenceFailure {
  std::uint64_t node = 0;  // the Ref object's node
  std::string message;
};

enum class RootCategory : std::uint8_t { Solid = 0, Cutter = 1, Independent = 2 };

// One document object or Group member, in depth-first preorder of the document.
struct SceneNode {
  std::optional<std::uint64_t> parent;
  std::vector<std::uint64_t> children;
  std::int32_t kind = 0;    // JCD type id
  std::uint32_t state = 0;  // shown when 0 or 1
  std::int32_t layer = 0;
  bool subtractors_shown = false;
  bool in_scene = false;
  std::uint8_t group_subtype = 0;
};

// A detached subtree waiting for assembly.
struct RootEntry {
  std::vector<RenderNode> render_nodes;
  std::uint64_t node = 0;
  RootCategory category = RootCategory::Solid;
};

// Grid fields as the surface sampler takes them.
struct SurfaceGridRecord {
  std::uint32_t present = 0;
  std::uint32_t u_start = 0;
  std::uint32_t v_start = 0;
  std::uint32_t u_end = 0;
  std::uint32_t v_end = 0;
  std::uint32_t u_closed = 0;
  std::uint32_t v_closed = 0;
  std::uint32_t u_count = 0;
  std::uint32_t v_count = 0;
  std::uint32_t u_subdivisions = 0;
  std::uint32_t v_subdivisions = 0;
  std::uint32_t orientation = 0;
  bool operator==(const SurfaceGridRecord&) const = default;
};

// The record as the surface sampler's grid (negative control counts read as 0).
geometry::SurfaceGrid surface_grid_of(const SurfaceGridRecord& record);

// Where a grid object's controls come from.
struct SurfaceSource {
  std::vector<Point3f> control_points;  // before `placement`
  Mat4 placement;        // identity for a JCD Surface, the Block placement for a Block part
  Mat4 outer_placement;  // identity, or the composed reference transform of an expansion
  bool from_document = true;
};

struct FacetTopology {
  std::vector<std::int32_t> polygon_sizes;
  std::vector<std::uint32_t> polygon_indices;
  std::uint8_t bit17_clear = 0;
};

// One renderable leaf: a grid (JCD Surface or Block part, kind 3) or a facet mesh (kind 4).
struct SceneObject {
  std::vector<Point3f> points;         // library coordinates for expansion instances
  std::vector<Point3f> placed_points;  // scene coordinates
  std::string material_name;
  std::optional<SurfaceSource> surface_source;
  std::optional<FacetTopology> facet;
  SurfaceGridRecord grid;
  std::uint64_t node = 0;
  Mat4 frame_a;
  Mat4 frame_b;
  std::uint64_t leaf = 0;
  std::int32_t kind = 0;
  Mat4 mapping_matrix;
  std::uint32_t mapping_mode = 0;
  std::uint8_t instanced = 0;
  std::uint8_t group_may_rename = 1;
  // 1 where a holder that only reads the scene coordinates let `placed_points` go because they
  // were `points` bit for bit; read them through scene_points() there.
  std::uint8_t placed_are_points = 0;

  std::span<const Point3f> scene_points() const {
    return placed_are_points != 0 ? std::span<const Point3f>(points)
                                  : std::span<const Point3f>(placed_points);
  }
};

struct SceneBlock {
  std::vector<modeling::BlockBoundary> contours;
  std::uint64_t first_object = 0;
  std::uint64_t last_object = 0;
  std::int64_t depth_axis = 0;
  std::uint64_t node = 0;
  Mat4 placement;
  Mat4 frame_transform;
  Mat4 frame_transform_copy;
  std::int32_t handedness = -1;
};

struct ReferenceExpansion {
  std::uint64_t library_slot = 0;
  Mat4 chain_transform;
};

struct ReferenceInstance {
  std::optional<ReferenceExpansion> expansion;
  std::uint64_t node = 0;
  Mat4 reference_transform;
  Mat4 frame_a;
  Mat4 frame_b;
  Mat4 placed_transform;
  std::int32_t target = 0;
};

struct SceneRootLists {
  std::vector<AdmissionError> admission_errors;
  std::vector<RootEntry> detached;  // empty in a finished value
  std::vector<SceneObject> objects;
  std::vector<SceneBlock> blocks;
  std::vector<SceneNode> nodes;
  std::vector<ReferenceInstance> references;
  std::vector<RenderNode> render_tree;
  std::vector<ReferenceFailure> reference_failures;
  LayerOptions layer_options;
  std::uint64_t subtractor_depth = 0;  // 0 in a finished value
  bool independent = false;            // false in a finished value
  std::array<std::uint64_t, 3> category_counts{};
  std::uint64_t dropped_cutters = 0;
  std::map<std::int32_t, std::uint64_t> objects_by_kind;
  std::map<std::int32_t, std::uint64_t> skipped_by_kind;
  std::uint64_t unresolved_references = 0;
  std::uint64_t expanded_references = 0;
  std::optional<std::uint16_t> unsupported_group_subtype;
  bool render_tree_valid = true;
};

// The scene of a document's top-level objects. `placement_mode` 0 (the only one callers use)
// means stored coordinates are scene coordinates. Never fails: problems become admission errors,
// reference failures, skip counts or a cleared `render_tree_valid`.
SceneRootLists build_scene_root_lists(std::span<const jcd::JcdEntry> objects,
                                      std::uint8_t placement_mode, const GemLibrary* library,
                                      const LayerOptions& layer_options);

// The object's header name as UTF-8 (invalid sequences replaced by U+FFFD), white space trimmed.
std::string object_material_name(std::span<const std::uint8_t> name);

}  // namespace ov::scene
