// The borrowed, validated view of a raster scene snapshot: the one way every consumer reads a
// blob. view_qtrs_snapshot checks the whole blob once, in a fixed order; afterwards records are
// read in place without repeating bounds checks on the sections.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ov-raster/snapshot/snapshot.hpp"

namespace ov::raster {

// A texture of the snapshot, its pixels borrowed from the blob.
struct TextureSlice {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
};

// Lives no longer than the blob; owns nothing. Empty sections are empty ranges.
struct SnapshotView {
  std::span<const std::uint8_t> header;   // 400 bytes
  std::span<const std::uint8_t> objects;  // object_count x 168 bytes
  std::uint64_t object_count = 0;
  std::span<const std::uint8_t> payloads;   // the payload area
  std::uint64_t payload_offset = 0;         // absolute offset of the payload area
  std::span<const std::uint8_t> materials;  // material_count x 152 bytes
  std::span<const std::uint8_t> textures;   // texture_count x 20 bytes
  std::uint64_t texture_count = 0;
  std::span<const std::uint8_t> nodes;  // node_count x 16 bytes
  std::uint64_t node_count = 0;
  std::span<const std::uint8_t> blob;

  std::uint32_t width() const;
  std::uint32_t height() const;
  std::uint32_t shading_mode() const;
  std::uint32_t root() const;
  std::uint64_t material_count() const { return materials.size() / kMaterialRecordBytes; }
  // The header words the renderer reads, by their meaning there.
  std::uint32_t background_colour() const;       // bytes 0, 1, 2: blue, green, red (offset 32)
  Mat4 reflection_matrix() const;                // 16 f32 at 264, column-major as stored
  std::array<float, 3> light_direction() const;  // 328, 332, 336
  bool light_present() const;                    // bit 0 of byte 340
  bool depth_test() const;                       // word 364 non-zero
  float depth_reference() const;                 // 368
  std::array<float, 2> view_centre() const;      // 372, 376
  Mat4 view_matrix() const;
  Mat4 projection_matrix() const;
  // The record of object i (i below object_count).
  std::span<const std::uint8_t> object_record(std::uint64_t i) const;
  // Node i of the render tree (i below node_count).
  RenderNode node(std::uint64_t i) const;

  // One slice per reference r of first..last (1-based, inclusive) with 1 <= r <= texture_count,
  // in increasing order; 0, references past the count and first > last give nothing.
  std::vector<TextureSlice> texture_slices(std::uint32_t first, std::uint32_t last) const;
};

// Fields of an object record, read in place.
struct ObjectRecord {
  std::uint32_t kind = 0;
  Mat4 placement;
  Mat4 frame_b;
  std::uint32_t material_index = 0;
  std::uint32_t options = 0;
  std::uint32_t point_count = 0;
  std::uint32_t polygon_count = 0;
  std::uint32_t payload_offset = 0;
  std::uint32_t payload_length = 0;
  std::uint32_t flags = 0;
};
ObjectRecord read_object_record(std::span<const std::uint8_t> record);

// The payload of a record of a validated view (empty when its length is 0).
std::span<const std::uint8_t> object_payload(const SnapshotView& view, const ObjectRecord& record);

// Checks, first failure deciding: length below 400 (5); magic (2); version (3); the blob not on
// an 8-byte boundary, width 0, height 0 (4); each section inside the blob and not before the
// sections ahead of it (5); object and texture tables on 4-byte boundaries (4); each non-empty
// payload inside the payload area (5), 4-byte aligned (4), a Block's decodable (4); each texture
// record's sizes (4) and pixels (5); the node table inside and after everything else (5),
// aligned (4), root below the node count (4), leaves naming objects and kinds 0 or 1 (4).
std::expected<SnapshotView, SnapshotError> view_qtrs_snapshot(std::span<const std::uint8_t> blob);

}  // namespace ov::raster
