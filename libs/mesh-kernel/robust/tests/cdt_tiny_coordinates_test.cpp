// The filtered orientation tests of the triangulation, the crossing search and the radial
// order on coordinates so small that the filters' products fall into the subnormal range,
// where rounding has an absolute error no relative bound covers.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cdt_fixture.hpp"
#include "mesh-kernel/robust/arrangement.hpp"
#include "mesh-kernel/robust/cells.hpp"

namespace ov::kernel::robust {
namespace {

using cdt_fixture::pt;

TEST(CdtTinyCoordinates, CollinearPointsWhoseProductsUnderflowAreCollinear) {
  // b and c = b * 26/11 lie on one line through vertex 0. Rounded to doubles, the two
  // products of the orientation determinant are subnormal and land one unit apart while the
  // error bound underflows to 0: a filter that trusted it answered a side.
  const Rational scale = Rational::from_f64(std::ldexp(1.0, -540));
  const ExactPoint2 b{Rational::from_fraction(1460572, 3) * scale,
                      Rational::from_fraction(1795332, 7) * scale};
  const Rational t = Rational::from_fraction(26, 11);
  const ExactPoint2 c{b.x * t, b.y * t};
  const std::vector<ExactPoint2> pts = {pt(0, 0), {scale, Rational()}, {Rational(), scale}, b, c};
  const Cdt cdt = cdt_fixture::make_cdt(pts);
  ASSERT_FALSE(cdt.exact[3]);
  EXPECT_EQ(cdt_fixture::orient(pts[0], b, c), Sign::Zero);
  EXPECT_EQ(cdt::orient2d_filtered(cdt, 0, 3, 4), Sign::Zero);
  EXPECT_EQ(cdt::orient2d_filtered(cdt, 3, 4, 0), Sign::Zero);
  EXPECT_EQ(cdt::orient2d_filtered(cdt, 4, 0, 3), Sign::Zero);
  // A point just off the line keeps its side.
  const ExactPoint2 off{c.x, c.y + scale * Rational::from_fraction(1, 1 << 30)};
  const std::vector<ExactPoint2> pts2 = {pts[0], pts[1], pts[2], b, off};
  EXPECT_EQ(cdt::orient2d_filtered(cdt_fixture::make_cdt(pts2), 0, 3, 4),
            cdt_fixture::orient(pts[0], b, off));
}

TEST(CdtTinyCoordinates, OtherFilteredOrientationsOnTheSameLine) {
  const double scale = std::ldexp(1.0, -540);
  const Rational exact_scale = Rational::from_f64(scale);
  const ExactPoint2 b{Rational::from_fraction(1460572, 3) * exact_scale,
                      Rational::from_fraction(1795332, 7) * exact_scale};
  const Rational t = Rational::from_fraction(26, 11);
  const ExactPoint2 c{b.x * t, b.y * t};
  const CdtApprox ab{rational::to_f64(b.x), rational::to_f64(b.y)};
  const CdtApprox ac{rational::to_f64(c.x), rational::to_f64(c.y)};
  const HomogeneousPoint2 h0 = rational::point2_to_homogeneous(pt(0, 0));
  EXPECT_EQ(arrangement::orient_approx({0.0, 0.0}, ab, ac, h0, rational::point2_to_homogeneous(b),
                                       rational::point2_to_homogeneous(c)),
            Sign::Zero);
  // In space: p, q, r on one line, s above it; the four are coplanar.
  const std::vector<ExactPoint3> exact = {{Rational(), Rational(), Rational()},
                                          {b.x, b.y, Rational()},
                                          {c.x, c.y, Rational()},
                                          {Rational(), Rational(), Rational(1)}};
  const std::vector<Point3d> doubles = {{0, 0, 0}, {ab[0], ab[1], 0}, {ac[0], ac[1], 0}, {0, 0, 1}};
  EXPECT_EQ(cells::orient3d_ids(0, 1, 2, 3, exact, doubles), Sign::Zero);
}

}  // namespace
}  // namespace ov::kernel::robust
