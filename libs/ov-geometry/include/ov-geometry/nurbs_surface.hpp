// Rational tensor-product B-spline surfaces (the faces of B-reps), in double precision.
//
// Every query of NurbsSurface validates the whole record first (a linear pass over knots,
// weights and controls). Callers that evaluate many points of one surface validate once with
// nurbs_surface::ValidSurface::check and evaluate through it: the results are identical, bit
// for bit, and each point then costs only the de Boor work of its spans.
// All functions are pure and may run on any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "ov-geometry/geometry_error.hpp"
#include "ov-geometry/nurbs.hpp"
#include "ov-geometry/point.hpp"

namespace ov::geometry {

// The parameter domain of a surface, u first.
struct SurfaceDomain {
  Domain u;
  Domain v;
  bool operator==(const SurfaceDomain&) const = default;
};

// u_count x v_count controls, u index fastest: control (i, j) is entry j·u_count + i, and the
// weights follow the same order.
//
// Valid when, in this order:
//   u_count·v_count (no overflow) <= 65,536 and equal to the control and weight counts, every
//   control coordinate finite with |c| <= 1e12, every weight finite, > 0 and <= 1e12; any miss
//   gives "NURBS surface has invalid control grid/weights";
//   then the u direction and then the v direction, each taken as a curve with that direction's
//   knots, count and degree, pass NurbsCurve validation; its message is returned unchanged.
struct NurbsSurface {
  std::vector<double> u_knots;
  std::vector<double> v_knots;
  std::vector<double> weights;
  std::vector<Point3d> controls;
  std::size_t u_count = 0;
  std::size_t v_count = 0;
  std::size_t u_degree = 0;
  std::size_t v_degree = 0;

  // ((u_knots[u_degree], u_knots[u_count]), (v_knots[v_degree], v_knots[v_count])) after
  // validation, or the validation message.
  std::expected<SurfaceDomain, GeometryError> domain() const;

  // The surface point at (u, v): every row of controls evaluated at u, those row points at v,
  // divided by the weight at the end. Returns the validation message, or
  // "NURBS surface parameter outside domain" for u (checked first) or v non-finite or outside
  // its domain (ends included).
  std::expected<Point3d, GeometryError> evaluate(Point2d uv) const;

  bool operator==(const NurbsSurface&) const = default;
};

namespace nurbs_surface {

// A point (X, Y, Z, W) = (w·x, w·y, w·z, w) of the homogeneous control net.
struct HomogeneousPoint {
  double x = 0;
  double y = 0;
  double z = 0;
  double w = 0;
  bool operator==(const HomogeneousPoint&) const = default;
};

// One de Boor evaluation of m homogeneous points of degree p at t, still homogeneous.
// The span is min(m - 1, c - 1) with c the number of knots <= t.
// Preconditions (broken ones stop the program): p < m, knots.size() == m + p + 1 and
// knots[p] <= t <= knots[m] — as NurbsSurface::evaluate guarantees after validation.
HomogeneousPoint evaluate_homogeneous(std::span<const HomogeneousPoint> points,
                                      std::span<const double> knots, std::size_t degree, double t);

// A surface that has passed validation once, with its domain. It refers to the surface, which
// must outlive it and stay unchanged.
class ValidSurface {
 public:
  // The surface's validation message, or the checked surface.
  static std::expected<ValidSurface, GeometryError> check(const NurbsSurface& surface);

  const SurfaceDomain& domain() const { return domain_; }
  const NurbsSurface& surface() const { return *surface_; }

  // Exactly NurbsSurface::evaluate without the re-validation: the point, or
  // "NURBS surface parameter outside domain".
  std::expected<Point3d, GeometryError> evaluate(Point2d uv) const;

 private:
  ValidSurface(const NurbsSurface& surface, SurfaceDomain domain)
      : surface_(&surface), domain_(domain) {}
  const NurbsSurface* surface_;
  SurfaceDomain domain_;
};

}  // namespace nurbs_surface
}  // namespace ov::geometry
