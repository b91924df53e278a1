#pragma once
// Solids from planar input: the extrusion of rings along +z with optional twist and top
// scale, the union of overlapping rings, and the sine in degrees that keeps quarter turns
// exact. Every function runs on the caller's thread and is safe to call concurrently.

#include <cstdint>
#include <span>

#include "mesh-kernel/solid.hpp"
#include "mesh-kernel/types_kernel_mesh.hpp"

namespace ov::kernel {

// Sine of an angle in degrees, reduced by whole quarter turns before converting to radians,
// so multiples of 90 are exact: 90 -> 1, 180 -> -0.0, 270 -> -1, 360 -> 0. Negative angles
// give -sin_degrees(-x); infinite or NaN angles give NaN. The quarter count is rint(x / 90)
// saturated to the i64 range (never undefined for huge angles). The cosine of x is
// sin_degrees(x + 90).
double sin_degrees(double x);

namespace constructors {

// Solid::extrude refuses with InvalidConstruction, before any work: height <= 0 or NaN, no
// rings, a non-finite parameter or coordinate, divisions < 0, a ring of exactly one point
// (its sweep has no pairable edges), and counts whose vertex or halfedge indices would not
// fit 32 bits.
// The extrusion itself (Solid::extrude checks the arguments first). Layer 0 holds every point
// of every ring at z = 0 (vertex numbers in ring order); layer u of n = divisions + 1 is
// rotated by twist_degrees * u / n, scaled from (1, 1) towards the top scale (negative or NaN
// components count as 0) and lifted to height * u / n. A top scale of (0, 0) closes every
// ring at its own apex (0, 0, height) instead of a top layer and cap. Side quads become two
// triangles; the caps are the rings' triangulation (counter-clockwise rings filled, clockwise
// rings inside them holes). The result is a finished original mesh with coplanar face groups;
// it is not checked for being manifold. A non-finite box (coordinates that overflow) gives the
// empty solid with NoError.
Solid extrude_body(const Polygons& polygons, double height, std::int32_t divisions,
                   double twist_degrees, double scale_top_x, double scale_top_y);

// The union of the rings under the non-zero fill rule, computed on integer coordinates
// scaled by 10^6 and rounded (six decimal places), by the Clipper library. Each output path is
// one ring, in the library's order and orientation (outer rings and holes). An empty list
// gives an empty list; degenerate rings give fewer or no rings. A non-finite coordinate, or
// one whose scaled value is beyond the library's range (about 4.6e12 before scaling), gives
// the empty list.
Polygons union_polygons(const Polygons& polygons);

// A deep copy of the rings in the same order.
Polygons clone_polygons(std::span<const Polygon> polygons);

}  // namespace constructors
}  // namespace ov::kernel
