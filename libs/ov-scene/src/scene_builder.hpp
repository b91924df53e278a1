// The scene under construction and the emission of document objects into it: admission, the
// per-kind emission, Group containers and member detachment, and the nested builders that expand
// references into library geometry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>

#include "orvacad-jcd/model.hpp"
#include "ov-scene/gem_library.hpp"
#include "ov-scene/scene_root_lists.hpp"

namespace ov::scene {

// Limits and path of one reference expansion.
struct ExpansionState {
  std::set<std::uint64_t> expansion_visited;
  std::uint64_t node_budget = 100'000;
  std::uint64_t geometry_budget = 536'870'912;
};

// The texture mapping of an object: matrix and mode byte.
struct TextureMapping {
  Mat4 matrix;
  std::uint32_t mode = 0;
};

struct PushedObject {
  std::int32_t kind = 0;
  std::vector<Point3f> points;
  SurfaceGridRecord grid;
  std::optional<FacetTopology> facet;
  std::string material_name;
  TextureMapping mapping;
  std::uint64_t node = 0;
  Mat4 frame_a;
  Mat4 frame_b;
};

class SceneBuilder {
 public:
  SceneBuilder(SceneRootLists& lists, const GemLibrary* library,
               std::optional<ExpansionState> expansion = std::nullopt)
      : lists_(lists), library_(library), expansion_(std::move(expansion)) {}

  // Admission of one object (a top-level object or a Group member); returns the number of
  // subtrees appended at the current position.
  std::uint32_t admit_object(const jcd::JcdObject& object, std::uint64_t node,
                             const Mat4& placement);
  std::uint32_t emit_object(const jcd::JcdObject& object, std::uint64_t node,
                            const Mat4& placement);
  std::uint32_t close_container(std::uint64_t position, std::uint32_t count);
  // Moves a member's subtree into `detached` when its classification asks for it; true when the
  // subtree stays in place.
  std::expected<bool, std::string> detach_member(const jcd::JcdObject& member, std::uint64_t node,
                                                 std::uint64_t start, std::uint64_t depth,
                                                 bool independent);
  void push_scene_object(PushedObject pushed);
  void push_facet_object(const Mat4& transform, std::vector<Point3f> points,
                         std::vector<Point3f> placed_points, std::string name,
                         const TextureMapping& mapping, FacetTopology facet);
  std::uint64_t open_container(std::uint32_t mode);
  std::expected<void, std::string> charge_geometry(std::uint64_t bytes);
  void adopt_group_identity(std::uint64_t mark, const std::string& name,
                            const TextureMapping& mapping);
  std::expected<std::uint32_t, std::string> expand_reference(
      const jcd::JcdObject& object, const Mat4& transform,
      const std::optional<std::string>& inherited_name, std::uint64_t depth);

 private:
  std::uint32_t skip(std::int32_t kind);
  std::uint32_t emit_surface(const jcd::Surface& surface, std::uint64_t node);
  std::uint32_t emit_facet(const jcd::Facet& facet, std::uint64_t node);
  std::uint32_t emit_block(const jcd::Block& block, std::uint64_t node);
  std::uint32_t emit_group(const jcd::JcdObject& object, const jcd::Group& group,
                           std::uint64_t node, const Mat4& placement);
  std::uint32_t emit_reference(const jcd::Ref& ref, std::uint64_t node, const Mat4& placement);
  std::expected<std::uint32_t, std::string> expand_facet(const jcd::Facet& facet,
                                                         const Mat4& transform,
                                                         const std::string& name);
  std::expected<std::uint32_t, std::string> expand_surface(const jcd::Surface& surface,
                                                           const Mat4& transform,
                                                           const std::string& name);
  std::expected<std::uint32_t, std::string> expand_block(const jcd::JcdObject& object,
                                                         const Mat4& transform,
                                                         const std::string& name);
  std::expected<std::uint32_t, std::string> expand_group(const jcd::JcdObject& object,
                                                         const jcd::Group& group,
                                                         const Mat4& transform,
                                                         const std::string& name,
                                                         std::uint64_t depth);
  std::expected<std::uint32_t, std::string> expand_ref(const jcd::Ref& ref, const Mat4& transform,
                                                       const std::string& name,
                                                       std::uint64_t depth);

  SceneRootLists& lists_;
  const GemLibrary* library_;
  std::optional<ExpansionState> expansion_;
};

// Shared helpers of emission and expansion.
Mat4 header_matrix(const jcd::Matrix& words);
TextureMapping texture_mapping(std::uint32_t kind, const jcd::JcdObjectHeader& header);
// Copies polygon indices, reversing each polygon's winding (first corner kept) when flags bit 18
// is set; polygons that run past the end are left as they are.
std::vector<std::uint32_t> copy_facet_indices(std::span<const std::int32_t> sizes,
                                              std::span<const std::uint32_t> indices,
                                              std::uint32_t flags);
std::expected<std::vector<Point3f>, std::string> transform_points_checked(
    const Mat4& transform, std::span<const Point3f> points);
std::expected<void, std::string> apply_reference_transform(SceneObject& object,
                                                           const Mat4& transform);
// The context a Group hands its members: depth unchanged, independent when already so or when
// the Group shows nothing of its own.
std::expected<std::pair<std::uint64_t, bool>, std::string> group_context(
    std::uint64_t subtractor_depth, bool independent, const jcd::JcdObject& group);

inline bool is_shown_state(std::uint32_t state) { return state < 2; }

}  // namespace ov::scene
