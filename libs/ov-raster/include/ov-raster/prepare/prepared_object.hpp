// The prepared object: the only form in which the CPU renderer and the metal-mass estimate see
// geometry. One snapshot object becomes one or more of them for a band of image rows, either as
// screen-space triangles ordered by first row with a per-row index (triangle representation) or,
// for facet meshes in vertex-colour shading, as polygons with scan-converted edges
// (edge/polygon representation).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ov-geometry/point.hpp"
#include "ov-raster/prepare/bulk_vector.hpp"

namespace ov::raster {

using geometry::Point3f;

// Per vertex of the triangle representation, and per end of a prepared edge.
struct VertexAttributes {
  float u = 0;
  float v = 0;
  Point3f position;  // model space
  Point3f normal;    // view space
  Point3f tangent;
  Point3f bitangent;
  bool operator==(const VertexAttributes&) const = default;
};

using Colour = std::array<float, 3>;

// One triangle of a triangle plan, its vertices rotated so that the one with the smallest row
// comes first (winding kept).
struct PreparedTriangle {
  std::array<Point3f, 3> screen;  // column x, row y, depth z
  std::array<std::uint32_t, 3> vertices{};
  std::int32_t first_row = 0;  // ceiling of the first vertex's row
  std::int32_t end_row = 0;    // one past the last row it can cover
  std::int16_t facing = 0;     // +1 when twice the signed screen area is at most 0, else -1
  bool operator==(const PreparedTriangle&) const = default;
};

// Compressed row index: the triangles of row base_row + k are
// entries[offsets[k]] .. entries[offsets[k + 1]] - 1, in increasing triangle order. An empty plan
// (no offsets) means the renderer finds each row's triangles from their first rows.
struct RowPlan {
  std::uint32_t base_row = 0;
  std::vector<std::uint32_t> offsets;
  BulkVector<std::uint32_t> entries;
  bool operator==(const RowPlan&) const = default;
};

// One edge of a facet polygon set up for scan conversion; the top end has the smaller row.
struct PreparedEdge {
  VertexAttributes top_attributes;
  VertexAttributes bottom_attributes;
  Point3f top;
  Point3f bottom;
  std::int32_t first_row = 0;
  std::int32_t end_row = 0;
  float x_at_first = 0;
  float x_step = 0;
  float depth_at_first = 0;
  float depth_step = 0;
  bool operator==(const PreparedEdge&) const = default;
};

struct PreparedPolygon {
  std::vector<std::uint32_t> edges;  // indices into the object's edge list
  Point3f normal;
  std::int16_t orientation = 0;  // +1 or -1
  bool operator==(const PreparedPolygon&) const = default;
};

struct PreparedObject {
  std::vector<PreparedEdge> edges;
  std::vector<PreparedPolygon> polygons;
  BulkVector<PreparedTriangle> triangles;  // in triangle-plan order
  std::vector<VertexAttributes> attributes;
  std::vector<Colour> colours;  // one per attribute; none for an object drawn in material shading only
  // Per triangle, the normals of its three vertices' attributes, kept beside the triangles for
  // material shading (which reads them in triangle order); empty: read from the attributes.
  BulkVector<std::array<Point3f, 3>> triangle_normals;
  RowPlan row_plan;
  std::array<std::uint8_t, 4> attribute_flags{1, 1, 1, 1};
  std::uint32_t material_index = 0;
  std::int32_t first_row = 0;
  std::int32_t last_row = 0;
  std::int32_t source_index = -1;  // the snapshot object, once stamped
};

// The part of the image an object can touch, computed ahead of the banded preparation.
struct ObjectWindow {
  enum class Mode : std::uint32_t { RowRange = 0, ScreenBox = 1, Unbounded = 2 };
  Mode mode = Mode::Unbounded;
  std::int32_t first_row = 0;  // RowRange
  std::int32_t last_row = 0;
  float min_x = 0;  // ScreenBox
  float max_x = 0;
  float min_y = 0;
  float max_y = 0;
  float width = 0;
};

// Rows of a band widened by a margin, saturating at the i32 limits.
inline std::int32_t saturating_add(std::int32_t row, std::int32_t delta) {
  const std::int64_t r = std::int64_t{row} + delta;
  return r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(r);
}

// An f32 row value as an i32 row: the ceiling, saturating, NaN giving 0 (inline: the
// rasteriser asks it for every triangle of every row).
inline std::int32_t ceil_row(float y) {
  // Below 2^23 in magnitude through the truncating i32 conversion (the same ceiling).
  if (std::fabs(y) < 8388608.0f) {
    const auto t = static_cast<std::int32_t>(y);
    return static_cast<float>(t) < y ? t + 1 : t;
  }
  if (std::isnan(y)) return 0;
  const float c = std::ceil(y);
  if (c >= 2147483648.0f) return INT32_MAX;
  if (c <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(c);
}

}  // namespace ov::raster
