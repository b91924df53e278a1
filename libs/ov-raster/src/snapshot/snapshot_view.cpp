/*
 * Checks a snapshot blob once and then reads it in place, without copying its sections.
 * view_qtrs_snapshot validates the header, the sections in file order, and the records that point
 * into them; only then does it build a SnapshotView of spans over the blob. The accessors read at
 * fixed offsets and mostly do no checks of their own, relying on that validation. An object is
 * reached by taking its record's bytes, decoding them, and using the result to slice its payload.
 * The blob must outlive the view and all slices taken from it.
 */
#include "ov-raster/snapshot/snapshot_view.hpp"

#include <algorithm>

#include "le_bytes.hpp"
#include "ov-raster/snapshot/block_payload.hpp"

namespace ov::raster {
namespace {

// Tests the address in memory, not the offset in the blob, so the same bytes can pass in one
// buffer and fail in another.
bool aligned(const std::uint8_t* at, std::uintptr_t to) {
  return reinterpret_cast<std::uintptr_t>(at) % to == 0;
}

}  // namespace

std::uint32_t SnapshotView::width() const { return le::u32(header.data() + 20); }
std::uint32_t SnapshotView::height() const { return le::u32(header.data() + 24); }
std::uint32_t SnapshotView::shading_mode() const { return le::u32(header.data() + 360); }
std::uint32_t SnapshotView::root() const { return le::u32(header.data() + 392); }
Mat4 SnapshotView::view_matrix() const { return le::mat4(header.data() + 72); }
Mat4 SnapshotView::projection_matrix() const { return le::mat4(header.data() + 136); }

std::uint32_t SnapshotView::background_colour() const { return le::u32(header.data() + 32); }
// These are the bytes the writer fills from `shading_matrix`.
Mat4 SnapshotView::reflection_matrix() const { return le::mat4(header.data() + 264); }
std::array<float, 3> SnapshotView::light_direction() const {
  return {le::f32(header.data() + 328), le::f32(header.data() + 332), le::f32(header.data() + 336)};
}
// Only the lowest bit counts: a byte of 3 means present, 2 means absent.
bool SnapshotView::light_present() const { return (header[340] & 1) != 0; }
// Any nonzero word turns the test on; the writer stores its `reserved_364` here.
bool SnapshotView::depth_test() const { return le::u32(header.data() + 364) != 0; }
float SnapshotView::depth_reference() const { return le::f32(header.data() + 368); }
std::array<float, 2> SnapshotView::view_centre() const {
  return {le::f32(header.data() + 372), le::f32(header.data() + 376)};
}

// The index must be below `object_count`; subspan does not check it.
std::span<const std::uint8_t> SnapshotView::object_record(std::uint64_t i) const {
  return objects.subspan(i * kObjectRecordBytes, kObjectRecordBytes);
}

// The offset is relative to the node section, so an index past its end fails the bounds check in
// read_render_node.
RenderNode SnapshotView::node(std::uint64_t i) const {
  return read_render_node(nodes, i * kNodeRecordBytes);
}

// Texture references count from 1, and both ends are included. With five textures, first 0 and
// last 2 give references 1 and 2, that is records 0 and 1; a range outside the table gives an
// empty list.
std::vector<TextureSlice> SnapshotView::texture_slices(std::uint32_t first,
                                                       std::uint32_t last) const {
  std::vector<TextureSlice> slices;
  const std::uint64_t lo = std::max<std::uint64_t>(first, 1);
  const std::uint64_t hi = std::min<std::uint64_t>(last, texture_count);
  // The counter is 64 bits wide, so the loop also ends when `hi` is the largest 32-bit value.
  for (std::uint64_t r = lo; r <= hi; ++r) {
    const std::uint8_t* t = textures.data() + (r - 1) * kTextureRecordBytes;
    slices.push_back({blob.subspan(le::u32(t + 12), le::u32(t + 16)), le::u32(t), le::u32(t + 4),
                      le::u32(t + 8)});
  }
  return slices;
}

// Needs a full object record, as object_record returns it: the last word read ends at byte 168.
ObjectRecord read_object_record(std::span<const std::uint8_t> record) {
  const std::uint8_t* r = record.data();
  ObjectRecord o;
  o.kind = le::u32(r);
  o.placement = le::mat4(r + 8);
  o.frame_b = le::mat4(r + 72);
  o.material_index = le::u32(r + 136);
  o.options = le::u32(r + 144);
  o.point_count = le::u32(r + 148);
  o.polygon_count = le::u32(r + 152);
  o.payload_offset = le::u32(r + 156);
  o.payload_length = le::u32(r + 160);
  o.flags = le::u32(r + 164);
  return o;
}

// The stored offset counts from the start of the blob, not of the payload section. Zero length
// must return early, because validation skips the offset of an empty payload.
std::span<const std::uint8_t> object_payload(const SnapshotView& view, const ObjectRecord& record) {
  if (record.payload_length == 0) return {};
  return view.blob.subspan(record.payload_offset, record.payload_length);
}

// Sections must come in the order objects, payloads, materials, textures, pixels, nodes, without
// overlapping. Size, magic and version are tested first, as no other header word has a known
// meaning until they match.
std::expected<SnapshotView, SnapshotError> view_qtrs_snapshot(std::span<const std::uint8_t> blob) {
  using enum SnapshotError;
  const std::uint64_t length = blob.size();
  if (length < kHeaderBytes) return std::unexpected(OutOfBounds);
  const std::uint8_t* h = blob.data();
  if (le::u32(h) != kQtrsMagic) return std::unexpected(BadMagic);
  if (le::u32(h + 4) != kQtrsVersion) return std::unexpected(BadVersion);
  if (!aligned(h, 8) || le::u32(h + 20) == 0 || le::u32(h + 24) == 0) {
    return std::unexpected(Invalid);
  }
  // Every end below is at most 2^32 + 2^32 x 168: no 64-bit sum or product can wrap.
  const std::uint64_t object_count = le::u32(h + 36);
  const std::uint64_t objects_offset = le::u32(h + 40);
  const std::uint64_t objects_end = objects_offset + object_count * kObjectRecordBytes;
  if (objects_end > length) return std::unexpected(OutOfBounds);
  // The end is checked even for an empty section, but the start only when there are records. An
  // empty section may therefore carry offset 0.
  if (object_count != 0 && objects_offset < kHeaderBytes) return std::unexpected(OutOfBounds);

  const std::uint64_t payload_offset = le::u32(h + 44);
  const std::uint64_t payload_bytes = le::u32(h + 48);
  const std::uint64_t payload_end = payload_offset + payload_bytes;
  // The first byte the next section may use. Two object records placed right after the header
  // raise it to kHeaderBytes + 336.
  std::uint64_t section_floor = std::max(kHeaderBytes, objects_end);
  if (payload_end > length) return std::unexpected(OutOfBounds);
  if (payload_bytes != 0 && payload_offset < section_floor) return std::unexpected(OutOfBounds);

  const std::uint64_t material_count = le::u32(h + 344);
  const std::uint64_t materials_offset = le::u32(h + 348);
  const std::uint64_t materials_end = materials_offset + material_count * kMaterialRecordBytes;
  // Taking the maximum keeps an empty section with a small offset from lowering the floor.
  section_floor = std::max(section_floor, payload_end);
  if (materials_end > length) return std::unexpected(OutOfBounds);
  if (material_count != 0 && materials_offset < section_floor) return std::unexpected(OutOfBounds);

  const std::uint64_t texture_count = le::u32(h + 352);
  const std::uint64_t textures_offset = le::u32(h + 356);
  const std::uint64_t textures_end = textures_offset + texture_count * kTextureRecordBytes;
  section_floor = std::max(section_floor, materials_end);
  if (textures_end > length) return std::unexpected(OutOfBounds);
  if (texture_count != 0 && textures_offset < section_floor) return std::unexpected(OutOfBounds);
  section_floor = std::max(section_floor, textures_end);

  if (object_count != 0 && !aligned(h + objects_offset, 4)) return std::unexpected(Invalid);
  if (texture_count != 0 && !aligned(h + textures_offset, 4)) return std::unexpected(Invalid);

  for (std::uint64_t i = 0; i < object_count; ++i) {
    const std::uint8_t* r = h + objects_offset + i * kObjectRecordBytes;
    const std::uint64_t offset = le::u32(r + 156);
    const std::uint64_t bytes = le::u32(r + 160);
    // An empty payload has no bytes to check, so its offset may be anything, including the 0 the
    // writer stores.
    if (bytes == 0) continue;
    if (offset < payload_offset || offset + bytes > payload_end) {
      return std::unexpected(OutOfBounds);
    }
    if (!aligned(h + offset, 4)) return std::unexpected(Invalid);
    // Only Block payloads are checked for their content, after range and alignment have passed.
    // For other kinds this loop establishes just the range and the alignment.
    if (le::u32(r) == kBlockKind && !check_block_payload(blob.subspan(offset, bytes))) {
      return std::unexpected(Invalid);
    }
  }

  for (std::uint64_t i = 0; i < texture_count; ++i) {
    const std::uint8_t* t = h + textures_offset + i * kTextureRecordBytes;
    // Read as signed, so a word of 2^31 or more becomes negative and fails the tests below.
    const std::int64_t width = le::i32(t);
    const std::uint64_t height = le::u32(t + 4);
    const std::int64_t stride = le::i32(t + 8);
    const std::uint64_t data_offset = le::u32(t + 12);
    const std::uint64_t data_length = le::u32(t + 16);
    // Rows hold 3 bytes per pixel and may be padded. Width 10 needs a stride of at least 30; with
    // stride 32 and height 4 the data length must be exactly 128.
    if (width < 1 || width > kMaxTextureSide || height < 1 || height > kMaxTextureSide ||
        stride < 3 * width || stride > kMaxTextureStride ||
        static_cast<std::uint64_t>(stride) * height != data_length) {
      return std::unexpected(Invalid);
    }
    if (data_offset < textures_end || data_offset + data_length > length) {
      return std::unexpected(OutOfBounds);
    }
    // Pixels may lie in any order after the texture table, so the floor follows the furthest end;
    // nodes must start behind it.
    section_floor = std::max(section_floor, data_offset + data_length);
  }

  const std::uint64_t node_count = le::u32(h + 384);
  const std::uint64_t nodes_offset = le::u32(h + 388);
  const std::uint64_t nodes_end = nodes_offset + node_count * kNodeRecordBytes;
  if (nodes_end > length) return std::unexpected(OutOfBounds);
  if (node_count != 0) {
    if (nodes_offset < section_floor) return std::unexpected(OutOfBounds);
    // The root is only meaningful when there are nodes, so an empty tree may hold any root word.
    if (!aligned(h + nodes_offset, 4) || le::u32(h + 392) >= node_count) {
      return std::unexpected(Invalid);
    }
    for (std::uint64_t i = 0; i < node_count; ++i) {
      const RenderNode n = read_render_node(blob, nodes_offset + i * kNodeRecordBytes);
      // A leaf must name an existing object, which lets users of the tree index records directly.
      // A container's object index is not examined.
      const bool leaf_ok = n.kind == RenderNode::kLeaf && n.object_index >= 0 &&
                           static_cast<std::uint64_t>(n.object_index) < object_count;
      if (!leaf_ok && n.kind != RenderNode::kContainer) return std::unexpected(Invalid);
    }
  }

  SnapshotView view;
  view.blob = blob;
  view.header = blob.first(kHeaderBytes);
  view.object_count = object_count;
  view.objects =
      blob.subspan(object_count != 0 ? objects_offset : 0, object_count * kObjectRecordBytes);
  view.payload_offset = payload_offset;
  // This is valid for an empty section too: its end was checked against the length, so the offset
  // cannot lie past the blob.
  view.payloads = blob.subspan(payload_offset, payload_bytes);
  view.materials = blob.subspan(material_count != 0 ? materials_offset : 0,
                                material_count * kMaterialRecordBytes);
  view.texture_count = texture_count;
  view.textures =
      blob.subspan(texture_count != 0 ? textures_offset : 0, texture_count * kTextureRecordBytes);
  view.node_count = node_count;
  view.nodes = blob.subspan(node_count != 0 ? nodes_offset : 0, node_count * kNodeRecordBytes);
  return view;
}

}  // namespace ov::raster
