// The raster scene snapshot ("QTRS", version 3): one self-contained little-endian blob holding
// everything the CPU rasteriser and the metal-mass estimate need to draw one scene from one
// camera. This header fixes the format's sizes and codes, the writer's in-memory input and the
// small encoders and readers that belong to the format. The blob is laid out by
// write_qtrs_snapshot (snapshot_build.hpp) and checked by view_qtrs_snapshot (snapshot_view.hpp).
//
// Layout, sections packed in this order: the 400-byte header, the 168-byte object records, the
// payloads in object order, the 152-byte material records, the 20-byte texture records, the
// texture pixels, the 16-byte render-tree nodes. Every offset is absolute from the blob start.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ov-geometry/contour_triangulation.hpp"
#include "ov-geometry/transform.hpp"
#include "ov-texture/texture_image.hpp"
#include "ov-scene/scene_root_lists.hpp"

namespace ov::raster {

using geometry::Mat4;
using geometry::Point3f;
using geometry::Triangle3f;
using scene::RenderNode;

inline constexpr std::uint32_t kQtrsMagic = 0x53525451;  // "QTRS"
inline constexpr std::uint32_t kQtrsVersion = 3;
inline constexpr std::uint64_t kHeaderBytes = 400;
inline constexpr std::uint64_t kObjectRecordBytes = 168;
inline constexpr std::uint64_t kMaterialRecordBytes = 152;
inline constexpr std::uint64_t kTextureRecordBytes = 20;
inline constexpr std::uint64_t kNodeRecordBytes = 16;
// The largest object count whose records end below 2^32.
inline constexpr std::uint64_t kMaxSnapshotObjects = 25'565'279;
// Texture limits shared by the writer and the reader.
inline constexpr std::uint32_t kMaxTextureSide = 16'384;
inline constexpr std::uint32_t kMaxTextureStride = 1'048'576;

inline constexpr std::uint32_t kSurfaceKind = 3;
inline constexpr std::uint32_t kFacetKind = 4;
inline constexpr std::uint32_t kBlockKind = 5;
inline constexpr std::uint32_t kSurfaceOptions = 0x53;
inline constexpr std::uint32_t kSurfaceOrientationTag = 0x31524F53;  // "SOR1"
inline constexpr std::uint64_t kSurfaceHeadBytes = 48;
inline constexpr std::uint32_t kDefaultColourWord = 0x00C8C8C8;

// The only failures of the snapshot's writer, builder and reader; the numeric values are the
// codes callers show.
enum class SnapshotError : std::uint32_t {
  BadMagic = 2,
  BadVersion = 3,
  Invalid = 4,      // invalid structure, alignment, Block payload, texture, node or input
  OutOfBounds = 5,  // truncated, out of bounds or out of order
};

inline constexpr std::uint32_t code(SnapshotError e) { return static_cast<std::uint32_t>(e); }

// The finished blob. Its storage comes from operator new, so it starts on a 16-byte boundary
// as the reader requires.
struct QtrsSnapshot {
  std::vector<std::uint8_t> bytes;
};

// One object record to be written. Payload offsets are not stored: the writer computes them.
struct RasterObject {
  std::vector<std::uint8_t> payload;
  Mat4 placement = Mat4::identity();  // applied by the renderer only when bit 0 of `flags` is set
  Mat4 frame_b = Mat4::identity();
  std::uint32_t kind = 0;  // kSurfaceKind, kFacetKind or kBlockKind
  std::uint32_t record_word = 1;
  std::uint32_t material_index = 0;
  std::uint32_t reserved = 0;
  std::uint32_t options = 0;  // facet: bit 0 flat shading; surface: 0x53; Block: 0
  std::uint32_t point_count = 0;
  std::uint32_t polygon_count = 0;
  std::uint32_t flags = 0;  // bit 0: a library mesh instance
};

// Everything the writer lays out, owned by the builder.
struct RasterSceneInput {
  std::vector<RasterObject> objects;
  std::vector<std::array<std::uint8_t, kMaterialRecordBytes>> materials;
  std::vector<texture::TextureImage> textures;
  std::vector<RenderNode> render_tree;
  std::array<std::uint64_t, 2> reserved_56{};
  Mat4 view_matrix = Mat4::identity();
  Mat4 projection_matrix = Mat4::identity();
  Mat4 camera_matrix_c = Mat4::identity();
  Mat4 shading_matrix = Mat4::identity();
  std::array<std::uint8_t, 16> shading_state{};
  std::array<std::uint32_t, 3> reserved_8{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t reserved_28 = 0;
  std::uint32_t colour_word = kDefaultColourWord;
  std::uint32_t shading_mode = 0;
  std::uint32_t reserved_364 = 0;
  std::array<float, 3> shading_point{};
  float reserved_380 = 0;
  std::uint32_t root = 0;
  std::uint32_t reserved_52 = 0;
  std::uint32_t reserved_396 = 0;

  // Replaces the render tree (the previous list is released) and sets `root`.
  void set_render_tree(std::vector<RenderNode> nodes, std::uint32_t root_index);
};

// A surface as the snapshot stores it: its control points and its grid words.
struct SurfaceDescription {
  std::span<const Point3f> points;
  std::int32_t u_count = 0;
  std::int32_t v_count = 0;
  std::int32_t u_subdivisions = 0;
  std::int32_t v_subdivisions = 0;
  std::uint32_t u_start = 0;
  std::uint32_t v_start = 0;
  std::uint32_t u_end = 0;
  std::uint32_t v_end = 0;
  std::uint32_t u_closed = 0;
  std::uint32_t v_closed = 0;
  std::uint32_t orientation = 0;
  bool mark = false;  // store the orientation word behind the "SOR1" tag
};

// The payload of a surface object: a 48-byte head of twelve u32 (u count, v count, u and v
// subdivisions as given, u start, v start, u end, v end, u closed, v closed, then orientation
// and "SOR1" when `mark` is set, else two zeros) and the control points, 12 bytes each.
std::vector<std::uint8_t> surface_payload_bytes(const SurfaceDescription& surface);

// Appends a surface record (kind 3, options 0x53, point_count = max(0, u count),
// polygon_count = max(0, v count)) and returns its index.
std::uint64_t push_surface_object(RasterSceneInput& input, const Mat4& placement,
                                  const Mat4& frame_b, std::uint32_t material_index,
                                  std::uint32_t flags, const SurfaceDescription& surface);

// The render node stored at `offset`. The 16 bytes must lie inside the blob: callers check
// bounds first, a violation stops the program.
RenderNode read_render_node(std::span<const std::uint8_t> blob, std::uint64_t offset);

// A 152-byte material record unpacked for the renderer: the four texture references with their
// present flags (texture, bump, reflection, gloss), then bytes 40..151 of the record unchanged.
struct PreparedMaterial {
  std::uint32_t has_texture = 0;
  std::uint32_t texture = 0;
  std::uint32_t has_bump = 0;
  std::uint32_t bump = 0;
  std::uint32_t has_reflection = 0;
  std::uint32_t reflection = 0;
  std::uint32_t has_gloss = 0;
  std::uint32_t gloss = 0;
  std::array<std::uint8_t, 112> rest{};  // ambient, diffuse, specular, shininess, ... matrix

  // The diffuse colour (record bytes 52, 56, 60).
  std::array<float, 3> diffuse() const;
  bool operator==(const PreparedMaterial&) const = default;
};

// Nothing when fewer than 152 bytes are given; the first 24 bytes are not read.
std::optional<PreparedMaterial> unpack_render_material(std::span<const std::uint8_t> record);

}  // namespace ov::raster
