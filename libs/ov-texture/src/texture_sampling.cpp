/*
 * Finds where a surface point lies on a texture and reads the picture there, as a colour or as a
 * brightness slope for bump mapping. Coordinates may be any number: the samplers scale them to
 * texels, split them into a floor index and a fraction, wrap the index so the picture repeats, and
 * use the fraction as blend weight. Width and height must be at least 1, because indices are taken
 * modulo them.
 */
#include "ov-texture/texture_sampling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ov-texture/texture_uv.hpp"

namespace ov::texture {
namespace {

constexpr double kInvPi = 0.3183098861837907;
constexpr double kInvByte = 0.00392156862745098;
// 1/765, where 765 = 3 * 255 is the largest sum of three bytes.
constexpr double kInvBrightness = 0.00130718954248366;

// floor(x) as a saturated 32-bit integer; NaN gives 0.
std::int64_t floor_i32(double x) {
  if (std::isnan(x)) return 0;
  const double f = std::floor(x);
  // The limits are tested before the cast because converting an out-of-range double to an integer
  // is undefined. The 64-bit result leaves room for the caller's index - 1.
  if (f <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (f >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int64_t>(f);
}

// The non-negative remainder of i by n (n >= 1).
std::size_t wrap(std::int64_t i, std::uint32_t n) {
  // The remainder takes the sign of i: -1 % 4 is -1, which becomes column 3.
  const std::int64_t r = i % static_cast<std::int64_t>(n);
  return static_cast<std::size_t>(r < 0 ? r + n : r);
}

// Does no bounds check, so x and y must already be wrapped.
const std::uint8_t* texel(const TextureView& t, std::size_t x, std::size_t y) {
  return t.pixels.data() + y * t.stride + 3 * x;
}

double brightness(const TextureView& t, std::size_t x, std::size_t y) {
  const std::uint8_t* p = texel(t, x, y);
  return static_cast<double>(p[0] + p[1] + p[2]);
}

// The angle of (x, y) around the mapping axis as a fraction of a turn, 0 on the axis.
double around_axis(float x, float y, float r2) {
  if (r2 < 1e-5f) return 0;
  // Rounding in r2 can push the ratio just past 1, where acos would return NaN.
  const double c =
      std::clamp(static_cast<double>(x) / std::sqrt(static_cast<double>(r2)), -1.0, 1.0);
  const double u = std::acos(c) * 0.5 * kInvPi;
  // acos covers only half a turn, so negative y is mirrored: (0, -2) gives 0.25, then 0.75.
  return y < 0 ? 1 - u : u;
}

}  // namespace

TextureCoordinates texture_coordinates(std::uint32_t mode, const geometry::Mat4& matrix,
                                       geometry::Point3f position, double vertex_u,
                                       double vertex_v) {
  if (mode == kMappingVertex) return {vertex_u, vertex_v};
  if (mode > kMappingSpherical) return {0, 0};
  const geometry::Point3f p = project_texture_uv(matrix, position);
  // Maps -1..1 to 0..1 without clamping; x = 0.5 gives 0.75.
  if (mode == kMappingPlanar) return {(p.x + 1.0f) * 0.5f, (p.y + 1.0f) * 0.5f};
  const float r2 = p.x * p.x + p.y * p.y;
  const double u = around_axis(p.x, p.y, r2);
  if (mode == kMappingCylindrical) return {u, (p.z + 1.0f) * 0.5f};
  const float len2 = r2 + p.z * p.z;
  if (len2 < 1e-5f) return {u, 0};
  const double s =
      std::clamp(static_cast<double>(p.z) / std::sqrt(static_cast<double>(len2)), -1.0, 1.0);
  // asin / pi spans -0.5..0.5, so v runs from 0 at the lower pole to 1 at the upper.
  return {u, std::asin(s) * kInvPi + 0.5};
}

std::array<float, 3> sample_texture_rgb(const TextureView& t, double u, double v) {
  const double fx = t.width * u;
  const double fy = t.height * v;
  const std::int64_t ix = floor_i32(fx);
  const std::int64_t iy = floor_i32(fy);
  const std::size_t x0 = wrap(ix, t.width), y0 = wrap(iy, t.height);
  const std::size_t x1 = (x0 + 1) % t.width, y1 = (y0 + 1) % t.height;
  // Uses the unwrapped index, so the fraction stays in 0..1 for negative coordinates too. A NaN
  // coordinate reads valid texels but makes the weights, and so the colour, NaN.
  const double a = fx - static_cast<double>(ix);
  const double b = fy - static_cast<double>(iy);
  const double na = static_cast<float>(1.0 - a);
  const double nb = static_cast<float>(1.0 - b);
  const std::uint8_t* t00 = texel(t, x0, y0);
  const std::uint8_t* t10 = texel(t, x1, y0);
  const std::uint8_t* t01 = texel(t, x0, y1);
  const std::uint8_t* t11 = texel(t, x1, y1);
  std::array<float, 3> rgb{};
  for (int k = 0; k < 3; ++k) {
    const double s = ((t11[k] * a + t01[k] * na) * b + (t10[k] * a + t00[k] * na) * nb) * kInvByte;
    // Texels are stored blue, green, red; the result is red, green, blue.
    rgb[static_cast<std::size_t>(2 - k)] = static_cast<float>(s);
  }
  return rgb;
}

std::array<float, 2> sample_bump_gradient(const TextureView& t, double u, double v) {
  const double fx = t.width * u;
  const double fy = t.height * v;
  const std::int64_t ix = floor_i32(fx);
  const std::int64_t iy = floor_i32(fy);
  // Four consecutive columns and rows from one before the cell; with width 5 and fx = 2 they are
  // 1, 2, 3, 4. Each step wraps, so smaller pictures reuse texels.
  const std::size_t xm = wrap(ix - 1, t.width), ym = wrap(iy - 1, t.height);
  const std::size_t x1 = (xm + 1) % t.width, y1 = (ym + 1) % t.height;
  const std::size_t x2 = (x1 + 1) % t.width, y2 = (y1 + 1) % t.height;
  const std::size_t x3 = (x2 + 1) % t.width, y3 = (y2 + 1) % t.height;
  // Central differences: across at columns x1 and x2, down at rows y1 and y2.
  const auto across = [&](std::size_t before, std::size_t after, std::size_t y) {
    return (brightness(t, after, y) - brightness(t, before, y)) * kInvBrightness;
  };
  const auto down = [&](std::size_t x, std::size_t before, std::size_t after) {
    return (brightness(t, x, after) - brightness(t, x, before)) * kInvBrightness;
  };
  const double a = fx - static_cast<double>(ix);
  const double b = fy - static_cast<double>(iy);
  const double na = static_cast<float>(1.0 - a);
  const double nb = static_cast<float>(1.0 - b);
  // Blends the differences at the cell's four corners with the colour sampler's weights. They span
  // two texels and are not halved.
  const double du = na * (nb * across(xm, x2, y1) + b * across(xm, x2, y2)) +
                    a * (nb * across(x1, x3, y1) + b * across(x1, x3, y2));
  const double dv = na * (nb * down(x1, ym, y2) + b * down(x1, y1, y3)) +
                    a * (nb * down(x2, ym, y2) + b * down(x2, y1, y3));
  return {static_cast<float>(du), static_cast<float>(dv)};
}

}  // namespace ov::texture
