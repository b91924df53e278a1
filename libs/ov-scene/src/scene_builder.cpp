/*
 * Turns document objects into scene objects plus a flat render tree, in which a container node is
 * followed directly by the subtrees of its children. admit_object filters by state and layer,
 * emit_object picks the emission for the object's kind, and push_scene_object appends an object
 * together with its leaf. The returned counts tell the caller how many subtrees were added, so it
 * can fill in child_count or cut an empty container off again. Groups recurse through admit_object
 * and hand subtractor depth and independence down through the shared SceneRootLists. References
 * are built in a nested list and merged with shifted indices.
 */
#include "scene_builder.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ov-api/group_state.hpp"
#include "ov-geometry/transform.hpp"
#include "ov-scene/facet_mesh.hpp"
#include "ov-scene/reference_chain.hpp"

namespace ov::scene {
namespace {

constexpr std::uint32_t kReverseWindingFlag = 0x40000;  // bit 18
constexpr std::uint32_t kBit17 = 0x20000;
constexpr std::uint32_t kCutterFlag = 0x400;  // bit 10
// Bounds the summed control points of one Block; emit_block rejects a larger total before copying
// any point.
constexpr std::uint64_t kBlockPointLimit = 2'000'000;
// kBlock is compared with type_id(), and skipped_by_kind mixes these constants with type ids as
// keys, so the values must keep matching the document model.
constexpr std::int32_t kCurve = 2, kSurface = 3, kFacet = 4, kBlock = 5, kRef = 99;

std::int32_t kind_of(const jcd::JcdObject& object) {
  return static_cast<std::int32_t>(object.type_id());
}

std::vector<Point3f> xyz(std::span<const jcd::JcdPoint> points) {
  std::vector<Point3f> out;
  out.reserve(points.size());
  for (const jcd::JcdPoint& p : points) out.push_back({p.x, p.y, p.z});
  return out;
}

// Fields are filled by position, so the order here must follow the declaration of
// SurfaceGridRecord.
SurfaceGridRecord surface_grid(const jcd::Surface& s) {
  return {1,
          s.row_start_flag,
          s.column_start_flag,
          s.row_end_flag,
          s.column_end_flag,
          s.row_closed,
          s.column_closed,
          s.rows,
          s.columns,
          static_cast<std::uint32_t>(s.row_subdivision),
          static_cast<std::uint32_t>(s.column_subdivision),
          static_cast<std::uint32_t>(s.orientation)};
}

// Keeps the field order of surface_grid, so Block parts and plain Surfaces give the same kind of
// record. The orientation is the handedness that emit_block writes into the part beforehand.
SurfaceGridRecord part_grid(const modeling::BlockSurface& part) {
  return {1,
          part.row_start_endpoint_flag,
          part.col_start_endpoint_flag,
          part.row_end_endpoint_flag,
          part.col_end_endpoint_flag,
          part.rows_closed,
          part.cols_closed,
          part.rows,
          part.cols,
          part.row_subdivision,
          part.col_subdivision,
          static_cast<std::uint32_t>(part.orientation)};
}

}  // namespace

Mat4 header_matrix(const jcd::Matrix& words) { return matrix_of(words); }

// Only the low byte of the header flags takes part; higher bits such as the winding and cutter
// bits are masked off.
TextureMapping texture_mapping(std::uint32_t kind, const jcd::JcdObjectHeader& header) {
  const auto [matrix, mode] =
      placement_with_inverse(kind, static_cast<std::uint8_t>(header.flags & 0xFF),
                             header_matrix(header.facet_frame), header_matrix(header.placement));
  return {matrix, mode};
}

std::vector<std::uint32_t> copy_facet_indices(std::span<const std::int32_t> sizes,
                                              std::span<const std::uint32_t> indices,
                                              std::uint32_t flags) {
  std::vector<std::uint32_t> out(indices.begin(), indices.end());
  if ((flags & kReverseWindingFlag) == 0) return out;
  std::uint64_t start = 0;
  for (std::int32_t size : sizes) {
    // Going through int64 sign-extends a negative size to a value near 2^64. With start 4 and size
    // -1 the sum wraps to 3, which is below start, so the loop stops.
    const auto b = static_cast<std::uint64_t>(static_cast<std::int64_t>(size));
    if (start + b < start) break;  // the running start would wrap
    // Sizes 0 to 2 have no winding to reverse but still advance start. With start 0 and corners
    // 10, 11, 12, 13, positions 1 to 3 are reversed, which gives 10, 13, 12, 11.
    if (size >= 3 && start + b <= out.size()) {
      std::reverse(out.begin() + static_cast<std::ptrdiff_t>(start + 1),
                   out.begin() + static_cast<std::ptrdiff_t>(start + b));
    }
    start += b;
  }
  return out;
}

// Tallies an object that yields nothing and returns 0, so an emitter can return the result
// directly as its subtree count.
std::uint32_t SceneBuilder::skip(std::int32_t kind) {
  ++lists_.skipped_by_kind[kind];
  return 0;
}

std::uint32_t SceneBuilder::admit_object(const jcd::JcdObject& object, std::uint64_t node,
                                         const Mat4& placement) {
  SceneNode& scene_node = lists_.nodes[node];
  if (!is_shown_state(scene_node.state)) return 0;
  // Only top-level objects are tested against the layer options; Group members follow their Group
  // and are tested by state alone.
  if (!scene_node.parent) {
    const auto layer = static_cast<std::uint32_t>(scene_node.layer);
    // The unsigned cast turns a negative layer into a huge number, so this one comparison limits
    // the index to 0..19 before the options are read.
    if (layer > 19 || lists_.layer_options.bytes[layer] == 0) return 0;
  }
  scene_node.in_scene = true;
  if (kind_of(object) != kBlock) return emit_object(object, node, placement);
  // A Block emits one leaf per surface part, so it is wrapped in a union and counts as a single
  // subtree for the parent. With 3 parts the union gets child_count 3 and the call returns 1.
  const std::uint64_t position = open_container(RenderNode::kUnion);
  const std::uint32_t parts = emit_object(object, node, placement);
  if (parts > 0) {
    lists_.render_tree[position].child_count = parts;
    return 1;
  }
  // Nothing followed the union node, so cutting the tree back to its position removes it.
  lists_.render_tree.resize(position);
  return 0;
}

// Dispatches on the stored alternative at compile time. Surface, Facet and Block take no placement
// argument because their emitters use only the matrices held in the object itself.
std::uint32_t SceneBuilder::emit_object(const jcd::JcdObject& object, std::uint64_t node,
                                        const Mat4& placement) {
  return std::visit(
      [&](const auto& kind) -> std::uint32_t {
        using T = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<T, jcd::Surface>) {
          return emit_surface(kind, node);
        } else if constexpr (std::is_same_v<T, jcd::Facet>) {
          return emit_facet(kind, node);
        } else if constexpr (std::is_same_v<T, jcd::Block>) {
          return emit_block(kind, node);
        } else if constexpr (std::is_same_v<T, jcd::Group>) {
          return emit_group(object, kind, node, placement);
        } else if constexpr (std::is_same_v<T, jcd::Ref>) {
          return emit_reference(kind, node, placement);
        } else {
          return skip(kind_of(object));  // Curves and Axes hold no renderable geometry
        }
      },
      object.kind);
}

