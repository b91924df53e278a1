/*
 * Checks how a viewport is validated and how an object's bounds are judged visible or culled. Both
 * matrices are the identity unless a test changes them, so the box keeps its x and y and the
 * expected edges can be worked out by hand. Most cases sit one unit either side of a limit, which
 * pins both the margin and the strictness of the comparison.
 */
#include "ov-api/bounds_projection.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ov::api {
namespace {

constexpr std::array<float, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

ProjectionViewport view(std::array<std::int32_t, 4> pixel_rect, std::int32_t margins = 0) {
  ProjectionViewport v;
  v.first_matrix = kIdentity;
  v.projection = kIdentity;
  v.pixel_rect = pixel_rect;
  v.margin_selector = margins;
  return v;
}

// The pixel rectangle is left at zero size, so a visible result shows that the clip edges decide
// and not the rectangle.
ProjectionViewport clipped(std::array<std::int32_t, 4> clip, std::int32_t margins = 0) {
  ProjectionViewport v = view({0, 0, 0, 0}, margins);
  v.clip_present = 1;
  v.clip = clip;
  return v;
}

// With the default margins the box grows by 10 at its low x, 50 at its low y, 50 at its high x and
// 10 at its high y.
const ObjectBounds kBox{{400, 100, 0}, {420, 120, 5}};

// Folds the three results into one string, so a failed projection cannot pass for a culled box.
std::string outcome(const ApiResult<bool>& r) {
  return r ? (*r ? "visible" : "culled") : r.error().message;
}

TEST(BoundsProjection, Validation) {
  ProjectionViewport nan_first = view({0, 0, 10, 10});
  nan_first.first_matrix[7] = std::numeric_limits<float>::quiet_NaN();
  ProjectionViewport inf_projection = view({0, 0, 10, 10});
  inf_projection.projection[0] = std::numeric_limits<float>::infinity();
  struct Case {
    ProjectionViewport viewport;
    const char* error;
  };
  // Equal clip edges and a zero-sized rectangle are valid; only an inverted edge pair or a
  // negative size is refused.
  const Case cases[] = {
      {clipped({5, 0, 5, 10}), nullptr},
      {clipped({5, 0, 4, 10}), "inverted viewport clip edges"},
      {clipped({0, 5, 10, 4}), "inverted viewport clip edges"},
      {view({0, 0, 0, 0}), nullptr},
      {view({0, 0, 10, -1}), "negative viewport dimensions"},
      {view({0, 0, -1, 10}), "negative viewport dimensions"},
      {nan_first, "viewport matrices must be finite"},
      {inf_projection, "viewport matrices must be finite"},
  };
  for (const Case& c : cases) {
    auto result = validate_viewport(c.viewport);
    EXPECT_EQ(result ? "" : result.error().message, c.error ? c.error : "");
    // Projection must report the same error as validation, so an invalid viewport is not answered
    // with visible or culled.
    if (c.error) {
      EXPECT_EQ(outcome(project_object_bounds(c.viewport, kBox)), c.error);
    }
  }
}

TEST(BoundsProjection, MarginsDecideTheEdgeCases) {
  struct Case {
    ProjectionViewport viewport;
    const char* outcome;
  };
  // Selectors 0 and 100 agree at 391, while 7 narrows the low x margin to 2: 400 - 2 = 398.
  const Case cases[] = {
      {view({0, 0, 390, 300}), "culled"},  // 390 > 400 - 10 fails
      {view({0, 0, 391, 300}), "visible"},
      {view({0, 0, 391, 300}, 100), "visible"},
      {view({0, 0, 398, 300}, 7), "culled"},  // narrow margins: 398 > 398 fails
      {view({0, 0, 399, 300}, 7), "visible"},
      {clipped({0, 0, 391, 300}), "visible"},
      {clipped({0, 0, 391, 49}), "culled"},  // 49 > 100 - 50 fails
      {clipped({0, 0, 391, 51}), "visible"},
      {clipped({470, 0, 500, 300}), "culled"},  // 470 < 420 + 50 fails
      {clipped({469, 0, 500, 300}), "visible"},
      {clipped({0, 130, 500, 300}), "culled"},  // 130 < 120 + 10 fails
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(project_object_bounds(c.viewport, kBox)), c.outcome);
}

TEST(BoundsProjection, CornersAtInfinityFail) {
  ProjectionViewport perspective = view({0, 0, 500, 500});
  perspective.projection[11] = 1.0f;  // divides by 1 + s(s - z): z = 2 sends a corner to infinity
  EXPECT_EQ(outcome(project_object_bounds(perspective, {{0, 0, 0}, {1, 1, 2}})),
            "non-finite object bounds projection");
  ProjectedBounds bounds;
  EXPECT_EQ(
      include_bounds_point(bounds, {0, std::numeric_limits<float>::infinity(), 0}).error().message,
      "non-finite object bounds projection");
  // The refused point left no trace: the first finite point sets both corners.
  ASSERT_TRUE(include_bounds_point(bounds, {1, -2, 3}).has_value());
  EXPECT_EQ(bounds.min, (ov::geometry::Point3f{1, -2, 3}));
  EXPECT_EQ(bounds.max, (ov::geometry::Point3f{1, -2, 3}));
}

}  // namespace
}  // namespace ov::api
