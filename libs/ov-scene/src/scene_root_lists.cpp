/*
 * Builds the complete scene for a document: a node hierarchy, a list of drawn objects and one
 * render tree. walk_hierarchy numbers the objects and members first, then SceneBuilder admits the
 * roots one at a time into a scratch tree. The resulting subtrees are cut out as entries and
 * sorted into solids, cutters and independents. The final tree is assembled from these entries,
 * with the cutters subtracted from the solids. Only then are undrawn objects dropped and indices
 * renumbered, because both depend on the finished tree.
 */
#include "ov-scene/scene_root_lists.hpp"

#include <algorithm>
#include <vector>

#include "ov-api/group_state.hpp"
#include "ov-core/stop.hpp"
#include "ov-core/utf8.hpp"
#include "scene_builder.hpp"

namespace ov::scene {
namespace {

// As unsigned this is 4294957297, well above the limit of is_shown_state, so an empty top-level
// Group is not admitted.
constexpr std::uint32_t kEmptyGroupState = static_cast<std::uint32_t>(-9999);

std::uint32_t top_level_state(const jcd::JcdObject& object) {
  if (const auto* group = std::get_if<jcd::Group>(&object.kind); group && group->members.empty()) {
    return kEmptyGroupState;
  }
  // The state word packs two values: the low half is the state and the high half the layer.
  // 0x00030001 means state 1 on layer 3.
  return object.header().state & 0xFFFF;
}

std::int32_t layer_of(const jcd::JcdObject& object) {
  // The high half is signed, so 0xFFFF there gives layer -1, which the range checks on the layer
  // reject.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(object.header().state >> 16));
}

// Appends one SceneNode per object and Group member, depth first in document order.
std::vector<std::uint64_t> walk_hierarchy(std::span<const jcd::JcdEntry> objects,
                                          SceneRootLists& lists,
                                          std::vector<const jcd::JcdObject*>& by_node) {
  struct Pending {
    const jcd::JcdObject* object;
    std::optional<std::uint64_t> parent;
    std::uint32_t state;
    std::int32_t layer;
  };
  std::vector<Pending> stack;
  // Pushing in reverse makes the stack pop objects in document order. A Group with two members
  // followed by a Surface is numbered 0, 1, 2, 3.
  for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
    stack.push_back({&it->object, std::nullopt, top_level_state(it->object), layer_of(it->object)});
  }
  std::vector<std::uint64_t> roots;
  while (!stack.empty()) {
    const Pending pending = stack.back();
    stack.pop_back();
    // nodes and by_node grow in step, so an index is valid for both. by_node points into the
    // caller's objects, which must stay alive while it is used.
    const std::uint64_t index = lists.nodes.size();
    SceneNode node;
    node.parent = pending.parent;
    node.kind = static_cast<std::int32_t>(pending.object->type_id());
    node.state = pending.state;
    node.layer = pending.layer;
    ++lists.objects_by_kind[node.kind];
    const auto* group = std::get_if<jcd::Group>(&pending.object->kind);
    const bool shows_subtractors = group != nullptr && api::group_subtype(*group) == 4 &&
                                   !group->members.empty() &&
                                   api::subtractors_shown(*pending.object);
    node.subtractors_shown = shows_subtractors;
    lists.nodes.push_back(std::move(node));
    by_node.push_back(pending.object);
    if (pending.parent) {
      lists.nodes[*pending.parent].children.push_back(index);
    } else {
      roots.push_back(index);
    }
    if (group == nullptr) continue;
    // Members are pushed last to first, so they are popped, and added to the parent's children, in
    // member order. emit_group relies on children[i] being the node of members[i].
    for (std::size_t m = group->members.size(); m-- > 0;) {
      const auto state = api::group_member_state(*pending.object, m);
      ov::core::require(state.has_value(), "group member state of an existing member");
      // The base of a difference whose subtractors are shown gets layer 0 instead of its own.
      const std::int32_t layer = m == 0 && shows_subtractors ? 0 : layer_of(group->members[m]);
      stack.push_back({&group->members[m], index, static_cast<std::uint32_t>(*state), layer});
    }
  }
  return roots;
}

// Clears the mark on the node and all its descendants, using an explicit stack instead of
// recursion.
void clear_in_scene(SceneRootLists& lists, std::uint64_t node) {
  std::vector<std::uint64_t> stack = {node};
  while (!stack.empty()) {
    const std::uint64_t n = stack.back();
    stack.pop_back();
    lists.nodes[n].in_scene = false;
    for (std::uint64_t child : lists.nodes[n].children) stack.push_back(child);
  }
}

// Copies the subtrees of one category in entry order. Plain concatenation is enough because
// children follow their container directly; the caller sets the container's count.
void append_entries(std::vector<RenderNode>& tree, const std::vector<RootEntry>& entries,
                    RootCategory category) {
  for (const RootEntry& entry : entries) {
    if (entry.category == category) {
      tree.insert(tree.end(), entry.render_nodes.begin(), entry.render_nodes.end());
    }
  }
}

}  // namespace

