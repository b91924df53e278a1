/*
 * Checks that the render tree, a flat preorder list with child counts, is well formed and fits the
 * scene's objects, and counts its leaves and containers. The shape is checked first, from the
 * back, and then each node by its kind. Recorded admission errors come before both: the first of
 * them is returned and the tree is not examined.
 */
#include "ov-scene/render_tree.hpp"

#include <vector>

#include <fmt/format.h>

namespace ov::scene {

std::expected<RenderTreeStats, std::string> validate_render_tree(const SceneRootLists& scene) {
  if (!scene.admission_errors.empty()) {
    const AdmissionError& first = scene.admission_errors.front();
    return std::unexpected(fmt::format("scene admission slot {}: {}", first.node, first.message));
  }
  const auto& tree = scene.render_tree;
  const std::uint64_t n = tree.size();
  if (n == 0) return RenderTreeStats{};
  // Subtree sizes from the back, so every child's size is known before its parent's.
  std::vector<std::uint64_t> size(n, 1);
  for (std::uint64_t p = n; p-- > 0;) {
    std::uint64_t cursor = p + 1;
    std::uint64_t total = 1;
    // The first child follows its parent and each further child starts where the one before it
    // ends. For a root with a leaf and a container holding one leaf, the sizes are 4, 1, 2, 1.
    for (std::uint32_t c = 0; c < tree[p].child_count; ++c) {
      if (cursor >= n)
        return std::unexpected(fmt::format("node {}: child overruns the preorder stream", p));
      total += size[cursor];
      cursor += size[cursor];
    }
    if (cursor > n) return std::unexpected(fmt::format("node {}: subtree overruns the stream", p));
    size[p] = total;
    // A smaller size means that nodes follow which do not belong to the root, such as a second
    // tree.
    if (p == 0 && size[0] != n) {
      return std::unexpected(fmt::format("root subtree covers {} of {} nodes", size[0], n));
    }
  }
  RenderTreeStats stats{n, 0, 0, tree[0].child_count};
  std::vector<std::uint8_t> seen(scene.objects.size(), 0);
  for (const RenderNode& node : tree) {
    if (node.kind == RenderNode::kLeaf) {
      if (node.object_index < 0 ||
          static_cast<std::uint64_t>(node.object_index) >= scene.objects.size()) {
        return std::unexpected(fmt::format("leaf references object {}", node.object_index));
      }
      // One flag per object: a second leaf is refused here, and an object without a leaf is found
      // by the loop after this one.
      auto& flag = seen[static_cast<std::size_t>(node.object_index)];
      if (flag) return std::unexpected(fmt::format("object {} has two leaves", node.object_index));
      flag = 1;
      if (node.child_count != 0) return std::unexpected("leaf with children");
      ++stats.leaves;
    } else if (node.kind == RenderNode::kContainer) {
      if (node.object_index != -1) {
        return std::unexpected(fmt::format("container carries object_index {}", node.object_index));
      }
      if (node.mode < RenderNode::kUnion || node.mode > RenderNode::kDifference) {
        return std::unexpected(fmt::format("container mode {} is not renderable", node.mode));
      }
      ++stats.containers;
    } else {
      return std::unexpected(fmt::format("unknown node kind {}", node.kind));
    }
  }
  for (std::uint8_t flag : seen) {
    if (!flag) return std::unexpected("some renderable object has no leaf");
  }
  return stats;
}

}  // namespace ov::scene
