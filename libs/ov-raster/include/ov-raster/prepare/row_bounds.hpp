// Row arithmetic and projections shared by the surface, Block and whole-scene preparation: how
// a projected row value becomes an image row, and the matrices an object is seen through.
#pragma once

#include <cstdint>
#include <span>

#include "ov-geometry/point.hpp"
#include "ov-geometry/transform.hpp"
#include "ov-raster/snapshot/snapshot_view.hpp"

namespace ov::raster {

using geometry::Mat4;
using geometry::Point3f;

// v truncated toward zero as an i32: saturating, NaN giving 0.
std::int32_t trunc_row(double v);

// The row bound of one projected row value: trunc(y + 0.9999), the addition in f64.
std::int32_t row_bound(float y);

// An f32 row value snapped onto the integer row within 0.001 below it, then ceil as an i32
// (saturating, NaN giving 0).
std::int32_t snapped_ceil_row(float y);

// The row bound of a point set seen through `to_screen`: the first point's row_bound, raised to
// the row_bound of every later point whose row exceeds the bound so far (a NaN row never does).
// The same rule serves the banded and the whole-image preparation, so both limit an object at
// the same row. The smallest i32 for no points.
std::int32_t points_last_row(const Mat4& to_screen, std::span<const Point3f> points);

// The object's model-to-screen matrix: its view matrix (object_view_matrix: placement x view
// when bit 0 of its flags is set) times the projection.
Mat4 object_screen_matrix(const SnapshotView& view, const ObjectRecord& record);

// A direction (normal or tangent) into view space: the upper-left 3x3 of `view` applied to v as
// a row vector (accumulated in f64, rounded to f32), then, when view row 0 column 3 (p) is not
// 0, scaled by 1 / ((p - z) p + 1). Not normalised.
Point3f view_direction(const Mat4& view, Point3f v);

// v over its length when its squared length exceeds 1e-10, else v.
Point3f normalised_direction(Point3f v);

// Saturating i32 subtraction of one.
inline std::int32_t minus_one(std::int32_t row) { return row == INT32_MIN ? row : row - 1; }

}  // namespace ov::raster
