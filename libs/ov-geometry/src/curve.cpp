/*
 * Turns a list of controls into the points of a uniform cubic B-spline curve, within fixed limits
 * on size. Padding comes first, because a segment needs four controls and the curve does not reach
 * the outer ones. Sampling then checks the size, the number of resulting points and the finiteness
 * of the controls, in that order, before it allocates the output. A caller can pass a ready basis
 * table or have one built for the call.
 */
#include "ov-geometry/curve.hpp"

#include <cmath>
#include <cstddef>

#include "ov-core/stop.hpp"
#include "refined_knot_points.hpp"

namespace ov::geometry::curve {
namespace {

constexpr std::uint32_t kMaxSubdivision = 4096;
constexpr std::size_t kMaxControls = 16'000'003;
constexpr std::uint64_t kMaxDrawable = 16'000'000;

bool finite(Point3f p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Mirrors b through a. The knot point between the phantom and b is then a itself, so an open curve
// starts or ends on its end control: a = 1, b = 3 gives -1, and (-1 + 4 + 3) / 6 = 1.
Point3f phantom(Point3f a, Point3f b) {
  return Point3f{(a.x + a.x) - b.x, (a.y + a.y) - b.y, (a.z + a.z) - b.z};
}

// The two checks every bounded sampler makes before anything else.
std::expected<void, GeometryError> check_size(std::uint32_t s, std::size_t n) {
  if (s > kMaxSubdivision) return fail("curve subdivision must be in 0..=4096");
  if (n > kMaxControls) return fail("curve controls exceed the sampling budget");
  return {};
}

}  // namespace

std::vector<Point3f> pad_controls(std::span<const Point3f> p, std::uint32_t start_flag,
                                  std::uint32_t end_flag, std::uint32_t closed) {
  const std::size_t n = p.size();
  std::vector<Point3f> out;
  if (n < 2) return out;
  // Closing takes precedence over both end flags. The three wrapped controls give n segments, and
  // the first and last knot points use the same three controls, so the curve meets itself.
  if (closed != 0) {
    out.reserve(n + 3);
    out.push_back(p[n - 1]);
    out.insert(out.end(), p.begin(), p.end());
    out.push_back(p[0]);
    out.push_back(p[1]);
    return out;
  }
  out.reserve(n + 2);
  if (start_flag == 0) out.push_back(phantom(p[0], p[1]));
  out.insert(out.end(), p.begin(), p.end());
  if (end_flag == 0) out.push_back(phantom(p[n - 1], p[n - 2]));
  return out;
}

std::expected<std::vector<Point3f>, GeometryError> sample_with_table(
    const BasisTable& table, std::span<const Point3f> controls) {
  const std::uint32_t s = table.subdivision;
  const std::size_t n = controls.size();
  if (auto size = check_size(s, n); !size) return std::unexpected(size.error());
  std::uint64_t drawable = 0;
  if (s >= 1) {
    // Five controls at subdivision 4 make two segments and 4 * 2 + 1 = 9 points. The product needs
    // 64 bits, and check_size has already bounded both factors.
    drawable = n >= 4 ? static_cast<std::uint64_t>(s) * (n - 3) + 1 : 0;
  } else {
    drawable = n >= 2 ? n - 2 : 0;
  }
  if (drawable > kMaxDrawable) return fail("curve exceeds 16,000,000 drawable points");
  for (const Point3f& p : controls) {
    if (!finite(p)) return fail("curve controls must be finite");
  }
  if (drawable == 0) return std::vector<Point3f>{};

  std::vector<Point3f> out;
  if (s >= 1) {
    core::require(table.matrices && table.matrices->size() == s,
                  "basis table matrix count differs from its subdivision");
    if (!detail::refined_knot_points(*table.matrices, controls, out))
      return fail("curve sampling overflow");
  } else {
    // Inner controls of a finite list: nothing can overflow.
    out.assign(controls.begin() + 1, controls.end() - 1);
  }
  return out;
}

std::expected<std::vector<Point3f>, GeometryError> sample_curve(std::span<const Point3f> controls,
                                                                std::uint32_t s) {
  const std::size_t n = controls.size();
  if (auto size = check_size(s, n); !size) return std::unexpected(size.error());
  // The same limit as in sample_with_table, tested here so that no table is built for a request
  // that must fail.
  if (s >= 1 && n >= 4 && static_cast<std::uint64_t>(s) * (n - 3) > kMaxDrawable - 1) {
    return fail("curve exceeds 16,000,000 drawable points");
  }
  // This is the one count that passes check_size yet has too many inner controls: 16,000,003 - 2 =
  // 16,000,001.
  if (s == 0 && n == kMaxControls) return fail("curve exceeds 16,000,000 drawable points");
  BasisTable table;
  table.subdivision = s;
  if (s >= 1) table.matrices = curve_sampling::basis_table(s);
  return sample_with_table(table, controls);
}

}  // namespace ov::geometry::curve
