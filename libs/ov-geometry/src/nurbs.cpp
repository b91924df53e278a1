/*
 * Validates NURBS curves and evaluates them at a parameter. evaluate goes through domain, which
 * goes through validate, so each call rechecks all knots, weights and controls before it indexes
 * them; only then does it run de Boor on the degree + 1 controls of one span.
 */
#include "ov-geometry/nurbs.hpp"

#include <array>
#include <cmath>

#include "nurbs_basis.hpp"

namespace ov::geometry {
namespace nurbs_basis {

const char* check_direction(std::span<const double> knots, std::size_t n, std::size_t p,
                            bool values_ok) {
  // The size tests must come first, because knots[p] and knots[n] are read below without further
  // checks.
  if (p < 1 || p > kMaxDegree || n > kMaxCount || n <= p || knots.size() != n + p + 1 ||
      !values_ok) {
    return kInvalidCurve;
  }
  for (std::size_t i = 0; i < knots.size(); ++i) {
    if (!std::isfinite(knots[i])) return kInvalidCurve;
    if (i > 0 && !(knots[i] >= knots[i - 1])) return kInvalidCurve;
  }
  if (!(knots[p] < knots[n])) return kInvalidCurve;
  std::size_t run = 1;
  for (std::size_t i = 1; i < knots.size(); ++i) {
    run = knots[i] == knots[i - 1] ? run + 1 : 1;
    // For degree 3 a knot may repeat four times, not five.
    if (run > p + 1) return kMultiplicity;
  }
  return nullptr;
}

}  // namespace nurbs_basis

namespace {}  // namespace

std::expected<void, GeometryError> NurbsCurve::validate() const {
  const std::size_t n = controls.size();
  bool values_ok = weights.size() == n;
  for (double w : weights) values_ok = values_ok && nurbs_basis::weight_ok(w);
  for (const Point3d& c : controls) values_ok = values_ok && nurbs_basis::control_ok(c);
  if (const char* message = nurbs_basis::check_direction(knots, n, degree, values_ok)) {
    return fail(message);
  }
  return {};
}

std::expected<Domain, GeometryError> NurbsCurve::domain() const {
  if (auto valid = validate(); !valid) return std::unexpected(valid.error());
  return Domain{knots[degree], knots[controls.size()]};
}

std::expected<Point3d, GeometryError> NurbsCurve::evaluate(double t) const {
  const auto dom = domain();
  if (!dom) return std::unexpected(dom.error());
  if (!(t >= dom->start && t <= dom->end)) return fail("NURBS parameter is outside its domain");
  const std::size_t n = controls.size();
  const std::size_t span = nurbs_basis::find_span(knots, n, t);
  std::array<nurbs_surface::HomogeneousPoint, nurbs_basis::kMaxDegree + 1> d;
  for (std::size_t j = 0; j <= degree; ++j) {
    // Cannot wrap below zero, since a t inside the domain has a span of at least degree. At the
    // very end find_span is capped at n - 1, so the last controls are used.
    const std::size_t i = span - degree + j;
    d[j] = nurbs_basis::homogeneous(controls[i], weights[i]);
  }
  return nurbs_basis::project(nurbs_basis::de_boor(d.data(), knots, span, degree, t));
}

}  // namespace ov::geometry
