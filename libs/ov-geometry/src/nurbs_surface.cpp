/*
 * Validates NURBS surfaces and evaluates them by running the curve recurrence first along u, then
 * along v. NurbsSurface::evaluate builds a ValidSurface and so checks the whole surface on each
 * call, while a ValidSurface kept by the caller is checked once and then tests only the
 * parameters. Points stay homogeneous until the final projection.
 */
#include "ov-geometry/nurbs_surface.hpp"

#include <array>

#include "nurbs_basis.hpp"
#include "ov-core/stop.hpp"

namespace ov::geometry {
namespace {

constexpr std::size_t kMaxControls = 65'536;

bool grid_ok(const NurbsSurface& s) {
  // Dividing instead of multiplying keeps a huge pair of counts from overflowing into a small
  // product; with u_count 256, v_count may be at most 256. A zero count gets past this function
  // but fails in check_direction, which needs more controls than the degree.
  if (s.u_count != 0 && s.v_count > kMaxControls / s.u_count) return false;
  const std::size_t n = s.u_count * s.v_count;
  if (n > kMaxControls || s.controls.size() != n || s.weights.size() != n) return false;
  for (const Point3d& c : s.controls) {
    if (!nurbs_basis::control_ok(c)) return false;
  }
  for (double w : s.weights) {
    if (!nurbs_basis::weight_ok(w)) return false;
  }
  return true;
}

// The evaluation of a validated surface at a point of its domain. Only the v_degree + 1 rows
// that the v recurrence reads are evaluated, and only the controls of the u span of each; the
// other rows and controls take no part in the result, so it is the same to the bit.
Point3d evaluate_inside(const NurbsSurface& s, Point2d uv) {
  const std::size_t p = s.u_degree;
  const std::size_t q = s.v_degree;
  const std::size_t u_span = nurbs_basis::find_span(s.u_knots, s.u_count, uv.u);
  const std::size_t v_span = nurbs_basis::find_span(s.v_knots, s.v_count, uv.v);
  std::array<nurbs_surface::HomogeneousPoint, nurbs_basis::kMaxDegree + 1> rows;
  std::array<nurbs_surface::HomogeneousPoint, nurbs_basis::kMaxDegree + 1> d;
  for (std::size_t r = 0; r <= q; ++r) {
    // Controls are stored row by row with u running fastest. For u_count 4, v_span 3, q 2, u_span
    // 3 and p 2, row r = 0 starts at 1 * 4 + 1 = 5.
    const std::size_t base = (v_span - q + r) * s.u_count + (u_span - p);
    for (std::size_t j = 0; j <= p; ++j) {
      d[j] = nurbs_basis::homogeneous(s.controls[base + j], s.weights[base + j]);
    }
    // The weight stays in the row result because the v pass has to blend it too; projecting here
    // would give a different point for unequal weights.
    rows[r] = nurbs_basis::de_boor(d.data(), s.u_knots, u_span, p, uv.u);
  }
  return nurbs_basis::project(nurbs_basis::de_boor(rows.data(), s.v_knots, v_span, q, uv.v));
}

// Both ends belong to the domain, and NaN is outside because its comparisons are false.
bool inside(const Domain& d, double t) { return t >= d.start && t <= d.end; }

}  // namespace

std::expected<SurfaceDomain, GeometryError> NurbsSurface::domain() const {
  if (!grid_ok(*this)) return fail("NURBS surface has invalid control grid/weights");
  // Passes true because grid_ok has already judged the weights and controls of both directions.
  if (const char* m = nurbs_basis::check_direction(u_knots, u_count, u_degree, true)) {
    return fail(m);
  }
  if (const char* m = nurbs_basis::check_direction(v_knots, v_count, v_degree, true)) {
    return fail(m);
  }
  return SurfaceDomain{{u_knots[u_degree], u_knots[u_count]},
                       {v_knots[v_degree], v_knots[v_count]}};
}

std::expected<Point3d, GeometryError> NurbsSurface::evaluate(Point2d uv) const {
  const auto valid = nurbs_surface::ValidSurface::check(*this);
  if (!valid) return std::unexpected(valid.error());
  return valid->evaluate(uv);
}

namespace nurbs_surface {

HomogeneousPoint evaluate_homogeneous(std::span<const HomogeneousPoint> points,
                                      std::span<const double> knots, std::size_t degree, double t) {
  const std::size_t m = points.size();
  core::require(degree < m && degree <= nurbs_basis::kMaxDegree && knots.size() == m + degree + 1 &&
                    knots[degree] <= t && t <= knots[m],
                "evaluate_homogeneous needs m > degree, m + degree + 1 knots and t in the domain");
  const std::size_t span = nurbs_basis::find_span(knots, m, t);
  // Sorted knots with knots[degree] <= t put at least degree + 1 knots at or below t, so this
  // holds for them. Without it the unsigned span - degree below could wrap.
  core::require(span >= degree, "evaluate_homogeneous needs non-decreasing knots");
  std::array<HomogeneousPoint, nurbs_basis::kMaxDegree + 1> d;
  // A copy is needed because de_boor overwrites its input.
  for (std::size_t j = 0; j <= degree; ++j) d[j] = points[span - degree + j];
  return nurbs_basis::de_boor(d.data(), knots, span, degree, t);
}

std::expected<ValidSurface, GeometryError> ValidSurface::check(const NurbsSurface& surface) {
  auto domain = surface.domain();
  if (!domain) return std::unexpected(domain.error());
  return ValidSurface(surface, *domain);
}

std::expected<Point3d, GeometryError> ValidSurface::evaluate(Point2d uv) const {
  if (!inside(domain_.u, uv.u) || !inside(domain_.v, uv.v)) {
    return fail("NURBS surface parameter outside domain");
  }
  return evaluate_inside(*surface_, uv);
}

}  // namespace nurbs_surface
}  // namespace ov::geometry
