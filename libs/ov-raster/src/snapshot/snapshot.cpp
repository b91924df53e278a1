/*
 * Serialises surfaces into raster objects and decodes two kinds of fixed-layout record, render
 * nodes and materials, from raw bytes. A surface goes through surface_payload_bytes into an
 * object's payload, and push_surface_object appends that object to the scene input. Going the
 * other way, a render node or material is read at fixed byte offsets once its length has been
 * checked.
 */
#include "ov-raster/snapshot/snapshot.hpp"

#include <algorithm>
#include <cstring>

#include "le_bytes.hpp"
#include "ov-core/stop.hpp"

namespace ov::raster {

void RasterSceneInput::set_render_tree(std::vector<RenderNode> nodes, std::uint32_t root_index) {
  render_tree = std::move(nodes);
  root = root_index;
}

// The head is twelve words, 48 bytes; the points follow at kSurfaceHeadBytes, 12 bytes each, so a
// 4 x 4 grid adds 192 bytes.
std::vector<std::uint8_t> surface_payload_bytes(const SurfaceDescription& surface) {
  std::vector<std::uint8_t> bytes(kSurfaceHeadBytes + 12 * surface.points.size());
  const std::uint32_t head[12] = {
      static_cast<std::uint32_t>(surface.u_count),
      static_cast<std::uint32_t>(surface.v_count),
      static_cast<std::uint32_t>(surface.u_subdivisions),
      static_cast<std::uint32_t>(surface.v_subdivisions),
      surface.u_start,
      surface.v_start,
      surface.u_end,
      surface.v_end,
      surface.u_closed,
      surface.v_closed,
      surface.mark ? surface.orientation : 0,
      surface.mark ? kSurfaceOrientationTag : 0,
  };
  le::put_words(bytes.data(), head);
  le::put_points(bytes.data() + kSurfaceHeadBytes, surface.points);
  return bytes;
}

// Returns the index of the appended object. Counts are clamped before the unsigned cast, since -1
// would otherwise be stored as 4294967295.
std::uint64_t push_surface_object(RasterSceneInput& input, const Mat4& placement,
                                  const Mat4& frame_b, std::uint32_t material_index,
                                  std::uint32_t flags, const SurfaceDescription& surface) {
  RasterObject object;
  object.payload = surface_payload_bytes(surface);
  object.placement = placement;
  object.frame_b = frame_b;
  object.kind = kSurfaceKind;
  object.record_word = 1;
  object.material_index = material_index;
  object.options = kSurfaceOptions;
  object.point_count = static_cast<std::uint32_t>(std::max(0, surface.u_count));
  object.polygon_count = static_cast<std::uint32_t>(std::max(0, surface.v_count));
  object.flags = flags;
  input.objects.push_back(std::move(object));
  return input.objects.size() - 1;
}

// The whole record must fit, not just its first byte; the offset counts from the start of
// whichever span is passed.
RenderNode read_render_node(std::span<const std::uint8_t> blob, std::uint64_t offset) {
  core::require(le::fits(offset, kNodeRecordBytes, blob.size()),
                "render node read outside the snapshot");
  const std::uint8_t* at = blob.data() + offset;
  return {le::u32(at), le::u32(at + 4), le::i32(at + 8), le::u32(at + 12)};
}

std::array<float, 3> PreparedMaterial::diffuse() const {
  // Record bytes 52..63 sit at 12..23 of `rest` (which starts at record byte 40).
  return {le::f32(rest.data() + 12), le::f32(rest.data() + 16), le::f32(rest.data() + 20)};
}

// A reference of 0 means the map is absent, so each presence word is derived from its reference.
// Bytes past the record are ignored.
std::optional<PreparedMaterial> unpack_render_material(std::span<const std::uint8_t> record) {
  if (record.size() < kMaterialRecordBytes) return std::nullopt;
  PreparedMaterial m;
  const auto pair = [&](std::size_t offset, std::uint32_t& present, std::uint32_t& reference) {
    reference = le::u32(record.data() + offset);
    present = reference != 0 ? 1 : 0;
  };
  pair(24, m.has_texture, m.texture);
  pair(28, m.has_bump, m.bump);
  pair(32, m.has_reflection, m.reflection);
  pair(36, m.has_gloss, m.gloss);
  std::memcpy(m.rest.data(), record.data() + 40, m.rest.size());
  return m;
}

}  // namespace ov::raster
