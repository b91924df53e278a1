/*
 * Closes the open ends of a spline surface with polygons that each carry one flat normal. Boundary
 * curves are sampled from the padded control grid first; each curve then goes separately to the
 * row query and to the cap builder, which derives a normal, planar texture coordinates and
 * triangles from it. Fewer than three points gives an empty result, not an error.
 */
#include "ov-raster/prepare/surface_cap.hpp"

#include <algorithm>
#include <cmath>

#include "ov-geometry/curve_sampling.hpp"
#include "ov-raster/prepare/facet_prepare.hpp"
#include "ov-raster/prepare/native_plans.hpp"
#include "ov-raster/prepare/polygon_triangulation.hpp"

namespace ov::raster {
namespace {

// A curve that closes on itself ends on its first point again. drop_last removes that repeat,
// because prepare_surface_cap joins the last point to the first by itself.
std::vector<Point3f> cap_curve(std::vector<Point3f> knots, std::uint32_t steps, bool drop_last,
                               bool reverse) {
  auto curve =
      geometry::curve_sampling::knot_points(geometry::curve_sampling::sample_padded(knots, steps));
  if (drop_last && !curve.empty()) curve.pop_back();
  if (reverse) std::reverse(curve.begin(), curve.end());
  return curve;
}

// p as a row vector through m, corrected by m's row 0 column 3 entry as directions are.
Point3f frame_point(const Mat4& m, Point3f p) {
  Point3f q{
      static_cast<float>(double(p.x) * m[0] + double(p.y) * m[4] + double(p.z) * m[8] + m[12]),
      static_cast<float>(double(p.x) * m[1] + double(p.y) * m[5] + double(p.z) * m[9] + m[13]),
      static_cast<float>(double(p.x) * m[2] + double(p.y) * m[6] + double(p.z) * m[10] + m[14])};
  const float c = m[3];
  if (c != 0) {
    const float f = 1.0f / ((c - q.z) * c + 1.0f);
    q = {q.x * f, q.y * f, q.z * f};
  }
  return q;
}

}  // namespace

std::vector<std::vector<Point3f>> surface_cap_curves(const ControlGrid& padded,
                                                     std::uint32_t row_steps,
                                                     std::uint32_t column_steps, bool rows_closed,
                                                     bool columns_closed) {
  std::vector<std::vector<Point3f>> curves;
  // Index 1 and index rows - 2 sit one in from the edges of the padded grid, hence the minimum of
  // 3, where both name the same row. One of the two is reversed so that opposite ends wind in
  // opposite senses; the column pair below does the same.
  if (!rows_closed && padded.rows >= 3) {
    curves.push_back(cap_curve(bspline_row_points(padded, 1), column_steps, columns_closed, false));
    curves.push_back(
        cap_curve(bspline_row_points(padded, padded.rows - 2), column_steps, columns_closed, true));
  }
  if (!columns_closed && padded.columns >= 3) {
    curves.push_back(cap_curve(bspline_column_points(padded, 1), row_steps, rows_closed, true));
    curves.push_back(cap_curve(bspline_column_points(padded, padded.columns - 2), row_steps,
                               rows_closed, false));
  }
  return curves;
}

std::optional<std::int32_t> curve_max_row(const Mat4& to_screen, std::span<const Point3f> points) {
  if (points.size() < 3) return std::nullopt;
  float top = -INFINITY;
  for (const Point3f& p : points) {
    const float y = project_point(to_screen, p).y;
    // std::max would pass over a NaN unnoticed, so one bad projection discards the whole curve.
    if (!std::isfinite(y)) return std::nullopt;
    top = std::max(top, y);
  }
  return ceil_row(top);
}

std::expected<std::optional<PreparedObject>, std::string> prepare_surface_cap(
    const CapContext& context, std::span<const Point3f> curve) {
  const std::size_t n = curve.size();
  if (n < 3) return std::optional<PreparedObject>{};
  // Sums the cross products of successive points, wrapping from last to first, in double to limit
  // cancellation. The unit square (0,0), (1,0), (1,1), (0,1) gives sz = 2, twice its area;
  // reversing the points flips the sign.
  double sx = 0, sy = 0, sz = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point3f a = curve[i];
    const Point3f b = curve[(i + 1) % n];
    sx += double(a.y) * b.z - double(a.z) * b.y;
    sy += double(a.z) * b.x - double(a.x) * b.z;
    sz += double(a.x) * b.y - double(a.y) * b.x;
  }
  const Point3f newell{static_cast<float>(sx), static_cast<float>(sy), static_cast<float>(sz)};
  const Point3f normal = normalised_direction(view_direction(context.view, newell));

  Mat4 inverse = Mat4::identity();
  // With no usable inverse, the texture coordinates are laid out in the curve's own space.
  if (!geometry::transform::invert(context.frame, 4, inverse)) inverse = Mat4::identity();
  std::vector<Point3f> local(n);
  for (std::size_t i = 0; i < n; ++i) local[i] = frame_point(inverse, curve[i]);
  const Point3f moved = frame_point(inverse, newell);
  // frame_point also adds the translation, which a direction must not carry, so it is taken off
  // again.
  const Point3f local_normal{moved.x - inverse[12], moved.y - inverse[13], moved.z - inverse[14]};
  const float ax = std::fabs(local_normal.x);
  const float ay = std::fabs(local_normal.y);
  const float az = std::fabs(local_normal.z);
  // Picks the axis the normal leans on most, to be dropped when flattening. Ties favour z, then y:
  // (0.5, 0.5, 0.1) gives 1, so u runs along z and v along x.
  const std::size_t d = az >= std::max(ax, ay) ? 2 : ax <= ay ? 1 : 0;
  float lo[3] = {INFINITY, INFINITY, INFINITY};
  float hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (const Point3f& p : local) {
    for (std::size_t k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  const float extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  // One scale for both coordinates keeps proportions: a flat 4 by 2 outline gets u up to 1 and v
  // up to 0.5. A tiny extent keeps scale 1 instead of dividing by nearly zero.
  const float scale = extent > 1e-5f ? 1.0f / extent : 1.0f;
  const std::size_t ua = (d + 1) % 3;
  const std::size_t va = (d + 2) % 3;

  std::vector<Point3f> screen(n);
  for (std::size_t i = 0; i < n; ++i) screen[i] = project_point(context.to_screen, curve[i]);
  auto triples = triangulate_projected_polygon(curve);
  if (!triples) return std::optional<PreparedObject>{};

  // The bitangent is tangent cross normal. A normal of (0.6, 0, 0.8) gives (0, -0.6, 0) and
  // (-0.48, 0, 0.36), so neither vector has unit length.
  const Point3f tangent{normal.y, -normal.x, 0};
  const Point3f bitangent{-normal.x * normal.z, -normal.y * normal.z,
                          normal.x * normal.x + normal.y * normal.y};
  std::vector<VertexAttributes> attributes(n);
  for (std::size_t i = 0; i < n; ++i) {
    VertexAttributes& a = attributes[i];
    a.u = (local[i][ua] - lo[ua]) * scale;
    a.v = (local[i][va] - lo[va]) * scale;
    a.position = curve[i];
    a.normal = normal;
    a.tangent = tangent;
    a.bitangent = bitangent;
  }
  return build_native_plans(std::move(screen), std::move(attributes), std::move(*triples),
                            context.material_index, context.diffuse, context.first, context.last);
}

}  // namespace ov::raster
