// The boundary representation of one solid as a set of trimmed NURBS faces.
//
// The operations on it live in namespace ov::geometry::brep, one header each:
//   brep_block.hpp       read_qbrep / write_qbrep, the QBREP001 byte form;
//   brep_validation.hpp  validate / place_brep;
//   brep_shell.hpp       build_shell / check_shell / signed_volume.
// Every failure is a GeometryError with a fixed message; nothing keeps state between calls and
// every operation may run on any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "ov-geometry/geometry_error.hpp"
#include "ov-geometry/nurbs_surface.hpp"
#include "ov-geometry/point.hpp"

namespace ov::geometry {

// One trimmed face. Trim loops live in the surface's (u, v) parameter domain and are closed
// implicitly: the last point joins the first, which is not repeated. Each loop holds
// 3..8192 points in a valid record.
struct BrepFace {
  NurbsSurface surface;
  std::vector<Point2d> outer_loop;
  std::vector<std::vector<Point2d>> inner_loops;  // the holes, 0..128 of them
  // True when the face's outward side is opposite to the side its parameterisation gives.
  bool reversed = false;

  bool operator==(const BrepFace&) const = default;
};

// A solid's faces (1..4096 in a valid record) and its modelling tolerance in millimetres
// (0.000001..1 in a valid record; stored, but not used to match shell edges). A copy is deep.
struct Brep {
  std::vector<BrepFace> faces;
  double tolerance = 0;

  bool operator==(const Brep&) const = default;
};

}  // namespace ov::geometry
