// Expansion of a referenced library object into scene objects, Blocks and render nodes, under
// limits of depth, visited objects and geometry bytes.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ov-api/group_state.hpp"
#include "ov-texture/texture_uv.hpp"
#include "ov-scene/reference_chain.hpp"
#include "scene_builder.hpp"

namespace ov::scene {
namespace {

// Limits for one expansion. Each visit to an object is charged a flat amount of geometry bytes, so
// even objects without points use up the budget.
constexpr std::uint64_t kMaxExpansionDepth = 127;
constexpr std::uint64_t kVisitCharge = 256;
constexpr std::uint32_t kMaxSurfaceCount = 1024;
constexpr std::uint32_t kMaxSubdivision = 4096;
constexpr std::uint32_t kBit17 = 0x20000;

// Sticks at the largest value instead of wrapping, so a huge size cannot turn into a small charge
// that passes the budget.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Dividing first finds the overflow without causing it; a of 0 is let through to avoid dividing
  // by zero.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

bool finite(const Point3f& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

std::vector<Point3f> xyz(std::span<const jcd::JcdPoint> points) {
  std::vector<Point3f> out;
  out.reserve(points.size());
  for (const jcd::JcdPoint& p : points) out.push_back({p.x, p.y, p.z});
  return out;
}

}  // namespace

// Fails as a whole at the first point that is not finite, so a caller never gets a partly moved
// list. The result keeps the order and number of the input.
std::expected<std::vector<Point3f>, std::string> transform_points_checked(
    const Mat4& transform, std::span<const Point3f> points) {
  std::vector<Point3f> out;
  out.reserve(points.size());
  for (const Point3f& p : points) {
    const Point3f moved = texture::project_texture_uv(transform, p);
    if (!finite(moved)) return std::unexpected("reference produces non-finite geometry");
    out.push_back(moved);
  }
  return out;
}

// Keeps the object's own points and stores the moved ones beside them. An object of kind 3 keeps
// the frame_b it was built with. The points are checked before anything is written, so on failure
// the object is unchanged.
std::expected<void, std::string> apply_reference_transform(SceneObject& object,
                                                           const Mat4& transform) {
  auto placed = transform_points_checked(transform, object.points);
  if (!placed) return std::unexpected(placed.error());
  object.placed_points = std::move(*placed);
  object.frame_a = transform;
  if (object.kind != 3) object.frame_b = transform;
  object.instanced = 1;
  if (object.surface_source) object.surface_source->outer_placement = transform;
  return {};
}

// Once independent, a group stays so and is not classified at all. Otherwise it becomes
// independent only when its class is kShowsNothing. The depth is passed through unchanged.
std::expected<std::pair<std::uint64_t, bool>, std::string> group_context(
    std::uint64_t subtractor_depth, bool independent, const jcd::JcdObject& group) {
  if (independent) return std::pair{subtractor_depth, true};
  const auto category = api::classify_root(group);
  if (!category) return std::unexpected(category.error().display());
  return std::pair{subtractor_depth, *category == api::RootClass::kShowsNothing};
}

void SceneBuilder::push_facet_object(const Mat4& transform, std::vector<Point3f> points,
                                     std::vector<Point3f> placed_points, std::string name,
                                     const TextureMapping& mapping, FacetTopology facet) {
  SceneObject object;
  object.points = std::move(points);
  object.placed_points = std::move(placed_points);
  object.material_name = std::move(name);
  object.facet = std::move(facet);
  object.node = 0;
  object.frame_a = transform;
  object.frame_b = transform;
  // Object and leaf point at each other by index, so both indexes are taken before either list
  // grows. With 5 nodes and 3 objects, the object stores leaf 5 and the new node stores object 3.
  object.leaf = lists_.render_tree.size();
  object.kind = 4;
  object.mapping_matrix = mapping.matrix;
  object.mapping_mode = mapping.mode;
  object.instanced = 1;
  lists_.render_tree.push_back(RenderNode::leaf(static_cast<std::int32_t>(lists_.objects.size())));
  lists_.objects.push_back(std::move(object));
}

// A charge equal to what is left is accepted. On refusal nothing is deducted, and without a
// running expansion every charge is refused.
std::expected<void, std::string> SceneBuilder::charge_geometry(std::uint64_t bytes) {
  if (!expansion_ || expansion_->geometry_budget < bytes) {
    return std::unexpected("reference expansion exceeds geometry byte limit");
  }
  expansion_->geometry_budget -= bytes;
  return {};
}

// Gives a group's name and mapping to the object its member produced, but only if that member came
// down to a single leaf. `mark` is the tree index where the member's nodes begin. If the path
// branches, or the leaf does not lead to a renamable object, nothing changes.
void SceneBuilder::adopt_group_identity(std::uint64_t mark, const std::string& name,
                                        const TextureMapping& mapping) {
  auto& tree = lists_.render_tree;
  std::uint64_t at = mark;
  if (at >= tree.size()) return;
  while (tree[at].kind == RenderNode::kContainer) {
    if (tree[at].child_count != 1 || at + 1 >= tree.size()) return;
    // The tree is in preorder, so the only child of a container is the next node.
    ++at;
  }
  const RenderNode& leaf = tree[at];
  if (leaf.kind != RenderNode::kLeaf || leaf.object_index < 0 ||
      static_cast<std::uint64_t>(leaf.object_index) >= lists_.objects.size()) {
    return;
  }
  SceneObject& object = lists_.objects[static_cast<std::size_t>(leaf.object_index)];
  if (object.group_may_rename != 1) return;
  object.material_name = name;
  object.mapping_matrix = mapping.matrix;
  object.mapping_mode = mapping.mode;
}

// Central step of the expansion, which groups and references call again for their content. The
// limits are charged before the object is looked at, so kinds that add nothing cost a visit too.
// The result is what the enclosing container adds to its child count. It needs expansion_ to be
// set.
std::expected<std::uint32_t, std::string> SceneBuilder::expand_reference(
    const jcd::JcdObject& object, const Mat4& transform,
    const std::optional<std::string>& inherited_name, std::uint64_t depth) {
  if (depth > kMaxExpansionDepth) {
    return std::unexpected("reference/group expansion exceeds depth limit");
  }
  if (expansion_->node_budget == 0)
    return std::unexpected("reference expansion exceeds node limit");
  --expansion_->node_budget;
  if (expansion_->geometry_budget < kVisitCharge) {
    return std::unexpected("reference expansion exceeds geometry byte limit");
  }
  expansion_->geometry_budget -= kVisitCharge;
  // A reference hands its name down, so it replaces that of the object it leads to; through nested
  // references the outermost name wins. Group members come with no inherited name and use their
  // own.
  const std::string name =
      inherited_name ? *inherited_name : object_material_name(object.header().name);
  return std::visit(
      [&](const auto& kind) -> std::expected<std::uint32_t, std::string> {
        using T = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<T, jcd::Facet>) {
          return expand_facet(kind, transform, name);
        } else if constexpr (std::is_same_v<T, jcd::Surface>) {
          return expand_surface(kind, transform, name);
        } else if constexpr (std::is_same_v<T, jcd::Block>) {
          return expand_block(object, transform, name);
        } else if constexpr (std::is_same_v<T, jcd::Group>) {
          return expand_group(object, kind, transform, name, depth);
        } else if constexpr (std::is_same_v<T, jcd::Ref>) {
          return expand_ref(kind, transform, name, depth);
        } else {
          return 0u;  // Curves and Axes add nothing
        }
      },
      object.kind);
}

std::expected<std::uint32_t, std::string> SceneBuilder::expand_facet(const jcd::Facet& facet,
                                                                     const Mat4& transform,
                                                                     const std::string& name) {
  if (facet.polygon_sizes.empty()) return 0u;
  // Charged before any list is copied, so an oversized facet is refused without the memory for it.
  // 24 bytes per point cover three floats in the original and three in the placed list: 8 points,
  // 6 polygons, 24 indices and an empty name cost 192 + 24 + 96 = 312.
  std::uint64_t charge = saturating_mul(24, facet.points.size());
  charge = saturating_add(charge, saturating_mul(4, facet.polygon_sizes.size()));
  charge = saturating_add(charge, saturating_mul(4, facet.polygon_indices.size()));
  charge = saturating_add(charge, name.size());
  if (auto charged = charge_geometry(charge); !charged) return std::unexpected(charged.error());
  std::vector<Point3f> points = xyz(facet.points);
  auto placed = transform_points_checked(transform, points);
  if (!placed) return std::unexpected(placed.error());
  FacetTopology topology{
      facet.polygon_sizes,
      copy_facet_indices(facet.polygon_sizes, facet.polygon_indices, facet.header.flags),
      static_cast<std::uint8_t>((facet.header.flags & kBit17) == 0)};
  std::uint64_t sum = 0;
  bool valid = true;
  for (std::int32_t size : topology.polygon_sizes) {
    if (size < 3) {
      valid = false;
      break;
    }
    sum += static_cast<std::uint64_t>(size);  // at most 2^31 per size: no overflow in 64 bits
  }
  // The sizes must use up the index list exactly: two triangles need 6 indices, no more and no
  // fewer.
  valid = valid && sum == topology.polygon_indices.size();
  for (std::uint32_t index : topology.polygon_indices) {
    if (!valid) break;
    // Indexes count from 0 here, so one equal to the number of points is already outside.
    valid = index < points.size();
  }
  if (!valid) return std::unexpected("invalid referenced facet topology");
  push_facet_object(transform, std::move(points), std::move(*placed), name,
                    texture_mapping(4, facet.header), std::move(topology));
  return 1u;
}

std::expected<std::uint32_t, std::string> SceneBuilder::expand_surface(const jcd::Surface& surface,
                                                                       const Mat4& transform,
                                                                       const std::string& name) {
  // A surface with fewer than two rows or columns adds nothing and is no error. Counts of 2^31 or
  // more turn negative in the cast and end here as well. No geometry is charged beyond the visit.
  if (static_cast<std::int32_t>(surface.rows) < 2 ||
      static_cast<std::int32_t>(surface.columns) < 2) {
    return 0u;
  }
  // A 4 by 4 grid with a name of 5 bytes costs 16 * 36 + 5 = 581.
  const std::uint64_t charge =
      saturating_add(saturating_mul(36, surface.points.size()), name.size());
  if (auto charged = charge_geometry(charge); !charged) return std::unexpected(charged.error());
  std::vector<Point3f> controls = xyz(surface.points);
  // Seen as unsigned, a negative subdivision becomes a huge number and fails the same upper limit.
  // The product is formed in 64 bits, and the points must fill the grid exactly.
  if (surface.rows > kMaxSurfaceCount || surface.columns > kMaxSurfaceCount ||
      static_cast<std::uint32_t>(surface.row_subdivision) > kMaxSubdivision ||
      static_cast<std::uint32_t>(surface.column_subdivision) > kMaxSubdivision ||
      controls.size() != static_cast<std::uint64_t>(surface.rows) * surface.columns) {
    return std::unexpected("invalid referenced surface controls");
  }
  const SurfaceGridRecord grid{1,
                               surface.row_start_flag,
                               surface.column_start_flag,
                               surface.row_end_flag,
                               surface.column_end_flag,
                               surface.row_closed,
                               surface.column_closed,
                               surface.rows,
                               surface.columns,
                               static_cast<std::uint32_t>(surface.row_subdivision),
                               static_cast<std::uint32_t>(surface.column_subdivision),
                               static_cast<std::uint32_t>(surface.orientation)};
  push_scene_object({3, controls, grid, std::nullopt, name, texture_mapping(3, surface.header), 0,
                     header_matrix(surface.header.facet_frame),
                     header_matrix(surface.header.placement)});
  SceneObject& object = lists_.objects.back();
  // The points must be in place before the transform is applied, because the placed points are
  // computed from them.
  object.points = std::move(controls);
  if (auto applied = apply_reference_transform(object, transform); !applied) {
    return std::unexpected(applied.error());
  }
  return 1u;
}

// Builds the Block's parts at the identity in a union container of their own, then places each new
// part with the reference's transform. The parts are known only once they are emitted, so their
// bytes are charged afterwards.
std::expected<std::uint32_t, std::string> SceneBuilder::expand_block(const jcd::JcdObject& object,
                                                                     const Mat4& transform,
                                                                     const std::string& name) {
  const std::uint64_t container = open_container(RenderNode::kUnion);
  // Marks where the new parts begin; the loop below touches only objects from here on, so those
  // added earlier keep their name and placement.
  const std::uint64_t first = lists_.objects.size();
  const std::uint64_t blocks_before = lists_.blocks.size();
  const std::uint32_t parts = emit_object(object, 0, Mat4::identity());
  if (parts == 0) return std::unexpected("referenced Block generated no usable geometry");
  for (std::size_t i = first; i < lists_.objects.size(); ++i) {
    SceneObject& part = lists_.objects[i];
    const std::uint64_t charge = saturating_add(
        saturating_add(saturating_mul(36, part.points.size()), name.size()), kVisitCharge);
    if (auto charged = charge_geometry(charge); !charged) return std::unexpected(charged.error());
    part.material_name = name;
    auto placed = transform_points_checked(transform, part.points);
    if (!placed) return std::unexpected(placed.error());
    part.placed_points = std::move(*placed);
    part.frame_a = transform;
    // Kind 3 keeps its own frame_b, as in apply_reference_transform.
    if (part.kind != 3) part.frame_b = transform;
    part.instanced = 1;
    if (part.surface_source) part.surface_source->outer_placement = transform;
  }
  if (lists_.blocks.size() == blocks_before && lists_.blocks.empty()) {
    return std::unexpected("missing referenced Block caps");
  }
  SceneBlock& block = lists_.blocks.back();
  std::uint64_t charge = 0;
  for (const modeling::BlockBoundary& contour : block.contours) {
    // Each contour costs 12 bytes per control plus 128, so one with 4 controls costs 176.
    charge =
        saturating_add(charge, saturating_add(saturating_mul(12, contour.controls.size()), 128));
  }
  if (auto charged = charge_geometry(charge); !charged) return std::unexpected(charged.error());
  block.frame_transform = transform;
  return close_container(container, parts);
}

// Opens a container for the group and expands the shown members into it. In a difference the first
// member is the body, and the others are taken away from it. Members share the group's transform,
// and each runs with its own subtractor depth and independence, set in lists_ for the call and put
// back after it.
std::expected<std::uint32_t, std::string> SceneBuilder::expand_group(const jcd::JcdObject& object,
                                                                     const jcd::Group& group,
                                                                     const Mat4& transform,
                                                                     const std::string& name,
                                                                     std::uint64_t depth) {
  auto context = group_context(lists_.subtractor_depth, lists_.independent, object);
  if (!context) return std::unexpected(context.error());
  const auto [group_depth, group_independent] = *context;
  // Only the low byte selects the subtype; higher bits of group_kind are ignored.
  const std::uint8_t subtype = static_cast<std::uint8_t>(group.group_kind & 0xFF);
  // A member takes part if its state can be read and is 0 or 1; a state that cannot be read counts
  // as hidden.
  auto shown = [&](std::size_t i) {
    const auto state = api::group_member_state(object, i);
    return state && static_cast<std::uint32_t>(*state) < 2;
  };
  std::uint32_t mode;
  if (subtype == 2 || subtype == 3) {
    mode = subtype;
  } else if (subtype == 4) {
    // With its first member hidden a difference has no body, so it ends before a container is
    // opened.
    if (group.members.empty() || !shown(0)) return 0u;
    mode = RenderNode::kDifference;
  } else {
    return std::unexpected(fmt::format("unsupported reference Group subtype {}", subtype));
  }
  const bool difference = mode == RenderNode::kDifference;
  const std::uint64_t main = open_container(mode);
  const TextureMapping mapping = texture_mapping(32, group.header);
  const std::uint64_t saved_depth = lists_.subtractor_depth;
  const bool saved_independent = lists_.independent;
  std::uint32_t direct = 0;
  std::uint32_t subtractors = 0;
  std::optional<std::uint64_t> subtractor_union;
  for (std::size_t i = 0; i < group.members.size(); ++i) {
    if (!shown(i)) continue;
    std::uint64_t member_depth = group_depth;
    bool member_independent = group_independent;
    if (difference && i >= 1) {
      // The first member gave nothing to cut from, so the remaining members are not expanded.
      if (direct == 0) break;
      // Several subtractors are gathered under one union, so A, B, C becomes A minus the union of
      // B and C. The count includes hidden members: with B hidden, C still gets the union. With
      // two members the subtractor is a direct child.
      if (group.members.size() >= 3 && !subtractor_union) {
        subtractor_union = open_container(RenderNode::kUnion);
      }
      // Subtractors go one level deeper and count as independent, whatever the group's own context
      // is.
      member_depth = group_depth + 1;
      member_independent = true;
    }
    // The member's first node will get this index, so the mark has to be taken before the
    // expansion and after the subtractor union is opened.
    const std::uint64_t mark = lists_.render_tree.size();
    lists_.subtractor_depth = member_depth;
    lists_.independent = member_independent;
    auto added = expand_reference(group.members[i], transform, std::nullopt, depth + 1);
    if (!added) return std::unexpected(added.error());
    lists_.subtractor_depth = saved_depth;
    lists_.independent = saved_independent;
    std::uint32_t result = *added;
    // Must come before detach_member, while the member's nodes still begin at the mark. A group
    // without a name leaves the member's own name and mapping alone.
    if (result > 0 && !name.empty()) adopt_group_identity(mark, name, mapping);
    if (result > 0) {
      auto kept = detach_member(group.members[i], 0, mark, member_depth, member_independent);
      if (!kept) return std::unexpected(kept.error());
      // A member that is not kept no longer counts as a child. If this is the first member of a
      // difference, direct stays 0 and the loop stops at the next shown member.
      if (!*kept) result = 0;
    }
    (subtractor_union ? subtractors : direct) += result;
  }
  // Closed before the main container, since it lies inside it; its own result then counts towards
  // the main container's children.
  if (subtractor_union) direct += close_container(*subtractor_union, subtractors);
  return close_container(main, direct);
}

// A whole chain of references is resolved in one step, so it uses one level of depth however long
// it is. The target is then expanded with the combined transform and the name of this reference.
std::expected<std::uint32_t, std::string> SceneBuilder::expand_ref(const jcd::Ref& ref,
                                                                   const Mat4& transform,
                                                                   const std::string& name,
                                                                   std::uint64_t depth) {
  auto resolved = resolve_reference_chain(*library_, static_cast<std::int32_t>(ref.target),
                                          header_matrix(ref.transform));
  if (!resolved) return std::unexpected(resolved.error());
  const std::uint64_t slot = resolved->slot->library_index;
  // The set holds the slots now being expanded, from the outermost reference inwards. A slot met
  // again inside itself is a cycle, for example a group in the library with a member that refers
  // back to the group.
  if (!expansion_->expansion_visited.insert(slot).second) {
    return std::unexpected(
        fmt::format("cyclic reference/group expansion at library slot {}", slot));
  }
  // The chain's transform acts on a point first and the transform passed in acts last, the same
  // order as within the chain.
  const Mat4 composed = geometry::transform::mat4_mul(resolved->transform, transform);
  for (float v : composed.m) {
    if (!std::isfinite(v))
      return std::unexpected("reference/group matrix composition is non-finite");
  }
  const std::uint64_t saved_depth = lists_.subtractor_depth;
  const bool saved_independent = lists_.independent;
  // Referenced content is always expanded as independent, so groups inside it skip classification
  // in group_context.
  lists_.independent = true;
  auto inner = expand_reference(resolved->slot->object, composed, name, depth + 1);
  if (!inner) return inner;
  lists_.subtractor_depth = saved_depth;
  lists_.independent = saved_independent;
  // The slot leaves the set once its content is done, so two members side by side may refer to the
  // same library object. Without this the second would be taken for a cycle.
  expansion_->expansion_visited.erase(slot);
  return inner;
}

}  // namespace ov::scene
