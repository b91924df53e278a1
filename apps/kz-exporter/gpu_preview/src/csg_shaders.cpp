// The Boolean capture and resolve shaders. Kept apart: they are GLSL texts of their own.
#include <fmt/format.h>

#include "kz-exporter/gpu_preview/camera_uniform.hpp"
#include "kz-exporter/gpu_preview/csg.hpp"
#include "kz-exporter/gpu_preview/material.hpp"
#include "ov-gpu/pipeline.hpp"

namespace ov::exporter::gpu_preview {

namespace {

// Appended to the material shader's fragment text: every fragment of a tree solid offers one
// event to its pixel's block; what does not fit is refused through the status word.
constexpr const char* kCapture = R"(
struct Event {
  float depth;
  uint color;
  uint source_winding;
};

layout(std430, binding = COUNTS_BINDING) buffer Counts { uint counts[]; };
layout(std430, binding = EVENTS_BINDING) buffer Events { Event events[]; };
layout(std430, binding = STATUS_BINDING) buffer Status { uint status; };

void fs_capture() {
  uvec2 pixel = uvec2(gl_FragCoord.xy);
  uint local = (pixel.y - camera.tile.y) * camera.tile.x + pixel.x;
  uint slot = atomicAdd(counts[local], 1u);
  if (slot < camera.tile.w && in_source != 0u) {
    vec4 colour = shade_material(in_normal, in_diffuse, in_ambient, in_specular, in_roughness,
                                 in_material_id, in_world, in_uv, gl_FragCoord.xy, in_depth);
    uint winding = gl_FrontFacing ? 1u : 3u;
    events[local * camera.tile.w + slot] =
        Event(in_depth, packUnorm4x8(colour), ((in_source - 1u) << 4) | winding);
  } else {
    atomicMax(status, ((slot + 1u) << 8) | 1u);
  }
}

void main() { fs_capture(); }
)";

// One invocation per pixel of a band: sort the pixel's events by depth (nearest first, ties by
// leaf id), mark each solid's inside intervals, run the tree as a circuit front to back and
// composite the result's visible surfaces over the background.
constexpr const char* kResolve = R"(
layout(local_size_x = 64) in;

struct Event {
  float depth;
  uint color;
  uint source_winding;
};

struct Node {
  uint parent;
  uint mode;
  uint children;
  uint base_child;
};

layout(std430, binding = COUNTS_BINDING) buffer Counts { uint counts[]; };
layout(std430, binding = EVENTS_BINDING) buffer Events { Event events[]; };
layout(std430, binding = NODES_BINDING) readonly buffer Nodes { Node nodes[]; };
layout(std430, binding = STATUS_BINDING) buffer Status { uint status; };
layout(binding = OUTPUT_BINDING, rgba8) writeonly uniform image2D output_image;
layout(binding = BACKGROUND_BINDING) uniform sampler2D bitmap_background;

const uint BOUNDARY = 4u;
const uint TOGGLE = 8u;

uint leaf_of(uint e) { return events[e].source_winding >> 4; }

uint keys[NODE_LIMIT];
int child_counts[NODE_LIMIT];
uint base_inside[NODE_LIMIT];

bool node_inside(uint node, uint slot) {
  uint mode = nodes[node].mode;
  if (mode == 4u) return base_inside[slot] != 0u && child_counts[slot] == 0;
  if (mode == 3u) return nodes[node].children != 0u && uint(child_counts[slot]) == nodes[node].children;
  return child_counts[slot] > 0;
}

void resolve() {
  uint index = gl_GlobalInvocationID.x;
  if (index >= camera.tile.x * camera.tile.z) return;
  ivec2 pixel = ivec2(int(index % camera.tile.x), int(index / camera.tile.x + camera.tile.y));
  uint bg = camera.colors.x;
  imageStore(output_image, pixel, unpackUnorm4x8(bg));

  uint count = counts[index];
  if (count == 0u) return;
  uint capacity = camera.tile.w;
  if (count > capacity) {
    atomicOr(status, 1u);
    return;
  }
  uint base = index * capacity;

  // Stable insertion sort: nearest (largest depth) first, equal depths by ascending leaf.
  for (uint i = 1u; i < count; ++i) {
    Event moving = events[base + i];
    uint j = i;
    while (j > 0u) {
      Event before = events[base + j - 1u];
      bool swap = before.depth < moving.depth ||
                  (before.depth == moving.depth && (before.source_winding >> 4) > (moving.source_winding >> 4));
      if (!swap) break;
      events[base + j] = before;
      --j;
    }
    events[base + j] = moving;
  }

  // Inside intervals of each leaf: the event where its winding leaves 0 opens one, the event
  // where it returns to 0 closes it; both carry the boundary mark. An unclosed group gets none.
  for (uint i = 0u; i < count; ++i) {
    uint leaf = leaf_of(base + i);
    bool seen = false;
    for (uint k = 0u; k < i && !seen; ++k) seen = leaf_of(base + k) == leaf;
    if (seen) continue;
    int winding = 0;
    uint opening = i;
    for (uint k = i; k < count; ++k) {
      if (leaf_of(base + k) != leaf) continue;
      int before = winding;
      winding += (events[base + k].source_winding & 3u) == 1u ? 1 : -1;
      if (before == 0 && winding != 0) opening = k;
      if (before != 0 && winding == 0) {
        events[base + opening].source_winding |= BOUNDARY;
        events[base + k].source_winding |= BOUNDARY;
      }
    }
  }

  uint used = 0u;
  bool root_inside = false;
  uint opening = 0u;
  vec3 colour = vec3(0.0);
  float transmission = 1.0;
  for (uint i = 0u; i < count; ++i) {
    uint word = events[base + i].source_winding;
    if ((word & BOUNDARY) == 0u) continue;
    bool before = root_inside;
    uint leaf = word >> 4;
    uint first = i;
    for (uint k = 0u; k < i; ++k) {
      if (leaf_of(base + k) == leaf) {
        first = k;
        break;
      }
    }
    events[base + first].source_winding ^= TOGGLE;
    bool state = (events[base + first].source_winding & TOGGLE) != 0u;
    uint child = leaf;
    for (int level = 0; level < 25; ++level) {
      uint parent = nodes[child].parent;
      if (parent == 0xFFFFFFFFu) {
        root_inside = state;
        break;
      }
      uint slot = used;
      for (uint s = 0u; s < used; ++s) {
        if (keys[s] == parent) {
          slot = s;
          break;
        }
      }
      if (slot == used) {
        if (used >= uint(NODE_LIMIT)) {
          atomicMax(status, ((used + 1u) << 8) | 2u);
          return;
        }
        keys[slot] = parent;
        child_counts[slot] = 0;
        base_inside[slot] = 0u;
        ++used;
      }
      bool previous = node_inside(parent, slot);
      if (nodes[parent].mode == 4u && nodes[child].base_child != 0u) {
        base_inside[slot] = state ? 1u : 0u;
      } else {
        child_counts[slot] += state ? 1 : -1;
      }
      bool next = node_inside(parent, slot);
      if (next == previous) break;
      state = next;
      child = parent;
    }
    if (!before && root_inside) opening = i;
    if (before && !root_inside) {
      if (events[base + opening].depth - events[base + i].depth >= 0.001) {
        vec4 near_surface = unpackUnorm4x8(events[base + opening].color);
        colour += transmission * near_surface.a * near_surface.rgb;
        transmission *= 1.0 - near_surface.a;
        if (transmission > 0.001) {
          vec4 far_surface = unpackUnorm4x8(events[base + i].color);
          colour += transmission * far_surface.a * far_surface.rgb;
          transmission *= 1.0 - far_surface.a;
        }
        if (transmission <= 0.001) {
          imageStore(output_image, pixel, vec4(colour, 1.0));
          return;
        }
      }
    }
  }
  if (transmission < 1.0) {
    if ((bg >> 24) == 0u) {
      imageStore(output_image, pixel, vec4(colour, 1.0 - transmission));
    } else {
      imageStore(output_image, pixel, vec4(colour + transmission * unpackUnorm4x8(bg).rgb, 1.0));
    }
  }
}

void main() { resolve(); }
)";

}  // namespace

