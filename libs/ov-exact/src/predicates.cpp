/*
 * Decides signs and orderings of planar points by trying double intervals first and turning to
 * exact arithmetic when they cannot settle the answer. ExactPlanarPoint::make prepares both forms
 * of a point once: an optional box for the quick test and homogeneous integers for the exact one.
 * compare_coordinate and orientation read those forms, and the two segment tests are built on
 * them. The functions in namespace predicates work from plain intervals or doubles instead. An
 * interval result counts as a sign when its whole range lies strictly on one side of zero.
 */
#include "ov-exact/predicates.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "ov-core/stop.hpp"

namespace ov::exact {

namespace {

// The 2-by-2 cofactor expansion, step for step as the general expansion performs it, without
// building minors.
std::expected<Interval, IntervalError> determinant2(Interval a00, Interval a01, Interval a10,
                                                    Interval a11) {
  auto term0 = Interval::mul(a00, a11);
  if (!term0) return term0;
  // Adding to a zero sum mirrors the first pass of the loop in interval_determinant, where acc
  // starts as Interval{}.
  auto acc = Interval::add(Interval{}, *term0);
  if (!acc) return acc;
  auto term1 = Interval::mul(a01, a10);
  if (!term1) return term1;
  return Interval::sub(*acc, *term1);
}

std::strong_ordering sign_ordering(int sign) { return sign <=> 0; }

// Dereferences p.box unchecked, so callers must first test that the box is present.
const Interval& box_of(const ExactPlanarPoint& p, Axis axis) {
  return (*p.box)[axis == Axis::X ? 0 : 1];
}

const ExactRational& coordinate(const ExactPlanarPoint& p, Axis axis) {
  return axis == Axis::X ? p.x : p.y;
}

// Zero is opposite to nothing, so a collinear triple can never count as a crossing here.
bool opposite(std::strong_ordering a, std::strong_ordering b) {
  return (a < 0 && b > 0) || (a > 0 && b < 0);
}

}  // namespace

std::string_view message(IntervalError error) {
  switch (error) {
    case IntervalError::NonFiniteEndpoint:
      return "interval endpoint";
    case IntervalError::ReversedEndpoints:
      return "reversed interval endpoints";
    case IntervalError::Overflow:
      return "interval arithmetic overflow";
  }
  return "";
}

// ---- ExactPlanarPoint -----------------------------------------------------------------------

ExactPlanarPoint ExactPlanarPoint::make(ExactRational x, ExactRational y) {
  ExactPlanarPoint p;
  const auto [xl, xh] = ExactRational::enclosure(x);
  const auto [yl, yh] = ExactRational::enclosure(y);
  // One infinite bound drops the box for both axes, since a coordinate beyond the double range has
  // no finite enclosure. Such a point is then decided by exact arithmetic.
  if (std::isfinite(xl) && std::isfinite(xh) && std::isfinite(yl) && std::isfinite(yh) &&
      xl <= xh && yl <= yh)
    p.box = std::array<Interval, 2>{Interval{xl, xh}, Interval{yl, yh}};
  // X / W and Y / W give back x and y. For x = 1/2 and y = 1/3 this stores X = 3, Y = 2, W = 6.
  // Common factors stay in: 1/2 and 1/2 give W = 4. The moves below must follow, as these products
  // still read x and y.
  p.X = ExactInteger::mul(x.numerator(), y.denominator());
  p.Y = ExactInteger::mul(y.numerator(), x.denominator());
  p.W = ExactInteger::mul(x.denominator(), y.denominator());
  p.x = std::move(x);
  p.y = std::move(y);
  return p;
}

std::strong_ordering ExactPlanarPoint::compare_coordinate(const ExactPlanarPoint& p,
                                                          const ExactPlanarPoint& q, Axis axis) {
  if (p.box && q.box) {
    const Interval& P = box_of(p, axis);
    const Interval& Q = box_of(q, axis);
    // Boxes that overlap or merely touch prove nothing, because each true value may lie anywhere
    // within its own box.
    if (Q.lo > P.hi) return std::strong_ordering::less;
    if (P.lo > Q.hi) return std::strong_ordering::greater;
    // Equality needs two zero-width boxes at the same double; each box then pins its value
    // exactly.
    if (P.lo == P.hi && P.hi == Q.lo && Q.lo == Q.hi) return std::strong_ordering::equal;
  }
  return ExactRational::cmp(coordinate(p, axis), coordinate(q, axis));
}

std::strong_ordering ExactPlanarPoint::orientation(const ExactPlanarPoint& a,
                                                   const ExactPlanarPoint& b,
                                                   const ExactPlanarPoint& c) {
  if (a.box && b.box && c.box) {
    const auto bx_ax = Interval::sub(box_of(b, Axis::X), box_of(a, Axis::X));
    const auto cy_ay = Interval::sub(box_of(c, Axis::Y), box_of(a, Axis::Y));
    const auto by_ay = Interval::sub(box_of(b, Axis::Y), box_of(a, Axis::Y));
    const auto cx_ax = Interval::sub(box_of(c, Axis::X), box_of(a, Axis::X));
    if (bx_ax && cy_ay && by_ay && cx_ax) {
      const auto d1 = Interval::mul(*bx_ax, *cy_ay);
      const auto d2 = Interval::mul(*by_ay, *cx_ax);
      if (d1 && d2) {
        if (const auto det = Interval::sub(*d1, *d2)) {
          // A range that contains zero, including the exact [0, 0] of a collinear triple, falls
          // through to the integers.
          if (det->lo > 0.0) return std::strong_ordering::greater;
          if (det->hi < 0.0) return std::strong_ordering::less;
        }
      }
    }
  }
  using I = ExactInteger;
  // With a shared positive W, the integer determinant is the true one times W * W, so its sign
  // holds and the cross-multiplications can be skipped.
  if (a.W == b.W && b.W == c.W) {
    const I d = I::sub(I::mul(I::sub(b.X, a.X), I::sub(c.Y, a.Y)),
                       I::mul(I::sub(b.Y, a.Y), I::sub(c.X, a.X)));
    return sign_ordering(d.sign());
  }
  // Clearing denominators scales left and right by the same factor, a.W * a.W * b.W * c.W. It is
  // positive because denominators are, so the sign of the difference is the orientation.
  const I left = I::mul(I::sub(I::mul(b.X, a.W), I::mul(a.X, b.W)),
                        I::sub(I::mul(c.Y, a.W), I::mul(a.Y, c.W)));
  const I right = I::mul(I::sub(I::mul(b.Y, a.W), I::mul(a.Y, b.W)),
                         I::sub(I::mul(c.X, a.W), I::mul(a.X, c.W)));
  return sign_ordering(I::sub(left, right).sign());
}

bool ExactPlanarPoint::within_segment_box(const ExactPlanarPoint& a, const ExactPlanarPoint& b,
                                          const ExactPlanarPoint& p) {
  for (const Axis axis : {Axis::X, Axis::Y}) {
    const auto s1 = compare_coordinate(p, a, axis);
    const auto s2 = compare_coordinate(p, b, axis);
    // p is outside when it lies strictly on the same side of both ends. Two equal results of zero
    // must pass, or a vertical or horizontal segment would reject its own points. The ends may
    // come in either order.
    if (s1 == s2 && s1 != 0) return false;
  }
  return true;
}

bool ExactPlanarPoint::segments_intersect(const ExactPlanarPoint& a, const ExactPlanarPoint& b,
                                          const ExactPlanarPoint& c, const ExactPlanarPoint& d) {
  for (const Axis axis : {Axis::X, Axis::Y}) {
    const bool a_first = compare_coordinate(a, b, axis) <= 0;
    const ExactPlanarPoint& lo = a_first ? a : b;
    const ExactPlanarPoint& hi = a_first ? b : a;
    // Rejects when c and d both lie strictly beyond the same end of ab on one axis. Boxes that
    // touch go on to the orientation tests.
    if (compare_coordinate(c, lo, axis) < 0) {
      if (compare_coordinate(d, lo, axis) < 0) return false;
    } else if (compare_coordinate(c, hi, axis) > 0) {
      if (compare_coordinate(d, hi, axis) > 0) return false;
    }
  }
  const auto o1 = orientation(a, b, c);
  const auto o2 = orientation(a, b, d);
  const auto o3 = orientation(c, d, a);
  const auto o4 = orientation(c, d, b);
  // Touching counts as intersecting. With a = (0,0), b = (2,0), c = (1,0), d = (1,1), o1 is zero
  // and c lies within ab, so the result is true.
  if (o1 == 0 && within_segment_box(a, b, c)) return true;
  if (o2 == 0 && within_segment_box(a, b, d)) return true;
  if (o3 == 0 && within_segment_box(c, d, a)) return true;
  if (o4 == 0 && within_segment_box(c, d, b)) return true;
  return opposite(o1, o2) && opposite(o3, o4);
}

// ---- predicates -----------------------------------------------------------------------------

namespace predicates {

std::expected<Interval, IntervalError> interval_determinant(
    const std::vector<std::vector<Interval>>& rows, std::size_t n) {
  // The matrix may be larger than n; the leading n by n part is used.
  if (n == 0 || rows.size() < n) core::stop("square interval matrix");
  for (std::size_t r = 0; r < n; ++r)
    if (rows[r].size() < n) core::stop("square interval matrix");
  if (n == 1) return rows[0][0];
  if (n == 2) return determinant2(rows[0][0], rows[0][1], rows[1][0], rows[1][1]);
  Interval acc{};
  // One buffer serves each column j, since the loops below overwrite all its entries before the
  // recursive call.
  std::vector<std::vector<Interval>> minor(n - 1, std::vector<Interval>(n - 1));
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t r = 1; r < n; ++r)
      for (std::size_t c = 0, m = 0; c < n; ++c)
        if (c != j) minor[r - 1][m++] = rows[r][c];
    const auto minor_det = interval_determinant(minor, n - 1);
    if (!minor_det) return minor_det;
    const auto term = Interval::mul(rows[0][j], *minor_det);
    if (!term) return term;
    const auto next = j % 2 == 0 ? Interval::add(acc, *term) : Interval::sub(acc, *term);
    if (!next) return next;
    acc = *next;
  }
  return acc;
}