std::uint32_t SceneBuilder::emit_surface(const jcd::Surface& surface, std::uint64_t node) {
  // The signed casts make counts with the top bit set negative, so they are skipped along with 0
  // and 1.
  if (static_cast<std::int32_t>(surface.rows) < 2 ||
      static_cast<std::int32_t>(surface.columns) < 2) {
    return skip(kSurface);
  }
  push_scene_object(
      {kSurface, xyz(surface.points), surface_grid(surface), std::nullopt,
       object_material_name(surface.header.name), texture_mapping(kSurface, surface.header), node,
       header_matrix(surface.header.facet_frame), header_matrix(surface.header.placement)});
  return 1;
}

// Emits one leaf with an empty grid record and a topology. The topology's last field is 1 when
// flag bit 17 is clear and 0 when it is set.
std::uint32_t SceneBuilder::emit_facet(const jcd::Facet& facet, std::uint64_t node) {
  if (facet.polygon_sizes.empty()) return skip(kFacet);
  FacetTopology topology{
      facet.polygon_sizes,
      copy_facet_indices(facet.polygon_sizes, facet.polygon_indices, facet.header.flags),
      static_cast<std::uint8_t>((facet.header.flags & kBit17) == 0)};
  push_scene_object({kFacet, xyz(facet.points), SurfaceGridRecord{}, std::move(topology),
                     object_material_name(facet.header.name), texture_mapping(kFacet, facet.header),
                     node, header_matrix(facet.header.facet_frame),
                     header_matrix(facet.header.placement)});
  return 1;
}

