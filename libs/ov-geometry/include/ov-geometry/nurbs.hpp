// Rational B-spline curves of arbitrary knot vectors, in double precision.
//
// Every query validates its record first, so a record read from a file can never be evaluated
// in an invalid state; a failed validation is a GeometryError whose message the caller passes
// on unchanged. All functions are pure, allocate nothing and may run on any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <vector>

#include "ov-geometry/geometry_error.hpp"
#include "ov-geometry/point.hpp"

namespace ov::geometry {

// A parameter interval [start, end] of a curve or of one surface direction.
struct Domain {
  double start = 0;
  double end = 0;
  bool operator==(const Domain&) const = default;
};

// An exact rational B-spline curve: n controls of degree p over n + p + 1 knots.
//
// Valid when (the first failing rule decides the message):
//   degree 1..16, degree < n <= 8192, exactly n + degree + 1 knots and n weights, every knot
//   finite and the knots never decreasing, every weight finite, > 0 (positive subnormals pass)
//   and <= 1e12, every control coordinate finite with |c| <= 1e12, knots[degree] < knots[n];
//   any miss gives
//     "NURBS requires degree 1..16, <=8192 finite controls, positive weights and a valid knot
//     vector"
//   and then no knot value may repeat more than degree + 1 times in a row, else
//     "NURBS knot multiplicity exceeds degree+1".
struct NurbsCurve {
  std::vector<double> knots;
  std::vector<double> weights;  // one per control
  std::vector<Point3d> controls;
  std::size_t degree = 0;

  // Success or the first failing rule's message (see above). No side effects.
  std::expected<void, GeometryError> validate() const;

  // (knots[degree], knots[n]) after validation, or the validation message.
  std::expected<Domain, GeometryError> domain() const;

  // The curve point at t by de Boor's recurrence on the homogeneous controls (w·x, w·y, w·z, w),
  // divided by w at the end. Returns the validation message, or
  // "NURBS parameter is outside its domain" for t non-finite or outside [start, end].
  // Both ends evaluate; t = end lies in the last span, n - 1, so a clamped curve hits its
  // last control exactly.
  std::expected<Point3d, GeometryError> evaluate(double t) const;

  bool operator==(const NurbsCurve&) const = default;
};

}  // namespace ov::geometry
