// Small JCD objects for scene tests.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-scene/scene_root_lists.hpp"

namespace ov::scene::testing {

// Copies the bits of each float unchanged, so values such as NaN or -0 reach the object exactly as
// given.
inline jcd::Matrix words(const Mat4& m) {
  jcd::Matrix w{};
  for (std::size_t i = 0; i < 16; ++i) w[i] = std::bit_cast<std::uint32_t>(m[i]);
  return w;
}

inline jcd::Matrix identity_words() { return words(Mat4::identity()); }

// The layer goes in the upper 16 bits of state and the state value in the lower: layer 3 with
// state 2 gives 0x00030002, and layer -1 gives 0xFFFF0000. A state above 0xFFFF would spill into
// the layer.
inline jcd::JcdObjectHeader header(std::uint32_t flags = 0, std::uint32_t state = 0,
                                   std::int16_t layer = 0, const std::string& name = "") {
  jcd::JcdObjectHeader h;
  h.state = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(layer)) << 16) | state;
  h.flags = flags;
  h.facet_frame = identity_words();
  h.placement = identity_words();
  h.name.assign(name.begin(), name.end());
  return h;
}

// The mesh is a closed tetrahedron of four triangles, all wound outward. Tests rely on point 1
// being (1, 0, 0).
inline jcd::Facet triangle_facet(std::uint32_t flags = 0, std::uint32_t state = 0,
                                 std::int16_t layer = 0, const std::string& name = "") {
  jcd::Facet f;
  f.header = header(flags, state, layer, name);
  f.points = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  f.polygon_sizes = {3, 3, 3, 3};
  f.polygon_indices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  return f;
}

// Header flag that makes a facet a cutter, which is subtracted from the solids.
inline constexpr std::uint32_t kCutter = 0x400;

// A Block of one square contour; round far end with a wall gives three parts.
inline jcd::Block square_block(std::uint32_t far_style = 1, std::uint32_t flags = 0) {
  jcd::Block b;
  b.header = header(flags);
  b.aux_matrix = identity_words();
  b.block_points = {{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}};
  // One contour of four points; the segment lengths have to add up to the number of block_points.
  b.segments = {{4, 4}};
  b.segment_count = 1;
  // Integers and floats share this array, so the floats go in as bit patterns. A far_style of 0
  // also sets the last value to 0.0 in place of 0.5.
  b.block_params = {0,
                    1,
                    2,
                    far_style,
                    far_style,
                    std::bit_cast<std::uint32_t>(3.0f),
                    std::bit_cast<std::uint32_t>(far_style == 0 ? 0.0f : 0.5f)};
  return b;
}

inline jcd::Group group(std::uint16_t subtype, std::vector<jcd::JcdObject> members,
                        const std::string& name = "", std::uint32_t flags = 0) {
  jcd::Group g;
  g.header = header(flags, 0, 0, name);
  g.aux_matrix = identity_words();
  g.group_kind = subtype;
  g.members = std::move(members);
  return g;
}

// A negative target is stored as its unsigned counterpart, -1 as 0xFFFFFFFF.
inline jcd::Ref ref(std::int32_t target, const Mat4& transform = Mat4::identity()) {
  jcd::Ref r;
  r.header = header();
  r.transform = words(transform);
  r.target = static_cast<std::uint32_t>(target);
  return r;
}

inline std::vector<jcd::JcdEntry> entries(std::vector<jcd::JcdObject> objects) {
  std::vector<jcd::JcdEntry> out;
  for (auto& o : objects) out.push_back({std::move(o), jcd::kMarkerColon});
  return out;
}

// Without a library, references end up as failures. All layers are enabled by default, so a test
// that does not care about layers need not set them.
inline SceneRootLists build(std::vector<jcd::JcdObject> objects,
                            const GemLibrary* library = nullptr,
                            LayerOptions layers = LayerOptions::all_enabled()) {
  const auto list = entries(std::move(objects));
  return build_scene_root_lists(list, 0, library, layers);
}

inline RenderNode leaf(std::int32_t i) { return RenderNode::leaf(i); }
// The second argument counts direct children only; they follow in preorder, each with its own
// subtree.
inline RenderNode node(std::uint32_t mode, std::uint32_t children) {
  return RenderNode::container(mode, children);
}

}  // namespace ov::scene::testing