// Builds the surface parts of a Block and appends each as a kSurface object with its own leaf. The
// checks all come before the first push, so a rejected Block leaves no objects or leaves behind.
std::uint32_t SceneBuilder::emit_block(const jcd::Block& block, std::uint64_t node) {
  std::uint64_t total = 0;
  for (const jcd::BlockSegment& segment : block.segments) {
    // Rejecting counts below 2, negative ones included, also makes the cast to unsigned below
    // exact.
    if (segment.point_count < 2) return skip(kBlock);
    const auto count = static_cast<std::uint64_t>(segment.point_count);
    if (total + count < total) return skip(kBlock);
    total += count;
  }
  // The stored points must match the summed segment counts exactly; the copy loop below indexes
  // block_points with a running position and has no bounds check of its own.
  if (block.segments.size() != block.segment_count || block.block_points.size() != total ||
      total > kBlockPointLimit) {
    return skip(kBlock);
  }
  std::vector<modeling::BlockContour> contours;
  contours.reserve(block.segments.size());
  std::size_t at = 0;
  for (const jcd::BlockSegment& segment : block.segments) {
    modeling::BlockContour contour;
    contour.subdivision = segment.segment_word;
    for (int k = 0; k < segment.point_count; ++k, ++at) {
      const jcd::Point3f& p = block.block_points[at];
      contour.controls.push_back({p.x, p.y, p.z});
    }
    contours.push_back(std::move(contour));
  }
  // The words are raw 32-bit values; the last two hold float bit patterns, so they are
  // reinterpreted rather than converted.
  const auto& words = block.block_params;
  const modeling::BlockParameters parameters{{words[0], words[1], words[2]},
                                             words[3],
                                             words[4],
                                             std::bit_cast<float>(words[5]),
                                             std::bit_cast<float>(words[6])};
  auto geometry = modeling::build_block(parameters, contours);
  if (!geometry) return skip(kBlock);
  const Mat4 placement = header_matrix(block.aux_matrix);
  const auto handedness = modeling::block_placement_handedness(placement);
  if (!handedness) return skip(kBlock);
  // The handedness comes from the placement matrix and replaces the orientation of the built
  // parts, so it must be set before part_grid copies it into the grid record.
  for (auto& part : geometry->surfaces) part.orientation = *handedness;

  const std::uint64_t first = lists_.objects.size();
  const std::string name = object_material_name(block.header.name);
  const TextureMapping mapping = texture_mapping(kBlock, block.header);
  for (const modeling::BlockSurface& part : geometry->surfaces) {
    std::vector<Point3f> placed;
    placed.reserve(part.controls.size());
    for (const Point3f& p : part.controls) {
      placed.push_back(geometry::transform::transform_point_with_perspective(placement, p));
    }
    push_scene_object({kSurface, std::move(placed), part_grid(part), std::nullopt, name, mapping,
                       node, header_matrix(block.header.facet_frame),
                       header_matrix(block.header.placement)});
    // push_scene_object has just recorded the placed points as the surface source. This replaces
    // them with the unplaced controls plus the placement matrix. The reference is used only until
    // the next push, which may move the vector's storage.
    SceneObject& object = lists_.objects.back();
    object.group_may_rename = 0;
    object.surface_source = SurfaceSource{part.controls, placement, Mat4::identity(), false};
  }
  if (lists_.objects.size() == first) return skip(kBlock);
  // Records the parts as an inclusive index range: with 10 objects before and 3 parts, first is 10
  // and last is 12.
  lists_.blocks.push_back(
      SceneBlock{std::move(geometry->boundaries), first, lists_.objects.size() - 1,
                 static_cast<std::int64_t>(static_cast<std::int32_t>(words[2])), node, placement,
                 Mat4::identity(), Mat4::identity(), *handedness});
  return static_cast<std::uint32_t>(lists_.objects.size() - first);
}

