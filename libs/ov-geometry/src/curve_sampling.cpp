#include "ov-geometry/curve_sampling.hpp"

#include <bit>
#include <cstddef>

#include "precondition.hpp"
#include "refined_knot_points.hpp"

namespace ov::geometry {
namespace {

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
constexpr Mat4 kInverseBasis{{f32_bits(0x3F7FFFFF), f32_bits(0xBF7FFFFF), f32_bits(0x3F2AAAAB), f32_bits(0x80000000),
                              f32_bits(0x3F7FFFFF), f32_bits(0x312AAAA9), f32_bits(0xBEAAAAAB), 0,
                              f32_bits(0x3F7FFFFF), f32_bits(0x3F7FFFFF), f32_bits(0x3F2AAAAB), f32_bits(0x80000000),
                              f32_bits(0x3F7FFFFF), f32_bits(0x3FFFFFFE), f32_bits(0x406AAAA9), f32_bits(0x40BFFFFF)}};

// Weighted sum of four controls with the stated per-coordinate summation orders.
inline Point3f combine(const float* w, const Point3f* p) {
  const float x = ((w[0] * p[0].x + w[1] * p[1].x) + w[2] * p[2].x) + w[3] * p[3].x;
  const double y3 = (static_cast<double>(w[0] * p[0].y) + static_cast<double>(w[1] * p[1].y)) +
                    static_cast<double>(w[2] * p[2].y);
  const float y = static_cast<float>(y3) + w[3] * p[3].y;
  const double z4 = ((static_cast<double>(w[0] * p[0].z) + static_cast<double>(w[1] * p[1].z)) +
                     static_cast<double>(w[2] * p[2].z)) +
                    static_cast<double>(w[3] * p[3].z);
  return Point3f{x, y, static_cast<float>(z4)};
}

inline Point3f knot_point(Point3f a, Point3f b, Point3f c) {
  return Point3f{((4.0f * b.x + a.x) + c.x) * kSixth, ((4.0f * b.y + a.y) + c.y) * kSixth,
                 ((4.0f * b.z + a.z) + c.z) * kSixth};
}

// Calls sink with every point of the refined control polygon, in order.
template <class Sink>
void for_each_refined(std::span<const Mat4> matrices, std::span<const Point3f> controls, Sink&& sink) {
  detail::require(controls.size() >= 4, "refine_controls needs at least 4 controls");
  detail::require(!matrices.empty(), "refine_controls needs at least one step matrix");
  const std::size_t s = matrices.size();
  const std::size_t segments = controls.size() - 3;
  for (std::size_t d = 0; d < segments; ++d) {
    const Point3f* p = controls.data() + d;
    for (std::size_t k = 0; k < s; ++k) sink(combine(&matrices[k].m[0], p));
  }
  const Point3f* last = controls.data() + (segments - 1);
  for (int row = 1; row < 4; ++row) sink(combine(&matrices[s - 1].m[4 * row], last));
}

}  // namespace

namespace detail {

bool refined_knot_points(std::span<const Mat4> matrices, std::span<const Point3f> controls, std::vector<Point3f>& out) {
  out.clear();
  out.reserve(matrices.size() * (controls.size() - 3) + 1);
  Point3f a;
  Point3f b;
  std::size_t seen = 0;
  // x - x is 0 for a finite x and NaN otherwise; NaN survives the sum.
  float residue = 0.0f;
  for_each_refined(matrices, controls, [&](Point3f c) {
    if (seen >= 2) {
      const Point3f q = knot_point(a, b, c);
      residue += ((q.x - q.x) + (q.y - q.y)) + (q.z - q.z);
      out.push_back(q);
    }
    a = b;
    b = c;
    ++seen;
  });
  return residue == 0.0f;
}

}  // namespace detail

namespace curve_sampling {

std::vector<Mat4> basis_table(std::uint32_t s) {
  detail::require(s >= 1, "basis_table needs a subdivision of at least 1");
  const float h = static_cast<float>(1.0 / static_cast<double>(s));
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
    const Mat4 step{{1, tf, static_cast<float>(tt), static_cast<float>(static_cast<double>(tf) * tt),  //
                     0, h, static_cast<float>((2.0 * kd) * static_cast<double>(h2)),
                     static_cast<float>(((3.0 * kd) * static_cast<double>(h3)) * kd),  //
                     0, 0, h2, static_cast<float>((3.0 * kd) * static_cast<double>(h3)),  //
                     0, 0, 0, h3}};
    table.push_back(transform::mat4_mul(kInverseBasis, transform::mat4_mul(step, kBasis)));
  }
  return table;
}

std::vector<Point3f> refine_controls(std::span<const Mat4> matrices, std::span<const Point3f> controls) {
  std::vector<Point3f> out;
  if (controls.size() >= 4) out.reserve(matrices.size() * (controls.size() - 3) + 3);
  for_each_refined(matrices, controls, [&](Point3f p) { out.push_back(p); });
  return out;
}

std::vector<Point3f> sample_padded(std::span<const Point3f> controls, std::uint32_t s) {
  if (s == 0 || controls.size() < 4) return std::vector<Point3f>(controls.begin(), controls.end());
  return refine_controls(basis_table(s), controls);
}

std::vector<Point3f> knot_points(std::span<const Point3f> controls) {
  std::vector<Point3f> out;
  if (controls.size() < 3) return out;
  out.reserve(controls.size() - 2);
  for (std::size_t i = 1; i + 1 < controls.size(); ++i) out.push_back(knot_point(controls[i - 1], controls[i], controls[i + 1]));
  return out;
}

}  // namespace curve_sampling
}  // namespace ov::geometry
