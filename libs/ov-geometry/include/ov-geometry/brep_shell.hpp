// The closed-shell check of a Brep at the first level of support ("R1") and its volume.
//
// R1: every face is a flat parallelogram patch; trim loops are carried into world space and
// faces must meet along edges whose endpoints coincide bit for bit (-0.0 and +0.0 alike; the
// record's tolerance takes no part), forming one closed, manifold, consistently oriented
// shell.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "ov-geometry/brep.hpp"

namespace ov::geometry::brep {

// The world loops of every face, stored flat: for each face in face order its outer loop and
// then its inner loops, one world point per trim point. Each loop runs counter-clockwise seen
// from the face's outward side for an outer loop, clockwise for a hole.
struct Shell {
  std::vector<Point3d> points;          // every loop back to back
  std::vector<std::size_t> loop_start;  // loop k is points [loop_start[k], loop_start[k + 1])
  std::vector<std::size_t> face_start;  // face i owns loops [face_start[i], face_start[i + 1])

  std::size_t face_count() const { return face_start.empty() ? 0 : face_start.size() - 1; }
  std::size_t loop_count(std::size_t face) const { return face_start[face + 1] - face_start[face]; }
  // Loop k of a face: 0 is the outer loop, 1.. the inner loops in order.
  std::span<const Point3d> loop(std::size_t face, std::size_t k) const {
    const std::size_t l = face_start[face] + k;
    return std::span(points).subspan(loop_start[l], loop_start[l + 1] - loop_start[l]);
  }
};

// Builds the shell, or the first failure's message ((F) marks "face i: " + message):
//   any message of brep::validate;
//   "R1 planar queries require affine plane patches; curved/rational integration is not
//     implemented" (F): not 2 x 2 controls of degree 1 x 1 with clamped knots
//     (min, min, max, max) in each direction and all weights equal;
//   "R1 planar queries refuse degenerate or non-affine patches" (F): per coordinate,
//     |(P3 - P0) - ((P1 - P0) + (P2 - P0))| above 2^-49 times |P0| + |P1| + |P2| + |P3|, or a
//     zero normal (P1 - P0) x (P2 - P0);
//   a surface evaluation message (no face prefix); "non-finite evaluated trim" (F);
//   "collapsed world edge" (F): two consecutive world points coincide;
//   "B-rep shell has open, nonmanifold or inconsistently oriented edges; R1 requires
//     coincident endpoints (tolerant sewing is R3)": a world edge not used exactly twice, in
//     opposite directions, by two different faces;
//   "B-rep R1 expects one connected shell": faces not connected through shared edges;
//   "B-rep shell has a disconnected vertex fan": the faces around one vertex not connected
//     through the edges at that vertex (a solid touching itself at a point).
// A world loop follows its trim loop when the trim loop's sense (counter-clockwise for the
// outer loop, clockwise for holes; the reverse on a reversed face) already holds, else it is
// reversed.
std::expected<Shell, GeometryError> build_shell(const Brep& brep);

// build_shell for its verdict alone.
std::expected<void, GeometryError> check_shell(const Brep& brep);

// The enclosed volume (mm³), summed over fan triangles of every world loop as signed
// tetrahedra about the first world point, with compensated (Kahan) summation. Positive when
// loops turn counter-clockwise seen from outside; a shell whose faces all face inward gives
// the negative. Returns build_shell's message, or "B-rep signed volume is zero or non-finite".
std::expected<double, GeometryError> signed_volume(const Brep& brep);

}  // namespace ov::geometry::brep
