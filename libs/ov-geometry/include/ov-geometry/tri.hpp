// Two planar predicates without tolerance settings or error results: a point in a triangle
// seen in a coordinate-plane projection, and contact between two closed parameter rings.
#pragma once

#include <span>

#include "ov-geometry/point.hpp"

namespace ov::geometry::tri {

// Whether p lies in the triangle (corner, successor, predecessor) projected onto the kept axes
// f (first) and s (second); s and f are 0, 1 or 2 and differ. Note the argument order: s, then f.
// - Corners are open: p within 0.0001 (f32, strict) of any vertex in all of x, y and z is
//   outside. This exclusion is in 3-D, independent of the projection; a NaN never counts as near.
// - Edges are closed: with the signed areas of (corner, successor), (successor, predecessor),
//   (predecessor, corner) seen from p (f32 differences, products in f64), p is inside when all
//   three are strictly of one sign, or exactly one is 0 and the other two share a strict sign.
// - Works for either rotational sense; a triangle collinear in the projection contains nothing.
bool point_in_triangle(Point3f corner, Point3f successor, Point3f predecessor, Point3f p, int s,
                       int f);

// Whether some edge of ring a and some edge of ring b cross or touch. Rings are closed
// implicitly (last point joins the first). Exact f64 orientations without tolerance: a proper
// crossing, or an orientation exactly 0 whose tested end lies in the other edge's closed
// bounding box. An empty ring on either side gives false; a one-point ring is a zero-length
// edge that touches any edge passing exactly through it.
bool rings_intersect(std::span<const Point2d> a, std::span<const Point2d> b);

}  // namespace ov::geometry::tri
