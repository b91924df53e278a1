// Well-formedness of a Brep and its placement into a document's world.
#pragma once

#include <expected>

#include "ov-geometry/affine_frame.hpp"
#include "ov-geometry/brep.hpp"

namespace ov::geometry::brep {

// Success, or the first failing rule's message. Rules in order:
//  1. tolerance NaN or outside [0.000001, 1]: "B-rep tolerance must be 0.000001..1 mm";
//  2. face count outside 1..4096: "B-rep needs 1..4096 faces";
//  3. for each face i in order (messages marked (F) read "face i: " + message):
//     - the surface's own validation message (NurbsSurface::domain) (F);
//     - more than 128 inner loops: "too many inner loops" (F);
//     - P = all trim points of the face; "B-rep trim point budget overflow" /
//       "B-rep trim pair budget overflow" when P or P·P overflow 64 bits;
//     - the sum over faces so far of P·P/2 above 64,000,000:
//       "B-rep trim validation work budget exceeded" (checked before the face's loops, so
//       one face holds at most 11,313 trim points);
//     - the storage total grows by the knot counts and 4 per control;
//     - each loop, outer first, then the inner loops, runs all its checks before the next:
//         storage total += 2 per point, above 1,000,000:
//           "B-rep controls/trims exceed storage budget";
//         point count outside 3..8192: "trim loop point count out of range" (F);
//         a point non-finite or outside the surface domain:
//           "trim loop leaves the finite parameter domain" (F);
//         |half the cross-product sum about the first point| zero or not finite:
//           "trim loop has zero or non-finite area" (F) (either turning sense is accepted);
//         then for each vertex k in order, with a, b, c = p(k), p(k+1), p(k+2):
//           a == b: "trim loop has duplicate adjacent vertices" (F);
//           a, b, c exactly collinear turning back at b: "trim loop backtracks" (F);
//           edge (a, b) crossing or touching a later non-adjacent edge:
//             "trim loop self-intersects or touches itself" (F);
//     - each hole crossing or touching the outer loop, or whose first point is not strictly
//       inside it: "inner loop touches or escapes outer loop" (F);
//     - each pair of holes in order (0,1), (0,2), ..., (1,2), ...: touching, crossing or one's
//       first point inside the other: "inner loops touch, overlap or nest" (F).
// All geometric decisions are exact f64 orientation signs without tolerance; -0.0 == +0.0.
std::expected<void, GeometryError> validate(const Brep& brep);

// A deep copy of brep moved by frame (row-vector points: x' = x m0 + y m4 + z m8 + m12, ...,
// sums left to right): only the controls are transformed; trim loops, knots, weights and the
// tolerance stay. A mirroring frame (negative linear determinant) toggles every face's
// reversed flag so that outward sides stay outward. Returns the frame's message of
// affine_frame::checked_inverse, or the placed record's validation message (e.g. a face's
// surface message when the frame carries controls beyond 1e12). The input is not changed.
std::expected<Brep, GeometryError> place_brep(const Brep& brep, const AffineFrame& frame);

}  // namespace ov::geometry::brep
