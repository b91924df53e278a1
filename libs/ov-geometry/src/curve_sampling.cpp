/*
 * Refines the control polygon of a uniform cubic B-spline and evaluates the curve at its knots.
 * For each of s steps, basis_table builds a matrix that maps a segment's four controls to the
 * controls of one sub-interval. Applying these matrices gives the refined polygon, and weighting
 * each three neighbours 1, 4, 1 gives points on the curve. refined_knot_points does both in one
 * pass without storing the polygon. Its rounding must stay in step with combine and knot_point, so
 * a change of summation order in one place has to be made in the other.
 */
#include "ov-geometry/curve_sampling.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "ov-core/stop.hpp"
#include "refined_knot_points.hpp"

namespace ov::geometry {
namespace {

// Constants given as bit patterns are fixed to the last bit, with no decimal rounding in between.
constexpr float f32_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

constexpr float kSixth = f32_bits(0x3E2AAAAB);
constexpr float kTwoThirds = f32_bits(0x3F2AAAAB);

// Row r holds the coefficients of t^r, column i the weight of control i.
constexpr Mat4 kBasis{{kSixth, kTwoThirds, kSixth, 0,  //
                       -0.5f, 0, 0.5f, 0,              //
                       0.5f, -1, 0.5f, 0,              //
                       -kSixth, 0.5f, -0.5f, kSixth}};

// The single-precision inverse of kBasis exactly as transform::invert computes it (not the
// exact inverse): the step matrices depend on these very bits.
constexpr Mat4 kInverseBasis{{f32_bits(0x3F7FFFFF), f32_bits(0xBF7FFFFF), f32_bits(0x3F2AAAAB),
                              f32_bits(0x80000000), f32_bits(0x3F7FFFFF), f32_bits(0x312AAAA9),
                              f32_bits(0xBEAAAAAB), 0, f32_bits(0x3F7FFFFF), f32_bits(0x3F7FFFFF),
                              f32_bits(0x3F2AAAAB), f32_bits(0x80000000), f32_bits(0x3F7FFFFF),
                              f32_bits(0x3FFFFFFE), f32_bits(0x406AAAA9), f32_bits(0x40BFFFFF)}};

// Weighted sum of four controls with the stated per-coordinate summation orders.
inline Point3f combine(const float* w, const Point3f* p) {
  // The three coordinates round differently on purpose of matching the loop in
  // refined_knot_points: x is summed in float, y sums three products in double and adds the fourth
  // in float, and z is summed in double throughout. Each product is rounded to float first.
  const float x = ((w[0] * p[0].x + w[1] * p[1].x) + w[2] * p[2].x) + w[3] * p[3].x;
  const double y3 = (static_cast<double>(w[0] * p[0].y) + static_cast<double>(w[1] * p[1].y)) +
                    static_cast<double>(w[2] * p[2].y);
  const float y = static_cast<float>(y3) + w[3] * p[3].y;
  const double z4 = ((static_cast<double>(w[0] * p[0].z) + static_cast<double>(w[1] * p[1].z)) +
                     static_cast<double>(w[2] * p[2].z)) +
                    static_cast<double>(w[3] * p[3].z);
  return Point3f{x, y, static_cast<float>(z4)};
}

// Value of the curve at the knot that belongs to b: controls 0, 6, 12 give (24 + 0 + 12) / 6 = 6.
inline Point3f knot_point(Point3f a, Point3f b, Point3f c) {
  return Point3f{((4.0f * b.x + a.x) + c.x) * kSixth, ((4.0f * b.y + a.y) + c.y) * kSixth,
                 ((4.0f * b.z + a.z) + c.z) * kSixth};
}

inline std::uint32_t exponent_all_ones(float v) {
  return (std::bit_cast<std::uint32_t>(v) & 0x7F800000u) == 0x7F800000u ? 1u : 0u;
}

// Calls sink with every point of the refined control polygon, in order.
template <class Sink>
void for_each_refined(std::span<const Mat4> matrices, std::span<const Point3f> controls,
                      Sink&& sink) {
  core::require(controls.size() >= 4, "refine_controls needs at least 4 controls");
  core::require(!matrices.empty(), "refine_controls needs at least one step matrix");
  const std::size_t s = matrices.size();
  const std::size_t segments = controls.size() - 3;
  for (std::size_t d = 0; d < segments; ++d) {
    const Point3f* p = controls.data() + d;
    // Row 0 gives the first control of sub-interval k. Its other three controls are, apart from
    // rounding, the first ones of the sub-intervals that follow, so they are not emitted here.
    for (std::size_t k = 0; k < s; ++k) sink(combine(&matrices[k].m[0], p));
  }
  const Point3f* last = controls.data() + (segments - 1);
  // Nothing follows the last sub-interval, so its remaining three controls are added. Five
  // controls with s = 2 give 2 * 2 + 3 = 7 refined points.
  for (int row = 1; row < 4; ++row) sink(combine(&matrices[s - 1].m[4 * row], last));
}

}  // namespace

namespace detail {

bool refined_knot_points(std::span<const Mat4> matrices, std::span<const Point3f> controls,
                         std::vector<Point3f>& out) {
  core::require(controls.size() >= 4, "refine_controls needs at least 4 controls");
  core::require(!matrices.empty(), "refine_controls needs at least one step matrix");
  const std::size_t s = matrices.size();
  const std::size_t segments = controls.size() - 3;
  // There are s * segments + 3 refined points, and each knot point needs a neighbour on both
  // sides, which leaves two fewer. The writes through dst fill exactly this size.
  out.resize(s * segments + 1);

  // Row 0 of every step matrix as four weight columns, and one segment's refined points, both
  // laid out so that the per-step loop below runs on independent lanes. Each lane computes
  // exactly what combine() computes: the per-coordinate summation orders are unchanged.
  std::vector<float> w(4 * s);
  for (std::size_t k = 0; k < s; ++k) {
    for (int i = 0; i < 4; ++i) w[i * s + k] = matrices[k][i];
  }
  std::vector<float> r(3 * s);
  const float* w0 = w.data();
  const float* w1 = w0 + s;
  const float* w2 = w1 + s;
  const float* w3 = w2 + s;
  float* rx = r.data();
  float* ry = rx + s;
  float* rz = ry + s;

  Point3f* dst = out.data();
  Point3f a;
  Point3f b;
  std::size_t seen = 0;
  // Sliding window over the refined points: a and b are the previous two, and the first two calls
  // only fill it. It carries neighbours across segment borders.
  const auto push = [&](Point3f c) {
    if (seen >= 2) *dst++ = knot_point(a, b, c);
    a = b;
    b = c;
    ++seen;
  };
  for (std::size_t d = 0; d < segments; ++d) {
    const Point3f p0 = controls[d];
    const Point3f p1 = controls[d + 1];
    const Point3f p2 = controls[d + 2];
    const Point3f p3 = controls[d + 3];
    for (std::size_t k = 0; k < s; ++k) {
      rx[k] = ((w0[k] * p0.x + w1[k] * p1.x) + w2[k] * p2.x) + w3[k] * p3.x;
      const double y3 = (static_cast<double>(w0[k] * p0.y) + static_cast<double>(w1[k] * p1.y)) +
                        static_cast<double>(w2[k] * p2.y);
      ry[k] = static_cast<float>(y3) + w3[k] * p3.y;
      rz[k] = static_cast<float>(
          ((static_cast<double>(w0[k] * p0.z) + static_cast<double>(w1[k] * p1.z)) +
           static_cast<double>(w2[k] * p2.z)) +
          static_cast<double>(w3[k] * p3.z));
    }
    // The first two points of a segment need neighbours from the segment before, so they go
    // through the window. From k = 2 on, all three neighbours lie in rx, ry and rz, and the
    // results go straight to dst. With s = 4 and two segments, the first writes 2 points, the
    // second 2 + 2, and the closing rows 3, which makes 9.
    const std::size_t head = std::min<std::size_t>(s, 2);
    for (std::size_t k = 0; k < head; ++k) push(Point3f{rx[k], ry[k], rz[k]});
    for (std::size_t k = 2; k < s; ++k) {
      dst[k - 2] = Point3f{((4.0f * rx[k - 1] + rx[k - 2]) + rx[k]) * kSixth,
                           ((4.0f * ry[k - 1] + ry[k - 2]) + ry[k]) * kSixth,
                           ((4.0f * rz[k - 1] + rz[k - 2]) + rz[k]) * kSixth};
    }
    if (s > 2) {
      // Catches up for the points written directly, and reloads the window with the segment's last
      // two points so that the next push sees its true neighbours.
      dst += s - 2;
      seen += s - 2;
      a = Point3f{rx[s - 2], ry[s - 2], rz[s - 2]};
      b = Point3f{rx[s - 1], ry[s - 1], rz[s - 1]};
    }
  }
  const Point3f* last = controls.data() + (segments - 1);
  for (int row = 1; row < 4; ++row) push(combine(&matrices[s - 1].m[4 * row], last));

  // A coordinate is not finite when its exponent bits are all ones; OR-ing the tests keeps the
  // pass free of branches and of a floating-point dependency chain.
  std::uint32_t non_finite = 0;
  for (const Point3f& q : out)
    non_finite |= exponent_all_ones(q.x) | exponent_all_ones(q.y) | exponent_all_ones(q.z);
  // On false, out is already filled and holds the non-finite values, so the caller must discard
  // it.
  return non_finite == 0;
}

}  // namespace detail

namespace curve_sampling {

std::vector<Mat4> basis_table(std::uint32_t s) {
  core::require(s >= 1, "basis_table needs a subdivision of at least 1");
  const float h = static_cast<float>(1.0 / static_cast<double>(s));
  // Later terms use the step as rounded to float, not 1 / s, so t carries that rounding too.
  const double hd = h;
  const float h2 = static_cast<float>(hd * hd);
  const float h3 = static_cast<float>(hd * hd * hd);
  std::vector<Mat4> table;
  table.reserve(s);
  for (std::uint32_t k = 0; k < s; ++k) {
    const double kd = k;
    const double t = kd * hd;
    const float tf = static_cast<float>(t);
    const double tt = t * t;
    // Substitutes t + h * x for the curve parameter: row r holds the coefficients of x^r in the
    // powers 0 to 3 of that sum. For s = 2 and k = 1, t and h are 0.5, so row 0 is 1, 0.5, 0.25,
    // 0.125 and row 1 is 0, 0.5, 0.5, 0.375.
    const Mat4 step{{1, tf, static_cast<float>(tt),
                     static_cast<float>(static_cast<double>(tf) * tt),  //
                     0, h, static_cast<float>((2.0 * kd) * static_cast<double>(h2)),
                     static_cast<float>(((3.0 * kd) * static_cast<double>(h3)) * kd),     //
                     0, 0, h2, static_cast<float>((3.0 * kd) * static_cast<double>(h3)),  //
                     0, 0, 0, h3}};
    // Read from the right: controls to polynomial coefficients, then to those of the sub-interval,
    // then back to controls.
    table.push_back(transform::mat4_mul(kInverseBasis, transform::mat4_mul(step, kBasis)));
  }
  return table;
}

std::vector<Point3f> refine_controls(std::span<const Mat4> matrices,
                                     std::span<const Point3f> controls) {
  std::vector<Point3f> out;
  // Below four controls the unsigned subtraction would wrap and ask for a huge reserve.
  if (controls.size() >= 4) out.reserve(matrices.size() * (controls.size() - 3) + 3);
  for_each_refined(matrices, controls, [&](Point3f p) { out.push_back(p); });
  return out;
}

std::vector<Point3f> sample_padded(std::span<const Point3f> controls, std::uint32_t s) {
  // With no subdivision, or too few controls for a segment, the controls come back unchanged.
  // Otherwise the result is the refined polygon, which still needs knot_points to give points on
  // the curve.
  if (s == 0 || controls.size() < 4) return std::vector<Point3f>(controls.begin(), controls.end());
  return refine_controls(basis_table(s), controls);
}

std::vector<Point3f> knot_points(std::span<const Point3f> controls) {
  std::vector<Point3f> out;
  // Keeps the size - 2 below from wrapping; three controls are the fewest that give a point.
  if (controls.size() < 3) return out;
  out.reserve(controls.size() - 2);
  for (std::size_t i = 1; i + 1 < controls.size(); ++i)
    out.push_back(knot_point(controls[i - 1], controls[i], controls[i + 1]));
  return out;
}

}  // namespace curve_sampling
}  // namespace ov::geometry
