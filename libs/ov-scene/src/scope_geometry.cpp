/*
 * Narrows a scene to the objects named by the leaves of a render tree, and builds cap triangles
 * for a Block. The narrowing first marks and checks the leaves, then copies retained objects and
 * Blocks under new indices, then rewrites the tree to match. All of this happens on a copy, so a
 * failure leaves the caller's scene as it was.
 */
#include "ov-scene/scope_geometry.hpp"

#include <limits>

#include "ov-scene/render_tree.hpp"

namespace ov::scene {

std::expected<void, std::string> scope_render_tree(SceneRootLists& scene,
                                                   std::vector<RenderNode> tree) {
  const std::uint64_t n = scene.objects.size();
  std::vector<std::uint8_t> kept(n, 0);
  for (const RenderNode& node : tree) {
    if (node.kind != RenderNode::kLeaf) continue;
    if (node.object_index < 0) return std::unexpected("negative scope object index");
    const auto o = static_cast<std::uint64_t>(node.object_index);
    if (o >= n) return std::unexpected("scope object index out of range");
    if (kept[o] != 0) return std::unexpected("duplicate scope object leaf");
    kept[o] = 1;
  }
  for (const SceneBlock& block : scene.blocks) {
    // Block intervals include both ends, and the bounds must hold before kept is indexed below.
    if (block.first_object > block.last_object || block.last_object >= n)
      return std::unexpected("invalid Block source interval");
    bool any = false;
    bool all = true;
    for (std::uint64_t k = block.first_object; k <= block.last_object; ++k) {
      any = any || kept[k] != 0;
      all = all && kept[k] != 0;
    }
    // A Block is kept whole or dropped whole: with interval 2..4, leaves for 2 and 3 but not 4 are
    // refused.
    if (any && !all)
      return std::unexpected("scope cannot retain a partial Block or discard its caps");
  }

  constexpr std::uint64_t kGone = std::numeric_limits<std::uint64_t>::max();
  // Maps old indices to new ones: keeping 0, 2 and 3 gives 0, 1 and 2. Order is preserved, so a
  // retained Block's interval stays contiguous.
  std::vector<std::uint64_t> renumbered(n, kGone);
  SceneRootLists next = scene;
  next.objects.clear();
  for (std::uint64_t o = 0; o < n; ++o) {
    if (kept[o] == 0) continue;
    renumbered[o] = next.objects.size();
    next.objects.push_back(scene.objects[o]);
  }
  next.blocks.clear();
  for (const SceneBlock& block : scene.blocks) {
    // The all-or-nothing check above lets the first object stand for the whole Block.
    if (kept[block.first_object] == 0) continue;
    SceneBlock moved = block;
    moved.first_object = renumbered[block.first_object];
    moved.last_object = renumbered[block.last_object];
    next.blocks.push_back(std::move(moved));
  }
  for (std::size_t i = 0; i < tree.size(); ++i) {
    RenderNode& node = tree[i];
    if (node.kind != RenderNode::kLeaf) continue;
    const std::uint64_t o = renumbered[static_cast<std::size_t>(node.object_index)];
    node.object_index = static_cast<std::int32_t>(o);
    // Leaf and object refer to each other, so both sides must be rewritten together.
    next.objects[o].leaf = i;
  }
  next.render_tree = std::move(tree);
  if (auto valid = validate_render_tree(next); !valid) return std::unexpected(valid.error());
  scene = std::move(next);
  return {};
}

// Matches a Block by its first object, so asking for a later member gives nullopt, as does an
// object outside the Blocks. Near triangles precede far ones.
std::expected<std::optional<std::vector<modeling::Triangle3f>>, std::string> scene_block_caps(
    const SceneRootLists& scene, std::uint64_t object) {
  for (const SceneBlock& block : scene.blocks) {
    if (block.first_object != object) continue;
    auto caps = modeling::build_placed_render_caps(block.contours, block.placement,
                                                   block.frame_transform_copy);
    if (!caps) return std::unexpected(caps.error().to_text());
    std::vector<modeling::Triangle3f> triangles = std::move(caps->near);
    triangles.insert(triangles.end(), caps->far.begin(), caps->far.end());
    return triangles;
  }
  return std::nullopt;
}

}  // namespace ov::scene
