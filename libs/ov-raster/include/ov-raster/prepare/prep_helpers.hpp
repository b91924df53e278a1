// Small operations of the raster preparation whose exact results other code relies on: the
// background resampling map, headlight colours, triangle gathering and orientation, the row-end
// fold, the shading frame of a facet vertex and the row order of triangle records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ov-core/stop.hpp"
#include "ov-raster/prepare/prepared_object.hpp"

namespace ov::raster {

// Where a background bitmap lands: output column (row) i reads source position
// i x scale + offset.
struct BackgroundPlacement {
  std::int32_t width = 0;
  std::int32_t height = 0;
  float column_scale = 1;
  float column_offset = 0;
  float row_scale = 1;
  float row_offset = 0;
};

// n column entries then m row entries: the source index of each output column and row, -1 when
// the position (in f64) is negative, NaN or past width - 1 (height - 1), else rounded half away
// from zero.
std::vector<std::int32_t> sample_index_map(const BackgroundPlacement& placement, std::uint32_t n,
                                           std::uint32_t m);

// Appends one colour per normal: the normal negated unless `orientation`, turned towards the
// viewer when its z is below -0.001, its z over its length (or z itself when the squared length
// is at most f32 1e-10) clamped to 0..1, times the colour, each channel at most 1.
void headlight_colors(std::vector<Colour>& out, std::span<const Point3f> normals, bool orientation,
                      const Colour& colour);

// The three points named by `indices`, in their order. Every index must be below the point count
// (a broken promise of the caller stops the program).
// (Inline: the preparation gathers every triangle twice.)
inline std::array<Point3f, 3> gather_triangle(const std::array<std::uint32_t, 3>& indices,
                                              std::span<const Point3f> points) {
  for (std::uint32_t i : indices) {
    core::require(i < points.size(), "triangle index outside its point list");
  }
  return {points[indices[0]], points[indices[1]], points[indices[2]]};
}

// +1 when the signed area of the x, y of a, b, c (in f64) is at most 0, else -1 (NaN: -1).
std::int32_t triangle_orientation_sign(Point3f a, Point3f b, Point3f c);

// The largest of `start` and every element + 1 (saturating at the i32 maximum).
std::int32_t max_row_end(std::vector<std::int32_t> rows, std::int32_t start);

// What the shading frame of a facet corner is chosen from.
struct FacetShadingContext {
  std::span<const Point3f> face_normals;
  std::span<const Point3f> vertex_normals;  // empty when flat
  std::span<const Point3f> positions;       // model space
  std::span<const std::uint32_t> corner_counts;
  bool flat = false;               // bit 0 of the object record's options
  std::uint32_t shading_mode = 0;  // the snapshot's; 1 is material shading
};

// The frame of vertex `vertex` on face `face`: texture coordinates and position from the model
// point, the face normal unless the vertex normal may replace it (not flat, and in shading mode 1
// a face of at most 3 corners whose normals' f64 dot product is not below 0.9; in other modes an
// f32 dot product not below 0; a NaN dot product passes), the tangent (ny, -nx, 0) and the
// second tangent (-nx nz, -ny nz, nx^2 + ny^2).
VertexAttributes facet_vertex_frame(const FacetShadingContext& context, std::uint64_t face,
                                    std::uint64_t vertex);

// Whether facet_vertex_frame of `vertex` on `face` takes the vertex normal: the corner's frame is
// then facet_point_frame(context, vertex, vertex normal), the same for every face sharing it.
// (Inline: asked for every corner of a mesh.)
inline bool facet_corner_takes_vertex_normal(const FacetShadingContext& context,
                                             std::uint64_t face, std::uint64_t vertex) {
  if (context.flat || vertex >= context.vertex_normals.size()) return false;
  const Point3f face_normal = context.face_normals[face];
  const Point3f vn = context.vertex_normals[vertex];
  if (context.shading_mode == 1) {
    const double dot = double(face_normal.x) * vn.x + double(face_normal.y) * vn.y +
                       double(face_normal.z) * vn.z;
    return context.corner_counts[face] <= 3 && !(dot < 0.9);
  }
  const float dot = face_normal.x * vn.x + face_normal.y * vn.y + face_normal.z * vn.z;
  return !(dot < 0.0f);
}

// The frame facet_vertex_frame builds around normal `n` at vertex `vertex`.
VertexAttributes facet_point_frame(const FacetShadingContext& context, std::uint64_t vertex,
                                   Point3f n);

// A triangle as its ordering sees it.
struct TriangleKey {
  std::array<std::uint32_t, 3> vertices{};
  std::int32_t first_row = 0;
  std::int32_t end_row = 0;
};

// Indices of `keys` by first row ascending, equal first rows by index descending (the order the
// bucket pass produces). Nothing when the index list cannot be allocated.
std::optional<std::vector<std::uint32_t>> order_by_first_row(std::span<const TriangleKey> keys);

}  // namespace ov::raster
