/*
 * Lays a raster scene out as one contiguous snapshot: header, object records, payloads, materials,
 * texture records, pixels, then render nodes. All sizes and offsets are computed and checked
 * first, so nothing is allocated for input that is refused. The buffer is then filled section by
 * section, with running positions that repeat the computed layout. The byte offsets and the
 * section order must stay in step with view_qtrs_snapshot, which reads the same layout.
 */
#include <cstring>

#include "le_bytes.hpp"
#include "ov-raster/snapshot/snapshot_build.hpp"

namespace ov::raster {
namespace {

// Offsets, lengths and counts are stored as 32-bit words, so each must stay below this.
constexpr std::uint64_t kWordLimit = std::uint64_t{1} << 32;

// Applies the limits view_qtrs_snapshot enforces. The signed casts turn words of 2^31 or more
// negative, which fails the tests; the pixel size must equal height times stride, so 4 rows of 32
// bytes need 128.
bool texture_ok(const texture::TextureImage& t) {
  const auto width = static_cast<std::int32_t>(t.width);
  const auto height = static_cast<std::int32_t>(t.height);
  const auto stride = static_cast<std::int32_t>(t.stride);
  return width >= 1 && height >= 1 && width <= static_cast<std::int32_t>(kMaxTextureSide) &&
         height <= static_cast<std::int32_t>(kMaxTextureSide) &&
         std::int64_t{stride} >= 3 * std::int64_t{width} &&
         stride <= static_cast<std::int32_t>(kMaxTextureStride) &&
         t.pixels.size() == std::uint64_t{t.height} * t.stride;
}

}  // namespace

std::expected<QtrsSnapshot, SnapshotError> write_qtrs_snapshot(const RasterSceneInput& input) {
  const auto invalid = std::unexpected(SnapshotError::Invalid);
  const std::uint64_t n = input.objects.size();
  const std::uint64_t m = input.materials.size();
  const std::uint64_t t = input.textures.size();
  const std::uint64_t k = input.render_tree.size();
  // Tested before the sums, because their bound rests on it.
  if (n > kMaxSnapshotObjects) return invalid;
  // Every payload is below 2^32 bytes once checked, and there are at most ~2^25 of them: the
  // sums below cannot wrap 64 bits.
  std::uint64_t payload_bytes = 0;
  for (const RasterObject& o : input.objects) {
    if (o.payload.size() >= kWordLimit) return invalid;
    payload_bytes += o.payload.size();
  }
  // Each section starts where the previous one ends, with no gaps; a change in one size moves all
  // that follow.
  const std::uint64_t payload_offset = kHeaderBytes + kObjectRecordBytes * n;
  const std::uint64_t materials_offset = payload_offset + payload_bytes;
  const std::uint64_t textures_offset = materials_offset + kMaterialRecordBytes * m;
  const std::uint64_t pixels_offset = textures_offset + kTextureRecordBytes * t;
  std::uint64_t pixel_bytes = 0;
  for (const texture::TextureImage& image : input.textures) {
    if (!texture_ok(image)) return invalid;
    pixel_bytes += image.pixels.size();
  }
  const std::uint64_t nodes_offset = pixels_offset + pixel_bytes;
  // Must pass before any value is narrowed to 32 bits. Only the start of the node section is
  // limited, since its end is not stored.
  if (payload_bytes >= kWordLimit || materials_offset >= kWordLimit ||
      textures_offset >= kWordLimit || nodes_offset >= kWordLimit || m >= kWordLimit ||
      t >= kWordLimit || k >= kWordLimit) {
    return invalid;
  }
  if (input.width == 0 || input.height == 0) return invalid;
  if (k > 0 && input.root >= k) return invalid;

  QtrsSnapshot snapshot;
  // Sized to the end of the last node, so the writes below never grow the buffer and the pointer
  // `b` stays valid.
  snapshot.bytes.assign(nodes_offset + kNodeRecordBytes * k, 0);
  std::uint8_t* b = snapshot.bytes.data();
  // Loses nothing for the counts, offsets and lengths below, which the checks above hold under
  // 2^32.
  const auto u32 = [](std::uint64_t v) { return static_cast<std::uint32_t>(v); };
  le::put_u32(b + 0, kQtrsMagic);
  le::put_u32(b + 4, kQtrsVersion);
  for (std::size_t i = 0; i < 3; ++i) le::put_u32(b + 8 + 4 * i, input.reserved_8[i]);
  le::put_u32(b + 20, input.width);
  le::put_u32(b + 24, input.height);
  le::put_u32(b + 28, input.reserved_28);
  le::put_u32(b + 32, input.colour_word);
  le::put_u32(b + 36, u32(n));
  le::put_u32(b + 40, u32(kHeaderBytes));
  le::put_u32(b + 44, u32(payload_offset));
  le::put_u32(b + 48, u32(payload_bytes));
  le::put_u32(b + 52, input.reserved_52);
  le::put_u64(b + 56, input.reserved_56[0]);
  le::put_u64(b + 64, input.reserved_56[1]);
  le::put_mat4(b + 72, input.view_matrix);
  le::put_mat4(b + 136, input.projection_matrix);
  le::put_mat4(b + 200, input.camera_matrix_c);
  le::put_mat4(b + 264, input.shading_matrix);
  std::memcpy(b + 328, input.shading_state.data(), input.shading_state.size());
  le::put_u32(b + 344, u32(m));
  le::put_u32(b + 348, u32(materials_offset));
  le::put_u32(b + 352, u32(t));
  le::put_u32(b + 356, u32(textures_offset));
  le::put_u32(b + 360, input.shading_mode);
  le::put_u32(b + 364, input.reserved_364);
  for (std::size_t i = 0; i < 3; ++i) le::put_f32(b + 368 + 4 * i, input.shading_point[i]);
  le::put_f32(b + 380, input.reserved_380);
  le::put_u32(b + 384, u32(k));
  le::put_u32(b + 388, u32(nodes_offset));
  le::put_u32(b + 392, input.root);
  le::put_u32(b + 396, input.reserved_396);

  // Payloads are packed in object order. With lengths 240, 0 and 100, the stored offsets are
  // payload_offset, 0 and payload_offset + 240.
  std::uint64_t running = payload_offset;
  for (std::uint64_t i = 0; i < n; ++i) {
    const RasterObject& o = input.objects[i];
    std::uint8_t* r = b + kHeaderBytes + kObjectRecordBytes * i;
    le::put_u32(r + 0, o.kind);
    le::put_u32(r + 4, o.record_word);
    le::put_mat4(r + 8, o.placement);
    le::put_mat4(r + 72, o.frame_b);
    le::put_u32(r + 136, o.material_index);
    le::put_u32(r + 140, o.reserved);
    le::put_u32(r + 144, o.options);
    le::put_u32(r + 148, o.point_count);
    le::put_u32(r + 152, o.polygon_count);
    // An empty payload stores offset 0 and does not advance the position; readers go by the
    // length.
    le::put_u32(r + 156, o.payload.empty() ? 0 : u32(running));
    le::put_u32(r + 160, u32(o.payload.size()));
    le::put_u32(r + 164, o.flags);
    if (!o.payload.empty()) std::memcpy(b + running, o.payload.data(), o.payload.size());
    running += o.payload.size();
  }
  for (std::uint64_t j = 0; j < m; ++j) {
    std::memcpy(b + materials_offset + kMaterialRecordBytes * j, input.materials[j].data(),
                kMaterialRecordBytes);
  }
  // Restarts at the pixel section: pixels are packed in texture order, and their offsets count
  // from the start of the blob.
  running = pixels_offset;
  for (std::uint64_t j = 0; j < t; ++j) {
    const texture::TextureImage& image = input.textures[j];
    std::uint8_t* r = b + textures_offset + kTextureRecordBytes * j;
    le::put_u32(r + 0, image.width);
    le::put_u32(r + 4, image.height);
    le::put_u32(r + 8, image.stride);
    le::put_u32(r + 12, u32(running));
    le::put_u32(r + 16, u32(image.pixels.size()));
    if (!image.pixels.empty()) std::memcpy(b + running, image.pixels.data(), image.pixels.size());
    running += image.pixels.size();
  }
  for (std::uint64_t j = 0; j < k; ++j) {
    const RenderNode& node = input.render_tree[j];
    std::uint8_t* r = b + nodes_offset + kNodeRecordBytes * j;
    le::put_u32(r + 0, node.kind);
    le::put_u32(r + 4, node.mode);
    // Keeps the bit pattern of a negative index: -1 is stored as 0xFFFFFFFF and read_render_node
    // gets -1 back.
    le::put_u32(r + 8, static_cast<std::uint32_t>(node.object_index));
    le::put_u32(r + 12, node.child_count);
  }
  return snapshot;
}

}  // namespace ov::raster
