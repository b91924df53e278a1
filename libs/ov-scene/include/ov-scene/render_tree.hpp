// The gate before any render tree is evaluated: one well-formed preorder tree whose leaves and
// objects correspond one to one, in a scene that recorded no admission error.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "ov-scene/scene_root_lists.hpp"

namespace ov::scene {

struct RenderTreeStats {
  std::uint64_t nodes = 0;
  std::uint64_t leaves = 0;
  std::uint64_t containers = 0;
  std::uint32_t root_children = 0;
  bool operator==(const RenderTreeStats&) const = default;
};

std::expected<RenderTreeStats, std::string> validate_render_tree(const SceneRootLists& scene);

}  // namespace ov::scene