geometry::SurfaceGrid surface_grid_of(const SurfaceGridRecord& g) {
  geometry::SurfaceGrid grid;
  // Counts are read as signed and clamped, so 0xFFFFFFFF becomes 0 rather than about four billion
  // rows.
  grid.rows = static_cast<std::uint64_t>(std::max(0, static_cast<std::int32_t>(g.u_count)));
  grid.columns = static_cast<std::uint64_t>(std::max(0, static_cast<std::int32_t>(g.v_count)));
  grid.row_start_flag = g.u_start;
  grid.column_start_flag = g.v_start;
  grid.row_end_flag = g.u_end;
  grid.column_end_flag = g.v_end;
  grid.row_closed = g.u_closed;
  grid.column_closed = g.v_closed;
  grid.row_subdivision = static_cast<std::int32_t>(g.u_subdivisions);
  grid.column_subdivision = static_cast<std::int32_t>(g.v_subdivisions);
  grid.orientation = static_cast<std::int32_t>(g.orientation);
  return grid;
}

// A name of nothing but white space ends up empty, which emit_group takes as having no name to
// hand to its members.
std::string object_material_name(std::span<const std::uint8_t> name) {
  const std::string text = core::utf8::lossy(name);
  return std::string(core::utf8::trim_white_space(text));
}