// Returns the capture shader, whose text leans on the material body for the camera block, the
// inputs and shade_material, so that body has to come first. Each fragment takes its own slot
// through an atomic add on its pixel's counter. The counter keeps rising past the capacity, which
// is how the resolve pass recognises an overfull pixel. With a tile 800 wide that starts at row
// 100, pixel (5, 102) has local index 2 * 800 + 5 = 1605, and at capacity 8 its events start at
// 12840.
const std::string& csg_capture_fragment_shader() {
  // An event's last word packs the leaf id above four flag bits: in_source 3 gives leaf 2, so a
  // front face stores 33 and a back face 35. Bits 2 and 3 stay clear here because the resolve pass
  // uses them for its boundary and toggle marks. An event refused at slot 8 reports (9 << 8) | 1 =
  // 2305, and atomicMax keeps the greatest report of the frame.
  static const std::string text = material_fragment_body() + kCapture;
  return text;
}

// Returns the resolve shader. GLSL wants the version line ahead of any other code, and the camera
// block has to precede the body that reads it. Each boundary event flips its leaf and climbs the
// tree only while a parent's state changes. A mode 3 node is inside when all its children are, a
// mode 4 node when its base is and no other child is, and any other mode when at least one child
// is.
const std::string& csg_resolve_shader() {
  // Example for a mode 4 root: a cutter spans depths 0.95 to 0.7 and the base 0.9 to 0.5. The root
  // stays outside at 0.95 and 0.9, turns inside at 0.7 where the cutter ends, and outside at 0.5.
  // That interval is 0.2 thick, above the 0.001 minimum, so the cutter's surface at 0.7 is
  // composited first and the base's surface at 0.5 behind it.
  static const std::string text = "#version 450 core\n" + camera_block_glsl() + kResolve;
  return text;
}

