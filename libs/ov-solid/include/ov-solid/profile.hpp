#pragma once
// Planar profiles: rings of 2-D points (closed implicitly, first point not repeated), their
// simplicity checks and orientation, and the extrusion of a filled profile into a solid.

#include <expected>
#include <string>
#include <vector>

#include "ov-geometry/transform.hpp"
#include "ov-solid/representation.hpp"

namespace ov::solid {

using Point2 = ov::geometry::Point2d;  // (u, v), or (x, y) for profiles
using Ring = std::vector<Point2>;

// Checks that every ring (each of at least 3 points: the caller's precondition) is simple and
// that no two rings touch, then orients them in place: rings nested at even depth
// counter-clockwise, at odd depth clockwise. Messages (rings and edges counted from 0):
//   "contour a has zero signed area";
//   "contour a has duplicate or retraced edges";
//   "contours a/b intersect or touch at edges n/i".
// On failure the rings are unchanged.
std::expected<void, std::string> validate_profile_contours(std::vector<Ring>& rings);

// Shoelace area of a ring as a fan from its first point, halved; fewer than 3 points: 0.
double ring_signed_area(const Ring& ring);

// Even-odd containment of p in the ring: an edge counts when exactly one end lies strictly
// above p in v and it crosses that v strictly right of p.
bool ring_contains(const Ring& ring, const Point2& p);

// A closed prism of `height` along +z over the rings filled by the non-zero rule, accepted by
// the kernel's export and re-import check, under the panic guard. Errors:
//   "invalid filled extrusion profile": no ring, more than 100,000 points, a ring under 3
//     points, a non-finite coordinate, a height that is not finite and positive;
//   "filled extrusion profile is empty": the union leaves nothing;
//   the messages of export_checked_solid.
std::expected<SolidMesh, SolidError> extrude_profile_solid(const std::vector<Ring>& rings,
                                                           double height);

}  // namespace ov::solid
