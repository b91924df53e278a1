/*
 * Small numeric helpers for preparing geometry: mapping output columns and rows to background
 * samples, shading normals to colours, judging triangle winding, building shading frames for facet
 * points and ordering triangles by first row. The functions hold no shared state. The results
 * depend on exact rounding, tie-breaking and float-to-double steps, so reordering the arithmetic
 * can change pixels.
 */
#include "ov-raster/prepare/prep_helpers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>

#include "ov-core/stop.hpp"

namespace ov::raster {
namespace {

// Appends one sample index per output position, or -1 where the position falls outside [0, size -
// 1] or is NaN. With scale 0.5, offset 0 and size 4, i = 3 gives 1.5, rounded away from zero to 2,
// while i = 7 gives 3.5, past the last index 3, and so -1. A size of 0 makes every entry -1.
void map_axis(std::vector<std::int32_t>& out, std::uint32_t count, float scale, float offset,
              std::int32_t size) {
  // Subtracting 1 from INT32_MIN would overflow a signed integer, so that size is kept as it is.
  const std::int32_t last = size == INT32_MIN ? INT32_MIN : size - 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    const double v = double(i) * double(scale) + double(offset);
    if (std::isnan(v) || v < 0 || v > double(last)) {
      out.push_back(-1);
      continue;
    }
    const double r = std::round(v);
    out.push_back(r >= double(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(r));
  }
}

}  // namespace

// The result holds the n column indices first, then the m row indices; readers must split it at n.
std::vector<std::int32_t> sample_index_map(const BackgroundPlacement& placement, std::uint32_t n,
                                           std::uint32_t m) {
  std::vector<std::int32_t> out;
  out.reserve(std::uint64_t{n} + m);
  map_axis(out, n, placement.column_scale, placement.column_offset, placement.width);
  map_axis(out, m, placement.row_scale, placement.row_offset, placement.height);
  return out;
}

void headlight_colors(std::vector<Colour>& out, std::span<const Point3f> normals, bool orientation,
                      const Colour& colour) {
  constexpr double kTiny = double(1e-10f);
  for (Point3f n : normals) {
    if (!orientation) n = {-n.x, -n.y, -n.z};
    // Normals pointing away by more than 0.001 are turned round, so both sides of a face are lit;
    // a slightly negative z stays and is clamped to 0 below.
    if (double(n.z) < -0.001) n = {-n.x, -n.y, -n.z};
    const double q = double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z;
    // A near-zero normal is not divided by its length; its raw z is used instead.
    double s = q > kTiny ? n.z / std::sqrt(q) : double(n.z);
    if (!std::isnan(s)) s = std::clamp(s, 0.0, 1.0);
    Colour c;
    for (std::size_t k = 0; k < 3; ++k) {
      // std::fmin returns its other argument when one is NaN, so a NaN shade gives a channel of 1.
      c[k] = std::fmin(1.0f, static_cast<float>(s) * colour[k]);
    }
    out.push_back(c);
  }
}

// Computes twice the signed area in x and y. The points (0,0), (1,0), (0,1) give +1 and so the
// sign -1; a degenerate triangle with area 0 gets 1.
std::int32_t triangle_orientation_sign(Point3f a, Point3f b, Point3f c) {
  const double ax = a.x, ay = a.y, bx = b.x, by = b.y, cx = c.x, cy = c.y;
  const double area = (bx * cy - by * cx) + ((ay * cx - ax * cy) + (ax * by - ay * bx));
  return area <= 0 ? 1 : -1;
}

std::int32_t max_row_end(std::vector<std::int32_t> rows, std::int32_t start) {
  std::int32_t end = start;
  // Rows are inclusive and the end is exclusive, hence v + 1, which is held at INT32_MAX to avoid
  // overflow.
  for (std::int32_t v : rows) end = std::max(end, v == INT32_MAX ? v : v + 1);
  return end;
}

VertexAttributes facet_point_frame(const FacetShadingContext& context, std::uint64_t vertex,
                                   Point3f n) {
  const Point3f p = context.positions[vertex];
  VertexAttributes a;
  a.u = p.x;
  a.v = p.y;
  a.position = p;
  a.normal = n;
  // The tangent lies in the xy plane at right angles to the normal, and the bitangent is tangent x
  // normal. Neither is normalised, and both are zero for a normal along z.
  a.tangent = {n.y, -n.x, 0.0f};
  a.bitangent = {-n.x * n.z, -n.y * n.z, n.x * n.x + n.y * n.y};
  return a;
}

VertexAttributes facet_vertex_frame(const FacetShadingContext& context, std::uint64_t face,
                                    std::uint64_t vertex) {
  const Point3f n = facet_corner_takes_vertex_normal(context, face, vertex)
                        ? context.vertex_normals[vertex]
                        : context.face_normals[face];
  return facet_point_frame(context, vertex, n);
}

std::optional<std::vector<std::uint32_t>> order_by_first_row(std::span<const TriangleKey> keys) {
  std::vector<std::uint32_t> order;
  try {
    order.resize(keys.size());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::iota(order.begin(), order.end(), 0u);
  // A total order: insertion sort and comparison sort give the same permutation.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (keys[a].first_row != keys[b].first_row) return keys[a].first_row < keys[b].first_row;
    // Equal first rows put the larger index first: first rows {5, 2, 5} give the order 1, 2, 0.
    return a > b;
  });
  return order;
}

}  // namespace ov::raster
