#pragma once
// Builds the B-rep of a checked planar description: one bilinear NURBS surface per face, one
// 2-D line per trim, one 3-D line per edge, vertices and edges shared by exact identity of
// their points (no tolerance, no repair).

#include <functional>
#include <span>
#include <vector>

#include "brepwright/planar_brep_input.hpp"
#include "ov-3dm/brep.hpp"

namespace ov::brepwright {

// Points wanted on bilinear patches: per patch 12 control doubles (P0, P1, P2, P3) and 4 knots
// (umin, umax, vmin, vmax), the number of its (u, v) pairs, and the pairs themselves.
struct PatchQuery {
  std::vector<double> controls;
  std::vector<double> knots;
  std::vector<std::uint32_t> counts;
  std::vector<double> uv;
};

// Evaluates a query (3 doubles per pair, in order). The program evaluates with the 3DM library
// so that shared points come out as the library computes them; throws on failure.
using PatchEvaluator = std::function<std::vector<double>(const PatchQuery&)>;

// Appends a bilinear NURBS surface's patch to a query.
void add_patch(PatchQuery& query, const threedm::NurbsSurface& surface);

// The bilinear NURBS surface of a face: order 2 by 2, control (0,0) = P0, (1,0) = P1,
// (0,1) = P2, (1,1) = P3, knots umin, umax and vmin, vmax.
threedm::NurbsSurface face_surface(const PlanarBrepFace& face);

// Throws std::runtime_error "Collapsed spatial trim edge" or "Open or nonmanifold edge; exact
// pairing required".
threedm::Brep build_planar_brep(const PlanarBrepInput& input, const PatchEvaluator& evaluate);

// The library's iso flag of a 2-D line on a surface's parameter rectangle.
int trim_iso_flag(const threedm::LineCurve& curve, const threedm::NurbsSurface& surface);

}  // namespace ov::brepwright