std::optional<std::strong_ordering> orient2d(Point2 a, Point2 b, Point2 c) {
  for (const Point2& p : {a, b, c})
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
  // Rows are b - a and c - a, built from zero-width intervals. A failed step, such as an overflow,
  // is not reported but leads to the exact path.
  const auto r00 = Interval::sub({b[0], b[0]}, {a[0], a[0]});
  const auto r01 = Interval::sub({b[1], b[1]}, {a[1], a[1]});
  const auto r10 = Interval::sub({c[0], c[0]}, {a[0], a[0]});
  const auto r11 = Interval::sub({c[1], c[1]}, {a[1], a[1]});
  if (r00 && r01 && r10 && r11) {
    if (const auto det = determinant2(*r00, *r01, *r10, *r11)) {
      if (det->lo > 0.0) return std::strong_ordering::greater;
      if (det->hi < 0.0) return std::strong_ordering::less;
    }
  }
  auto exact = [](double v) {
    // The finiteness check above is what lets this conversion treat failure as a broken invariant.
    return core::value_or_stop(ExactRational::from_f64(v), "validated finite coordinate");
  };
  const RationalPoint ea{exact(a[0]), exact(a[1])}, eb{exact(b[0]), exact(b[1])},
      ec{exact(c[0]), exact(c[1])};
  return sign_ordering(exact::orientation_determinant(ea, eb, ec).sign());
}

}  // namespace predicates

}  // namespace ov::exact
