/*
 * Decides whether an object's box, once projected, comes within a margin of the viewport. The
 * viewport is validated first, then the eight box corners are projected and gathered into one
 * screen box, which is compared with the clip edges or the pixel rectangle. Bad input comes back
 * as an error, so a false result means outside and not failed.
 */
#include "ov-api/bounds_projection.hpp"

#include <algorithm>
#include <cmath>

#include "ov-geometry/transform.hpp"

namespace ov::api {
namespace {

ApiError non_finite_projection() { return invalid_data("non-finite object bounds projection"); }

bool all_finite(const std::array<float, 16>& m) {
  return std::all_of(m.begin(), m.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace

ApiResult<void> validate_viewport(const ProjectionViewport& viewport) {
  if (!all_finite(viewport.first_matrix) || !all_finite(viewport.projection)) {
    return std::unexpected(invalid_data("viewport matrices must be finite"));
  }
  // A present clip replaces the pixel rectangle, so only the one in use is checked. Equal edges
  // and zero sizes pass.
  if (viewport.clip_present != 0) {
    const auto [left, top, right, bottom] = viewport.clip;
    if (right < left || bottom < top) {
      return std::unexpected(invalid_data("inverted viewport clip edges"));
    }
  } else if (viewport.pixel_rect[2] < 0 || viewport.pixel_rect[3] < 0) {
    return std::unexpected(invalid_data("negative viewport dimensions"));
  }
  return {};
}

ApiResult<void> include_bounds_point(ProjectedBounds& bounds, ov::geometry::Point3f point) {
  // Checked before growing because std::min and std::max keep their first argument when the second
  // is NaN, so a bad corner would vanish from the box unnoticed.
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) {
    return std::unexpected(non_finite_projection());
  }
  bounds.min = {std::min(bounds.min.x, point.x), std::min(bounds.min.y, point.y),
                std::min(bounds.min.z, point.z)};
  bounds.max = {std::max(bounds.max.x, point.x), std::max(bounds.max.y, point.y),
                std::max(bounds.max.z, point.z)};
  return {};
}

ApiResult<bool> project_object_bounds(const ProjectionViewport& viewport,
                                      const ObjectBounds& bounds) {
  if (auto valid = validate_viewport(viewport); !valid) return std::unexpected(valid.error());
  const ov::geometry::Mat4 projection{viewport.projection};
  ProjectedBounds projected;
  // Bits 0, 1 and 2 of the corner number choose max over min for x, y and z: corner 5 is (max.x,
  // min.y, max.z).
  for (int corner = 0; corner < 8; ++corner) {
    const ov::geometry::Point3f p{(corner & 1) != 0 ? bounds.max.x : bounds.min.x,
                                  (corner & 2) != 0 ? bounds.max.y : bounds.min.y,
                                  (corner & 4) != 0 ? bounds.max.z : bounds.min.z};
    const auto q = ov::geometry::transform::transform_point_with_perspective(projection, p);
    if (auto grown = include_bounds_point(projected, q); !grown) {
      return std::unexpected(grown.error());
    }
  }

  double left, top, right, bottom;
  if (viewport.clip_present != 0) {
    left = viewport.clip[0];
    top = viewport.clip[1];
    right = viewport.clip[2];
    bottom = viewport.clip[3];
  } else {
    const auto [x, y, width, height] = viewport.pixel_rect;
    left = x;
    top = y;
    right = static_cast<double>(x) + width;
    bottom = static_cast<double>(y) + height;
  }
  // The margins are uneven: a applies to min.x and max.y, b to min.y and max.x. With a wide margin
  // and edges 0 to 800, a box starting at x = 809 passes (800 > 799) and one at 810 fails.
  const bool wide = viewport.margin_selector == 0 || viewport.margin_selector == 100;
  const double a = wide ? 10.0 : 2.0;
  const double b = wide ? 50.0 : 2.0;
  // The first shifted edge is compared as computed; the other three are rounded to f32 first.
  const auto rounded = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  return right > static_cast<double>(projected.min.x) - a &&
         bottom > rounded(static_cast<double>(projected.min.y) - b) &&
         left < rounded(static_cast<double>(projected.max.x) + b) &&
         top < rounded(static_cast<double>(projected.max.y) + a);
}

}  // namespace ov::api
