// Restricting a scene to the objects of a selection, and the placed end caps of its Blocks,
// which the scoped metal mass tests against the selection rectangle.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ov-modeling/block_caps.hpp"
#include "ov-scene/scene_root_lists.hpp"

namespace ov::scene {

// Keeps exactly the objects that the leaves of `tree` name (renumbered in their old order),
// drops the Blocks whose parts went, rewrites the leaves and installs `tree` as the render tree.
// Refusals, before anything changes: "negative scope object index", "scope object index out of
// range", "duplicate scope object leaf", "invalid Block source interval", "scope cannot retain a
// partial Block or discard its caps"; then the text of validate_render_tree for the new scene.
// The scene is replaced only when every step succeeded.
std::expected<void, std::string> scope_render_tree(SceneRootLists& scene,
                                                   std::vector<RenderNode> tree);

// The placed cap triangles (near caps, then far caps) of the first Block whose first part is
// object `object`; nothing when no Block starts there; the cap builder's text on failure.
std::expected<std::optional<std::vector<modeling::Triangle3f>>, std::string> scene_block_caps(
    const SceneRootLists& scene, std::uint64_t object);

}  // namespace ov::scene
