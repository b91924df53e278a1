// The render tree rewritten for renderers that draw a Block as one solid, and its GPU form: the
// node buffer the preview's image-space Boolean pass reads.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ov-scene/scene_root_lists.hpp"

namespace ov::scene {

// Entries above this value mean "no counterpart".
inline constexpr std::uint64_t kLargestMappedObject = 2'147'483'647;
// Most ancestors a GPU node may have.
inline constexpr std::uint64_t kGpuCsgMaxDepth = 24;

// Maps every leaf through `mapping` (one entry per source object) and merges sibling leaves that
// map to the same object.
std::expected<std::vector<RenderNode>, std::string> decode_render_tree(
    std::span<const RenderNode> tree, std::span<const std::uint64_t> mapping);

// One node of the GPU buffer: 16 bytes, little-endian, read by the shader as its Node.
struct GpuCsgNode {
  std::uint32_t parent = 0;  // 0xFFFFFFFF for the root
  std::uint32_t mode = 0;    // 0 leaf; container modes 2, 3, 4
  std::uint32_t children = 0;
  std::uint32_t base_child = 0;  // 1 for the first child of a difference
  bool operator==(const GpuCsgNode&) const = default;
};
static_assert(sizeof(GpuCsgNode) == 16);

struct GpuCsgTree {
  std::vector<GpuCsgNode> nodes;
  std::vector<std::uint32_t> solid_nodes;  // per scene object: 1 + the node index of its leaf
  std::uint64_t max_depth = 0;
};

std::expected<GpuCsgTree, std::string> build_gpu_csg_tree(const SceneRootLists& scene);

}  // namespace ov::scene