// Emits the shown members into one container and returns 1, or 0 if nothing stays in it. In a
// difference, member 0 is the base and later members are subtractors; these go into a union of
// their own when the Group has three or more members. A Group of three whose members each add one
// subtree thus becomes a difference of 2 children: the base and a union of 2.
std::uint32_t SceneBuilder::emit_group(const jcd::JcdObject& object, const jcd::Group& group,
                                       std::uint64_t node, const Mat4& placement) {
  lists_.nodes[node].group_subtype = static_cast<std::uint8_t>(group.group_kind & 0xFF);
  auto context = group_context(lists_.subtractor_depth, lists_.independent, object);
  if (!context) {
    lists_.admission_errors.push_back({node, context.error()});
    return 0;
  }
  const auto [depth, independent] = *context;
  // The Group's own matrix is multiplied in here, so nested Groups accumulate their placements on
  // the way down.
  const Mat4 member_placement =
      geometry::transform::mat4_mul(placement, header_matrix(group.aux_matrix));
  const std::uint8_t subtype = static_cast<std::uint8_t>(group.group_kind & 0xFF);
  std::uint32_t mode = RenderNode::kUnion;
  if (subtype == 2 || subtype == 3 || subtype == 4) {
    mode = subtype;
  } else {
    // An unknown subtype still has its members emitted under a union, but the tree as a whole is
    // marked invalid.
    lists_.unsupported_group_subtype = group.group_kind;
    lists_.render_tree_valid = false;
  }
  // Child node i belongs to member i, because walk_hierarchy appends children in member order.
  const std::vector<std::uint64_t> children = lists_.nodes[node].children;
  const bool difference = subtype == 4;
  // A difference without a shown base has nothing to subtract from, so the whole Group is left out
  // before any container is opened.
  if (difference) {
    if (children.empty() || !is_shown_state(lists_.nodes[children[0]].state)) return 0;
  }
  const std::uint64_t position = open_container(mode);
  const std::string name = object_material_name(group.header.name);
  const TextureMapping mapping = texture_mapping(32, group.header);
  std::uint32_t count = 0;
  std::uint32_t subtractor_count = 0;
  std::optional<std::uint64_t> subtractor_union;
  bool base_done = false;
  for (std::size_t i = 0; i < group.members.size() && i < children.size(); ++i) {
    const std::uint64_t member_node = children[i];
    if (!is_shown_state(lists_.nodes[member_node].state)) continue;
    const bool subtractor = difference && i > 0;
    if (subtractor) {
      // A base that was emitted empty or was detached leaves count at 0. Stopping here keeps a
      // subtractor from taking the base's place as first child.
      if (base_done && count == 0) break;  // the base added nothing
      if (group.members.size() >= 3 && !subtractor_union) {
        subtractor_union = open_container(RenderNode::kUnion);
      }
    }
    if (difference && i == 0) base_done = true;
    const std::uint64_t member_depth = depth + (subtractor ? 1 : 0);
    const bool member_independent = subtractor ? true : independent;
    // Depth and independence live in the shared lists, where a nested emit_group or emit_reference
    // reads them. They are set for this member only and restored afterwards, so siblings are not
    // affected.
    const std::uint64_t saved_depth = lists_.subtractor_depth;
    const bool saved_independent = lists_.independent;
    lists_.subtractor_depth = member_depth;
    lists_.independent = member_independent;
    const std::uint64_t mark = lists_.render_tree.size();
    std::uint32_t added = admit_object(group.members[i], member_node, member_placement);
    lists_.subtractor_depth = saved_depth;
    lists_.independent = saved_independent;
    if (added > 0) {
      // Must run before detach_member, which may cut the nodes from mark onwards out of the tree.
      if (!name.empty()) adopt_group_identity(mark, name, mapping);
      auto kept =
          detach_member(group.members[i], member_node, mark, member_depth, member_independent);
      // On an error the subtree stays in place and keeps its count; a detached subtree is gone
      // from the tree and must not be counted as a child.
      if (!kept) {
        lists_.admission_errors.push_back({member_node, kept.error()});
      } else if (!*kept) {
        added = 0;
      }
    }
    (subtractor_union ? subtractor_count : count) += added;
  }
  // The subtractor union adds one child to the difference, or none when every subtractor turned
  // out empty.
  if (subtractor_union) count += close_container(*subtractor_union, subtractor_count);
  if (count > 0) {
    lists_.render_tree[position].child_count = count;
    return 1;
  }
  lists_.render_tree.resize(position);
  return 0;
}

