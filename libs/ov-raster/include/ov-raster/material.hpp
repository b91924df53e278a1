// Row shading: turns the depth span seen at a pixel into the pixel's three bytes (blue, green,
// red), either from the span's interpolated end colours (shading mode 0) or by lighting and
// texturing the span's interpolated attributes with its material (any other mode).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ov-raster/prepare/prepared_object.hpp"
#include "ov-raster/render/row_spans.hpp"
#include "ov-raster/snapshot/snapshot.hpp"
#include "ov-raster/snapshot/snapshot_view.hpp"
#include "ov-texture/texture_image.hpp"

namespace ov::raster {

using Vec3d = std::array<double, 3>;

// The material fields shading reads, decoded from a PreparedMaterial.
struct ShadingMaterial {
  Colour ambient{};
  Colour diffuse{};
  Colour specular{};
  float roughness = 0;
  float transparency = 0;
  std::uint32_t mapping_mode = 0;
  Mat4 texture_matrix;
};
ShadingMaterial shading_material(const PreparedMaterial& material);

// What one row job reads of the snapshot header for shading, plus the per-material attribute
// presence bytes. Each row job owns its context.
struct ShadingContext {
  float centre_x = 0;
  float centre_y = 0;
  float depth_reference = 0;
  Mat4 reflection;
  std::optional<std::array<float, 3>> light;  // none: (0, 0, 1)
  std::vector<ShadingMaterial> materials;     // in snapshot order
  // Per material: the attribute flags of the first prepared object using it ({1,1,1,1} when
  // none does).
  std::vector<std::array<std::uint8_t, 4>> presence;

  static ShadingContext build(const SnapshotView& view, std::span<const PreparedMaterial> materials,
                              std::span<const PreparedObject> prepared);
};

struct LightWeights {
  double diffuse = 0;
  double specular = 0;
};
// The diffuse and specular weights (0 to 1) of normal `n` under the context's light.
LightWeights legacy_light_weights(const ShadingContext& context, Vec3d n, float roughness);

// Lights, textures and blends one pixel: (u, v) the interpolated texture coordinates, column
// x and row y, `depth` the seen depth; `pixel` holds the old bytes and receives the new ones.
// With `probed`, the DIFFDBG, MATDBG, SPECDBG and BLENDDBG lines go to standard error.
void evaluate_material_at_hit(const ShadingContext& context, const ShadingMaterial& material,
                              const PreparedMaterial& references,
                              std::span<const texture::TextureView> textures, float u, float v,
                              std::int32_t x, std::int32_t y, float depth, Point3f normal,
                              Point3f position, Point3f tangent, Point3f bitangent,
                              std::uint8_t* pixel, bool probed = false);

// The row's lists that shading reads; the attribute records carry the per-span running state.
struct ShadedRow {
  std::span<const RowSpan> spans;
  std::span<const SpanEndVectors> end_vectors;
  std::span<SpanAttributes> attributes;
  // Spans given by their PlainSpan: a hit names one by its index with kPlainSpanHit set. Only
  // in material shading without diagnostics or tree dumps.
  std::span<PlainSpan> plain{};
};

// Set in a RowHit's span: the span is the row's PlainSpan of the index in the other bits.
inline constexpr std::uint32_t kPlainSpanHit = 0x80000000u;

// Whether a material reads no texture map (its pixels are lit the same way whatever the span).
bool lit_without_textures(const PreparedMaterial& references,
                          std::span<const texture::TextureView> textures);

// Colours `pixel` with span `span_index` of the row at column `column` (x = column as f32), row
// `row`, seen depth `depth`. A material index outside the snapshot's materials, or a span without
// its record, is a broken invariant of the rasteriser and stops the program.
void shade_row_pixel(const ShadingContext& context, std::span<const PreparedMaterial> materials,
                     std::span<const texture::TextureView> textures, ShadedRow row, std::uint32_t span_index,
                     float depth, std::int32_t column, std::int32_t image_row,
                     std::uint32_t shading_mode, std::uint8_t* pixel, bool pixel_diagnostics);

// One pixel of a row to shade: the span seen there, its depth and the column.
struct RowHit {
  std::uint32_t span = 0;
  float depth = 0;
  std::int32_t column = 0;
};

// Colours the row's hits into the row's bytes `row_bytes`, with exactly the bytes
// shade_row_pixel gives them one after the other in this order (each span's hits in ascending
// columns; a pixel's layers far to near). In material shading without diagnostics or tree dumps
// the hits of materials without texture maps have their spans' running states moved to them
// first and are lit together, before the next hit of another material.
void shade_row_hits(const ShadingContext& context, std::span<const PreparedMaterial> materials,
                    std::span<const texture::TextureView> textures, ShadedRow row,
                    std::span<const RowHit> hits, std::int32_t image_row,
                    std::uint32_t shading_mode, std::uint8_t* row_bytes, bool pixel_diagnostics);

}  // namespace ov::raster
