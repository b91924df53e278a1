// The culling test of view root lists: may an object's axis-aligned box appear in a view?
#pragma once

#include <array>
#include <cstdint>

#include "ov-api/error.hpp"
#include "ov-geometry/point.hpp"

namespace ov::api {

// A view as the root-list builder sees it.
struct ProjectionViewport {
  std::uint8_t clip_present = 0;             // 1: `clip` (left, top, right, bottom) is the view
  std::array<std::int32_t, 4> clip{};        // screen pixels
  std::array<float, 16> first_matrix{};      // checked for finiteness only
  std::array<float, 16> projection{};        // document to screen, column-major
  std::array<std::int32_t, 4> pixel_rect{};  // x, y, width, height
  std::int32_t margin_selector = 0;          // 0 or 100: wide margins (10, 50), else (2, 2)
};

struct ObjectBounds {
  ov::geometry::Point3f min;
  ov::geometry::Point3f max;
};

// A box grown point by point; starts empty (minimum 1e30, maximum -1e30 in every axis).
struct ProjectedBounds {
  ov::geometry::Point3f min{1e30f, 1e30f, 1e30f};
  ov::geometry::Point3f max{-1e30f, -1e30f, -1e30f};
};

// "viewport matrices must be finite"; with a clip rectangle, right < left or bottom < top gives
// "inverted viewport clip edges"; without one, a negative width or height gives "negative
// viewport dimensions".
ApiResult<void> validate_viewport(const ProjectionViewport& viewport);

// Projects the box's eight corners through the projection (with perspective) and tests the
// projected box against the view rectangle widened by the margins; the z range takes no part.
// Returns false for a box that cannot appear; a corner projected to a non-finite point fails with
// "non-finite object bounds projection".
ApiResult<bool> project_object_bounds(const ProjectionViewport& viewport,
                                      const ObjectBounds& bounds);

// Grows the box to include the point; "non-finite object bounds projection" for a non-finite one.
ApiResult<void> include_bounds_point(ProjectedBounds& bounds, ov::geometry::Point3f point);

}  // namespace ov::api