// Resolves the target through the library, expands it with a separate builder and merges the
// result. Each outcome appends one ReferenceInstance to the lists; a failed one keeps an empty
// expansion and adds a message.
std::uint32_t SceneBuilder::emit_reference(const jcd::Ref& ref, std::uint64_t node,
                                           const Mat4& placement) {
  const Mat4 own = header_matrix(ref.transform);
  ReferenceInstance instance{std::nullopt,
                             node,
                             own,
                             header_matrix(ref.header.facet_frame),
                             header_matrix(ref.header.placement),
                             geometry::transform::mat4_mul(placement, own),
                             static_cast<std::int32_t>(ref.target)};
  // Moves the instance away, so a caller has to return straight after calling it, as the uses
  // below do.
  auto fail = [&](std::string message) -> std::uint32_t {
    ++lists_.skipped_by_kind[kRef];
    ++lists_.unresolved_references;
    lists_.reference_failures.push_back({node, std::move(message)});
    lists_.references.push_back(std::move(instance));
    return 0;
  };
  if (library_ == nullptr) return fail("no gem library supplied");
  auto resolved = resolve_reference_chain(*library_, static_cast<std::int32_t>(ref.target), own);
  if (!resolved) return fail(resolved.error());
  const LibrarySlot& slot = *resolved->slot;

  // The nested lists start empty, with every layer enabled so that the document's layer switches
  // do not filter library geometry. The subtractor depth carries over and independence is forced
  // on.
  SceneRootLists nested;
  nested.layer_options = LayerOptions::all_enabled();
  nested.subtractor_depth = lists_.subtractor_depth;
  nested.independent = true;
  ExpansionState state;
  // The visited set starts with the slot being expanded.
  state.expansion_visited.insert(slot.library_index);
  SceneBuilder inner(nested, library_, std::move(state));
  auto count = inner.expand_reference(slot.object, resolved->transform,
                                      object_material_name(ref.header.name), 0);
  if (!count) return fail(count.error());
  // A zero count alone is no failure: the geometry may have been detached, and then the entries
  // merged below still carry it.
  if (*count == 0 && nested.detached.empty()) {
    return fail(fmt::format("library slot {} has no renderable geometry (type {})",
                            slot.library_index, slot.kind));
  }
  ++lists_.expanded_references;
  instance.expansion = ReferenceExpansion{slot.library_index, resolved->transform};
  lists_.references.push_back(std::move(instance));

  // Both bases must be read before anything is appended. With 5 objects and 8 tree nodes present,
  // nested object 0 becomes object 5 and a nested leaf at position 2 moves to 10.
  const std::uint64_t object_base = lists_.objects.size();
  const std::uint64_t tree_base = lists_.render_tree.size();
  auto renumber = [&](std::vector<RenderNode>& nodes) {
    for (RenderNode& n : nodes) {
      if (n.kind == RenderNode::kLeaf) {
        n.object_index =
            static_cast<std::int32_t>(n.object_index + static_cast<std::int64_t>(object_base));
      }
    }
  };
  for (SceneObject& object : nested.objects) {
    // Library geometry has no document nodes of its own, so objects, detached entries and blocks
    // are attributed to the node of the reference.
    object.node = node;
    object.leaf += tree_base;
    lists_.objects.push_back(std::move(object));
  }
  renumber(nested.render_tree);
  lists_.render_tree.insert(lists_.render_tree.end(), nested.render_tree.begin(),
                            nested.render_tree.end());
  for (RootEntry& entry : nested.detached) {
    entry.node = node;
    // Detached subtrees index into the nested object list as well, so their leaves need the same
    // shift.
    renumber(entry.render_nodes);
    lists_.detached.push_back(std::move(entry));
  }
  for (SceneBlock& block : nested.blocks) {
    block.node = node;
    block.first_object += object_base;
    block.last_object += object_base;
    lists_.blocks.push_back(std::move(block));
  }
  return *count;
}

