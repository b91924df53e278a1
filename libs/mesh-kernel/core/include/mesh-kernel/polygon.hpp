#pragma once
// Triangulation of planar rings of indexed 2-D points. Counter-clockwise rings are filled,
// clockwise rings inside them are holes; holes are joined to their enclosing ring by a
// keyhole cut and every ring is triangulated by ear clipping, cheapest ear first. Every call
// is a pure function of its arguments (safe to run concurrently).

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "mesh-kernel/types_kernel_mesh.hpp"
#include "mesh-kernel/vec.hpp"

namespace ov::kernel {

// One input point; `index` is opaque and copied verbatim into the output triangles.
struct IndexedPoint2 {
  double x = 0.0;
  double y = 0.0;
  std::int32_t index = 0;
  Vec2 pos() const { return {x, y}; }
};

// Rings of indexed points, each closed implicitly; rings may be empty.
using IndexedPolygons = std::vector<std::vector<IndexedPoint2>>;

// Three index values of the input points.
using PolygonTriangle = std::array<std::int32_t, 3>;

namespace polygon {

// Tolerant orientation of p0, p1, p2: with a = p1 - p0, b = p2 - p0, area = a x b and
// base = max(|a|^2, |b|^2) (a NaN operand ignored), 0 when base * tol * tol >= 4 area^2,
// else 1 for area > 0 and -1 otherwise. tol 0 makes it the plain sign (collinear gives 0).
int ccw(Vec2 p0, Vec2 p1, Vec2 p2, double tol);

// Triangles covering the filled region of the rings exactly once, counter-clockwise, for valid
// input (counter-clockwise outer rings, clockwise holes inside them, no crossings).
// epsilon < 0 derives 1e-12 x the largest absolute coordinate (points up to 1000 give 1e-9);
// epsilon 0 makes every test exact. allow_convex lets sets of convex rings be fanned as a
// zigzag without ear clipping. Never fails: degenerate input gives fewer (or zero-area)
// triangles; rings of fewer than three points give none; a clockwise ring without an
// enclosing ring is still triangulated (clockwise triangles).
std::vector<PolygonTriangle> triangulate_polygons(const IndexedPolygons& polygons, double epsilon,
                                                  bool allow_convex);

// The triangulation in halfedge form. First every ring edge reversed (for each point p[d],
// p[d+1].index -> p[d].index), whose count is the boundary count; then a -> b, b -> c, c -> a
// of every triangle. Each halfedge pairs with the most recent unpaired opposite one; on a
// correct triangulation all halfedges end up paired. start_vert and end_vert hold point
// indices, prop_vert is -1.
std::pair<std::vector<Halfedge>, std::uint64_t> triangulate_to_halfedges(
    const IndexedPolygons& polygons, double epsilon, bool allow_convex);

}  // namespace polygon
}  // namespace ov::kernel
