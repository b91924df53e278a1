#pragma once
// Exact point geometry of the intersection graph: orientation of exact 2-D points, integer
// normals, point-on-segment and interpolation tests, and the bit-mask classification of a point
// against a clip region's edge lines. The tests work on homogeneous integer forms with exact
// multiplication, addition and subtraction only (no filter, no division, no gcd).
//
// All functions are pure and may run concurrently on shared, read-only inputs.

#include <cstdint>

#include "mesh-kernel/robust/clip_region.hpp"
#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/exact/rational.hpp"

namespace ov::kernel::robust::graph_geom {

// Sign of (b − a) × (c − a): Positive counter-clockwise, Zero collinear (coincident points
// included), Negative clockwise.
Sign orient2d_exact(const ExactPoint2& a, const ExactPoint2& b, const ExactPoint2& c);

// A positive integer multiple of (b − a) × (c − a), not reduced; the zero vector exactly when
// a, b, c are collinear. Its components compare like the exact normal's (same dominant axis).
IntTriple integer_normal(const ExactPoint3& a, const ExactPoint3& b, const ExactPoint3& c);

// True when p lies on the closed segment a–b (end points included). For a = b the segment is
// the single point a: true exactly when p equals a.
bool point_on_segment(const ExactPoint3& p, const ExactPoint3& a, const ExactPoint3& b);
// The same for ends given as doubles (their exact values), on the ends' per-axis scaled
// integers: a face edge against a point of its cut. Non-finite ends: InternalError
// "robust engine: coordinate must be finite".
bool point_on_segment_f64(const ExactPoint3& p, const Point3d& a, const Point3d& b);

// a + t·(b − a) per coordinate, exact; t = 0 gives a and t = 1 gives b; any t extrapolates.
ExactPoint3 lerp_point(const ExactPoint3& a, const ExactPoint3& b, const Rational& t);

// a·X + b·Y + c·W of an edge line (a, b, c) at a homogeneous point (X, Y, W).
mpz_class edge_line_value(const IntTriple& line, const HomogeneousPoint2& p);

// The point projected by the region's axis and tested against every edge line in order: bit i
// set when the value of edge line i is strictly negative (a point on a line leaves its bit
// clear). A region of more than 64 vertices is not classified. An axis outside 0..2:
// InternalError "axis must be 0, 1, or 2".
EndpointCode classify_in_clip_region(const ClipRegion& region, const ExactPoint3& point);

}  // namespace ov::kernel::robust::graph_geom