// Finishes a container opened at position: a positive count is stored and yields 1 subtree, while
// zero cuts the tree back to position. The size check keeps resize from growing a tree that is
// already shorter.
std::uint32_t SceneBuilder::close_container(std::uint64_t position, std::uint32_t count) {
  if (count == 0) {
    if (lists_.render_tree.size() >= position) lists_.render_tree.resize(position);
    return 0;
  }
  lists_.render_tree[position].child_count = count;
  return 1;
}

std::expected<bool, std::string> SceneBuilder::detach_member(const jcd::JcdObject& member,
                                                             std::uint64_t node,
                                                             std::uint64_t start,
                                                             std::uint64_t depth,
                                                             bool independent) {
  // An independent member stays in place unless it is at depth 0 and carries the cutter flag.
  // Subtractors are independent with a depth of at least 1, so they always stay.
  if (independent && (depth != 0 || (member.header().flags & kCutterFlag) == 0)) return true;
  const auto category = api::classify_root(member);
  if (!category) return std::unexpected(category.error().display());
  RootCategory detach_as;
  // Something that shows nothing becomes an independent root if its context is not independent
  // yet; a cutter is lifted out only at depth 0. Other combinations stay in the tree.
  if (*category == api::RootClass::kShowsNothing && !independent) {
    detach_as = RootCategory::Independent;
  } else if (*category == api::RootClass::kCutter && depth == 0) {
    detach_as = RootCategory::Cutter;
  } else {
    return true;
  }
  RootEntry entry;
  // Copies the nodes from start to the end of the tree, which works only while the member's
  // subtree is the last thing appended. Leaves keep valid object indices because the object list
  // is not touched.
  entry.render_nodes.assign(lists_.render_tree.begin() + static_cast<std::ptrdiff_t>(start),
                            lists_.render_tree.end());
  lists_.render_tree.resize(start);
  entry.node = node;
  entry.category = detach_as;
  lists_.detached.push_back(std::move(entry));
  return false;
}

// Appends an object and its leaf so that they point at each other.
void SceneBuilder::push_scene_object(PushedObject pushed) {
  SceneObject object;
  // Placement mode 0: the composite matrix is the identity, which keeps every finite point.
  const Mat4 identity = Mat4::identity();
  object.points.reserve(pushed.points.size());
  for (const Point3f& p : pushed.points) {
    object.points.push_back(geometry::transform::transform_point_with_perspective(identity, p));
  }
  object.placed_points = object.points;
  object.material_name = std::move(pushed.material_name);
  object.facet = std::move(pushed.facet);
  object.grid = pushed.grid;
  // Facets pass a default grid record and keep their points only in the object. The points are
  // moved here, after the loop above has finished reading them.
  if (pushed.grid.present == 1) {
    object.surface_source = SurfaceSource{std::move(pushed.points), identity, identity, true};
  }
  object.node = pushed.node;
  object.frame_a = pushed.frame_a;
  object.frame_b = pushed.frame_b;
  // Leaf position and object index are both taken before the two push_backs, so they name the
  // slots about to be filled.
  object.leaf = lists_.render_tree.size();
  object.kind = pushed.kind;
  object.mapping_matrix = pushed.mapping.matrix;
  object.mapping_mode = pushed.mapping.mode;
  lists_.render_tree.push_back(RenderNode::leaf(static_cast<std::int32_t>(lists_.objects.size())));
  lists_.objects.push_back(std::move(object));
}

// Returns an index rather than a reference because later appends may reallocate the tree. The
// child count is filled in once the children are known.
std::uint64_t SceneBuilder::open_container(std::uint32_t mode) {
  lists_.render_tree.push_back(RenderNode::container(mode));
  return lists_.render_tree.size() - 1;
}

}  // namespace ov::scene
