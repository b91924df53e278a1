/*
 * Turns a scene's render tree into flat CSG nodes for the GPU. The tree is stored in preorder,
 * with child counts in place of links, so both passes recover parents with a stack of open
 * containers. The first pass merges the leaves of a Block into one leaf; the second adds parent
 * indices and depth, and links objects to their nodes.
 */
#include "ov-scene/viewport_mesh/csg.hpp"

#include <map>

#include "ov-scene/render_tree.hpp"

namespace ov::scene {

// Rewrites leaves through mapping and folds leaves with the same target into the first one. For a
// container with leaves 4, 5, 6 where 5 maps to 4, the result has leaves 4 and 6 and a child count
// of 2.
std::expected<std::vector<RenderNode>, std::string> decode_render_tree(
    std::span<const RenderNode> tree, std::span<const std::uint64_t> mapping) {
  // Holds a container's index in the output, not the input, because merged leaves make the two
  // differ, plus the number of children still to come.
  struct Open {
    std::uint64_t output;
    std::uint32_t expected;
  };
  struct FirstLeaf {
    bool has_parent;
    std::uint64_t parent;
  };
  std::vector<RenderNode> out;
  std::vector<Open> stack;
  std::map<std::uint64_t, FirstLeaf> targets;
  for (const RenderNode& node : tree) {
    while (!stack.empty() && stack.back().expected == 0) stack.pop_back();
    bool has_parent = false;
    std::uint64_t parent = 0;
    if (stack.empty()) {
      if (!out.empty()) return std::unexpected("multiple render tree roots");
    } else {
      // The child is counted as read even if it is merged away later; the output's own child_count
      // is corrected separately.
      --stack.back().expected;
      has_parent = true;
      parent = stack.back().output;
    }
    if (node.kind == RenderNode::kContainer) {
      out.push_back(node);
      if (node.child_count != 0) stack.push_back({out.size() - 1, node.child_count});
      continue;
    }
    if (node.kind != RenderNode::kLeaf) return std::unexpected("unknown render tree node");
    if (node.child_count != 0 || node.object_index < 0)
      return std::unexpected("invalid render leaf");
    if (static_cast<std::uint64_t>(node.object_index) >= mapping.size()) {
      return std::unexpected("invalid render object index");
    }
    const std::uint64_t target = mapping[static_cast<std::size_t>(node.object_index)];
    if (target > kLargestMappedObject) return std::unexpected("missing render object mapping");
    const auto [it, inserted] = targets.try_emplace(target, FirstLeaf{has_parent, parent});
    if (inserted) {
      out.push_back({RenderNode::kLeaf, node.mode, static_cast<std::int32_t>(target), 0});
    } else if (it->second.has_parent && has_parent && it->second.parent == parent) {
      // The merged leaf adds no output node, so its parent must claim one child fewer or later
      // nodes would attach to the wrong container.
      --out[parent].child_count;
    } else {
      return std::unexpected("Block leaves cross render parents");
    }
  }
  // Finished containers can still be on the stack, since popping waits for the next node; just
  // those with children outstanding mean truncation.
  for (const Open& open : stack) {
    if (open.expected != 0) return std::unexpected("truncated render tree");
  }
  return out;
}

std::expected<GpuCsgTree, std::string> build_gpu_csg_tree(const SceneRootLists& scene) {
  if (auto valid = validate_render_tree(scene); !valid) return std::unexpected(valid.error());
  if (!scene.render_tree_valid || scene.render_tree.empty()) {
    return std::unexpected("Boolean GPU rendering requires a usable CSG tree");
  }
  const std::uint64_t count = scene.objects.size();
  std::vector<std::uint64_t> mapping(count);
  for (std::uint64_t i = 0; i < count; ++i) mapping[i] = i;
  for (const SceneBlock& block : scene.blocks) {
    if (block.last_object < block.first_object || block.last_object >= count) {
      return std::unexpected("invalid GPU Block solid range");
    }
    // Members of a Block share its first object's index, which makes the decoder treat them as one
    // solid.
    for (std::uint64_t i = block.first_object; i <= block.last_object; ++i) {
      mapping[i] = block.first_object;
    }
  }
  auto decoded = decode_render_tree(scene.render_tree, mapping);
  if (!decoded) return std::unexpected(decoded.error());

  struct Open {
    std::uint64_t index;
    std::uint32_t expected;
    std::uint32_t seen;
    std::uint32_t mode;
  };
  GpuCsgTree out;
  out.solid_nodes.assign(count, 0);
  std::vector<Open> stack;
  for (const RenderNode& node : *decoded) {
    while (!stack.empty() && stack.back().expected == 0) stack.pop_back();
    GpuCsgNode gpu;
    if (stack.empty()) {
      if (!out.nodes.empty()) return std::unexpected("multiple GPU CSG roots");
      gpu.parent = 0xFFFFFFFFu;
    } else {
      const std::uint64_t ancestors = stack.size();
      // Depth is the number of open ancestors, so the root has depth 0 and its children depth 1.
      if (ancestors > out.max_depth) out.max_depth = ancestors;
      if (out.max_depth > kGpuCsgMaxDepth) return std::unexpected("GPU CSG nesting limit exceeded");
      Open& parent = stack.back();
      --parent.expected;
      // Marks the operand that a difference subtracts from: for A - B - C, A gets 1 while B and C
      // get 0.
      gpu.base_child = parent.mode == RenderNode::kDifference && parent.seen == 0 ? 1 : 0;
      ++parent.seen;
      gpu.parent = static_cast<std::uint32_t>(parent.index);
    }
    gpu.mode = node.kind == RenderNode::kContainer ? node.mode : 0;
    gpu.children = node.child_count;
    out.nodes.push_back(gpu);
    const std::uint64_t index = out.nodes.size() - 1;
    if (node.kind == RenderNode::kContainer) {
      if (node.child_count > 0) stack.push_back({index, node.child_count, 0, node.mode});
      continue;
    }
    if (node.object_index < 0 || static_cast<std::uint64_t>(node.object_index) >= count) {
      return std::unexpected("GPU CSG source out of range");
    }
    // Stored one higher than the node index so that 0 can mean no node.
    out.solid_nodes[static_cast<std::size_t>(node.object_index)] =
        static_cast<std::uint32_t>(index + 1);
  }
  // Spreads the merged leaf's entry over its Block: if objects 4..6 share node 2, all three end up
  // with 3.
  for (std::uint64_t i = 0; i < count; ++i) out.solid_nodes[i] = out.solid_nodes[mapping[i]];
  for (std::uint32_t solid : out.solid_nodes) {
    if (solid == 0) return std::unexpected("GPU CSG tree omits a solid");
  }
  return out;
}

}  // namespace ov::scene