// Must agree with the layout of the capture bind groups: counts, events and status are entries 0,
// 1 and 2 of group 1. Group 2 is left to the materials, and the Boolean recorder gives its copy of
// the material table the same number.
std::vector<std::string> csg_capture_defines() {
  std::vector<std::string> defines = material_shader_defines(2);
  defines.push_back(fmt::format("COUNTS_BINDING {}", gpu::gl_binding(1, 0)));
  defines.push_back(fmt::format("EVENTS_BINDING {}", gpu::gl_binding(1, 1)));
  defines.push_back(fmt::format("STATUS_BINDING {}", gpu::gl_binding(1, 2)));
  return defines;
}

// The node buffer takes entry 2 of group 1 here, which moves status to 3, so a capture bind group
// cannot stand in for a resolve one. The limit sizes three arrays in the shader and is fixed at
// compile time, so a larger one needs a new program. Only parent nodes reached by a pixel's events
// take a slot, not every node of the tree. With a limit of 16, a pixel that needs a 17th slot
// reports (17 << 8) | 2 = 4354 and keeps the background.
std::vector<std::string> csg_resolve_defines(std::uint32_t node_limit) {
  return {fmt::format("CAMERA_BINDING {}", gpu::gl_binding(0, 0)),
          fmt::format("COUNTS_BINDING {}", gpu::gl_binding(1, 0)),
          fmt::format("EVENTS_BINDING {}", gpu::gl_binding(1, 1)),
          fmt::format("NODES_BINDING {}", gpu::gl_binding(1, 2)),
          fmt::format("STATUS_BINDING {}", gpu::gl_binding(1, 3)),
          fmt::format("OUTPUT_BINDING {}", gpu::gl_binding(2, 0)),
          fmt::format("BACKGROUND_BINDING {}", gpu::gl_binding(2, 1)),
          fmt::format("NODE_LIMIT {}", node_limit)};
}

}  // namespace ov::exporter::gpu_preview
