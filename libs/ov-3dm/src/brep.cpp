/*
 * Index arithmetic for a NURBS surface whose control points lie in one flat array, second
 * direction running fastest.
 */
#include "ov-3dm/brep.hpp"

namespace ov::threedm {

Interval NurbsSurface::domain(int dir) const {
  const auto& k = knots[static_cast<std::size_t>(dir)];
  // Order 4 with 7 control points gives knots[2] to knots[6]; too few knots give a default
  // Interval.
  const auto lo = static_cast<std::size_t>(order[static_cast<std::size_t>(dir)] - 2);
  const auto hi = static_cast<std::size_t>(cv_count[static_cast<std::size_t>(dir)] - 1);
  if (k.size() <= hi) return {};
  return {k[lo], k[hi]};
}

std::array<double, 4> NurbsSurface::cv(int i, int j) const {
  const auto at = static_cast<std::size_t>((i * cv_count[1] + j) * cv_size());
  // Coordinates beyond the dimension stay 0, and a non-rational weight is 1.
  std::array<double, 4> p{0.0, 0.0, 0.0, 1.0};
  for (std::size_t c = 0; c < static_cast<std::size_t>(dimension) && c < 3; ++c) p[c] = cvs[at + c];
  if (rational) p[3] = cvs[at + static_cast<std::size_t>(dimension)];
  return p;
}

// Writes three coordinates whatever the dimension, so it needs dimension 3.
void NurbsSurface::set_cv(int i, int j, const Point3& p) {
  const auto at = static_cast<std::size_t>((i * cv_count[1] + j) * cv_size());
  if (cvs.size() < static_cast<std::size_t>(cv_count[0] * cv_count[1] * cv_size()))
    cvs.resize(static_cast<std::size_t>(cv_count[0] * cv_count[1] * cv_size()));
  for (std::size_t c = 0; c < 3; ++c) cvs[at + c] = p[c];
  if (rational) cvs[at + 3] = 1.0;
}

}  // namespace ov::threedm