SceneRootLists build_scene_root_lists(std::span<const jcd::JcdEntry> objects,
                                      std::uint8_t /*placement_mode*/, const GemLibrary* library,
                                      const LayerOptions& layer_options) {
  SceneRootLists lists;
  lists.layer_options = layer_options;
  // During admission the tree is only a work area; it is cleared and rebuilt once the entries are
  // sorted.
  lists.render_tree.push_back(RenderNode::container(RenderNode::kUnion));
  std::vector<const jcd::JcdObject*> by_node;
  const std::vector<std::uint64_t> roots = walk_hierarchy(objects, lists, by_node);

  std::vector<RootEntry> entries;
  SceneBuilder builder(lists, library);
  for (std::uint64_t root : roots) {
    const SceneNode& node = lists.nodes[root];
    const auto layer = static_cast<std::uint32_t>(node.layer);
    if (!is_shown_state(node.state) || layer > 19 || layer_options.bytes[layer] != 1) continue;
    // Each root starts outside any subtractor, whatever the previous one left behind.
    lists.subtractor_depth = 0;
    lists.independent = false;
    const std::uint64_t mark = lists.render_tree.size();
    const std::uint32_t added = builder.admit_object(*by_node[root], root, Mat4::identity());
    // Detached members are collected before the zero check, so a Group whose members were all
    // detached still contributes them.
    for (RootEntry& entry : lists.detached) entries.push_back(std::move(entry));
    lists.detached.clear();
    if (added == 0) continue;
    const auto category = api::classify_root(*by_node[root]);
    if (!category) {
      lists.admission_errors.push_back({root, category.error().display()});
      // The nodes of a root that cannot be classified stay in the work area and disappear when it
      // is cleared.
      continue;
    }
    RootEntry entry;
    entry.render_nodes.assign(lists.render_tree.begin() + static_cast<std::ptrdiff_t>(mark),
                              lists.render_tree.end());
    lists.render_tree.resize(mark);
    entry.node = root;
    // The cast needs both enumerations to use the same numeric values.
    entry.category = static_cast<RootCategory>(*category);
    entries.push_back(std::move(entry));
  }
  lists.subtractor_depth = 0;
  lists.independent = false;

  std::uint64_t solids = 0, cutters = 0, independents = 0;
  for (const RootEntry& entry : entries) {
    (entry.category == RootCategory::Solid    ? solids
     : entry.category == RootCategory::Cutter ? cutters
                                              : independents)++;
  }
  lists.category_counts = {solids, cutters, independents};

  auto& tree = lists.render_tree;
  tree.clear();
  tree.push_back(RenderNode::container(RenderNode::kUnion));
  // With 2 solids, 1 cutter and 1 independent the tree is a root union of 2 children: a difference
  // of (union of 2 solids, union of 1 cutter), then the independent, which the cutter does not
  // touch.
  if (solids > 0 && cutters > 0) {
    tree.push_back(RenderNode::container(RenderNode::kDifference, 2));
    tree.push_back(RenderNode::container(RenderNode::kUnion, static_cast<std::uint32_t>(solids)));
    append_entries(tree, entries, RootCategory::Solid);
    tree.push_back(RenderNode::container(RenderNode::kUnion, static_cast<std::uint32_t>(cutters)));
    append_entries(tree, entries, RootCategory::Cutter);
    tree[0].child_count = 1;
  } else if (solids > 0 && independents > 0) {
    // The solids share one union next to the independents, so the root counts them as a single
    // child.
    tree.push_back(RenderNode::container(RenderNode::kUnion, static_cast<std::uint32_t>(solids)));
    append_entries(tree, entries, RootCategory::Solid);
    tree[0].child_count = 1;
  } else if (solids > 0) {
    append_entries(tree, entries, RootCategory::Solid);
    tree[0].child_count = static_cast<std::uint32_t>(solids);
  } else {
    // Without solids there is nothing to cut, so the cutters are left out of the tree. Clearing
    // the marks must precede the last loop, which sets them again for nodes that still own a drawn
    // object.
    lists.dropped_cutters = cutters;
    for (const RootEntry& entry : entries) {
      if (entry.category == RootCategory::Cutter) clear_in_scene(lists, entry.node);
    }
  }
  append_entries(tree, entries, RootCategory::Independent);
  tree[0].child_count += static_cast<std::uint32_t>(independents);
  // An empty root is removed altogether, leaving an empty tree that is marked invalid.
  if (tree[0].child_count == 0) {
    tree.clear();
    lists.render_tree_valid = false;
  }

  // Keep only the objects that a leaf of the final tree draws, in their old order.
  constexpr std::uint64_t kDropped = ~std::uint64_t{0};
  std::vector<std::uint64_t> renumbered(lists.objects.size(), kDropped);
  for (const RenderNode& n : tree) {
    // The 0 only marks the object as drawn; the loop below replaces it with the new index. If
    // objects 0, 2 and 3 of four are drawn, they become 0, 1 and 2.
    if (n.kind == RenderNode::kLeaf) renumbered[static_cast<std::size_t>(n.object_index)] = 0;
  }
  std::uint64_t next = 0;
  std::vector<SceneObject> kept;
  kept.reserve(lists.objects.size());
  for (std::size_t i = 0; i < lists.objects.size(); ++i) {
    if (renumbered[i] == kDropped) continue;
    renumbered[i] = next++;
    kept.push_back(std::move(lists.objects[i]));
  }
  lists.objects = std::move(kept);
  std::vector<SceneBlock> blocks;
  for (SceneBlock& block : lists.blocks) {
    // Testing the first object suffices for parts added by emit_block: they share one container,
    // so they are kept or dropped together and stay contiguous.
    if (renumbered[block.first_object] == kDropped) continue;
    block.first_object = renumbered[block.first_object];
    block.last_object = renumbered[block.last_object];
    blocks.push_back(std::move(block));
  }
  lists.blocks = std::move(blocks);
  for (std::size_t p = 0; p < tree.size(); ++p) {
    RenderNode& n = tree[p];
    if (n.kind != RenderNode::kLeaf) continue;
    const std::uint64_t index = renumbered[static_cast<std::size_t>(n.object_index)];
    n.object_index = static_cast<std::int32_t>(index);
    // Leaf positions noted during admission refer to the work area or to detached subtrees, so
    // they are set anew from the final tree.
    lists.objects[index].leaf = p;
  }
  // Walks from each drawn object's node up to its root, so enclosing Groups count as in the scene
  // too.
  for (const SceneObject& object : lists.objects) {
    std::optional<std::uint64_t> at = object.node;
    while (at) {
      lists.nodes[*at].in_scene = true;
      at = lists.nodes[*at].parent;
    }
  }
  return lists;
}

}  // namespace ov::scene
