/*
 * Exercises the small functions that object preparation is built from, each with inputs at the
 * edge of its rules: halves, caps, ties, zero areas, integer limits and NaN. The cases are
 * independent of each other and compare with values worked out by hand.
 */
#include "ov-raster/prepare/prep_helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ov::raster {
namespace {

TEST(PrepHelpers, SampleIndexMap) {
  BackgroundPlacement p;
  p.width = 3;
  p.height = 2;
  p.column_scale = 0.5f;
  p.row_scale = 1;
  p.row_offset = -0.5f;
  // 0.5 rounds to 1, 1.5 to 2, 2.5 is past width - 1; rows: -0.5 → -1, 0.5 → 1, 1.5 → -1.
  EXPECT_EQ(sample_index_map(p, 6, 3), (std::vector<std::int32_t>{0, 1, 1, 2, 2, -1, -1, 1, -1}));
  p.column_offset = std::numeric_limits<float>::quiet_NaN();
  p.height = 0;
  // A NaN position and an image without rows both map to -1, so no lookup is made from them.
  EXPECT_EQ(sample_index_map(p, 1, 1), (std::vector<std::int32_t>{-1, -1}));
}

TEST(PrepHelpers, HeadlightColors) {
  const Colour gold{0.5f, 2.0f, 0.25f};
  struct Case {
    Point3f normal;
    bool orientation;
    Colour expected;
  };
  const Case cases[] = {
      {{0, 0, -1}, true, {0.5f, 1.0f, 0.25f}},  // flipped towards the viewer; 2.0 capped
      {{0, 0, -0.0005f}, true, {0, 0, 0}},
      {{1, 0, 0}, true, {0, 0, 0}},
      {{0, 0, 0}, true, {0, 0, 0}},
      {{0, 0, 1}, false, {0.5f, 1.0f, 0.25f}},  // negated, then flipped back
  };
  for (const Case& c : cases) {
    std::vector<Colour> out;
    // Brightness is the length of the normal's z, cut to black when it is tiny. Each channel is
    // capped at 1, so a green of 2.0 comes out as 1.0.
    headlight_colors(out, std::span(&c.normal, 1), c.orientation, gold);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.expected) << c.normal.x << " " << c.normal.y << " " << c.normal.z;
  }
}

TEST(PrepHelpers, OrientationRowEndAndGather) {
  // Three points on a line give 1, not 0, so callers always get a usable sign. Only a positive
  // cross product of the two sides from the first corner gives -1.
  EXPECT_EQ(triangle_orientation_sign({0, 0, 0}, {1, 1, 0}, {2, 2, 0}), 1);
  EXPECT_EQ(triangle_orientation_sign({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), -1);
  EXPECT_EQ(triangle_orientation_sign({0, 0, 0}, {0, 1, 0}, {1, 0, 0}), 1);
  EXPECT_EQ(max_row_end({}, 7), 7);
  // The result is one past the largest row, so it has to stop at INT32_MAX instead of wrapping.
  EXPECT_EQ(max_row_end({INT32_MAX}, 0), INT32_MAX);
  EXPECT_EQ(max_row_end({3, 9, -4}, 5), 10);
  const std::vector<Point3f> pts{{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  EXPECT_EQ(gather_triangle({2, 0, 1}, pts)[0].x, 3.0f);
}

TEST(PrepHelpers, OrderByFirstRowBreaksTiesByDescendingIndex) {
  std::vector<TriangleKey> keys(4);
  const std::int32_t rows[] = {5, 3, 5, 3};
  for (std::size_t i = 0; i < 4; ++i) keys[i].first_row = rows[i];
  EXPECT_EQ(*order_by_first_row(keys), (std::vector<std::uint32_t>{3, 1, 2, 0}));
  std::vector<TriangleKey> many(30);
  for (std::size_t i = 0; i < many.size(); ++i)
    many[i].first_row = static_cast<std::int32_t>(i % 3);
  const auto order = *order_by_first_row(many);
  // Row 0 holds 0, 3, up to 27 and row 2 holds 2, 5, up to 29; descending ties put 27 at the front
  // and 2 at the back.
  EXPECT_EQ(order.front(), 27u);
  EXPECT_EQ(order.back(), 2u);
}

TEST(PrepHelpers, FacetVertexFrameChoosesTheNormal) {
  const std::vector<Point3f> faces{{0, 0, 1}, {0, 0, 1}};
  const std::vector<Point3f> close{{0, 0.3f, 0.954f}};  // dot 0.954: within 25.8 degrees
  const std::vector<Point3f> far{{0, 0.5f, 0.866f}};    // dot 0.866
  const std::vector<Point3f> positions{{2, 3, 4}};
  // These are corner counts: face 0 is a triangle and face 1 a quad.
  const std::vector<std::uint32_t> corners{3, 4};
  FacetShadingContext ctx{faces, close, positions, corners, false, 1};
  EXPECT_EQ(facet_vertex_frame(ctx, 0, 0).normal, close[0]);
  EXPECT_EQ(facet_vertex_frame(ctx, 1, 0).normal, faces[1]);  // a quad keeps its face normal
  ctx.vertex_normals = far;
  EXPECT_EQ(facet_vertex_frame(ctx, 0, 0).normal, faces[0]);
  ctx.shading_mode = 0;  // any non-negative dot product
  EXPECT_EQ(facet_vertex_frame(ctx, 1, 0).normal, far[0]);
  const std::vector<Point3f> nan{{0, 0, std::numeric_limits<float>::quiet_NaN()}};
  ctx.vertex_normals = nan;
  // NaN compares false with everything, so the normal is kept only if the check rejects on "less
  // than" rather than accepting on "at least".
  EXPECT_TRUE(std::isnan(facet_vertex_frame(ctx, 0, 0).normal.z));  // NaN passes
  // The flat flag wins even over a vertex normal that would pass the angle check.
  ctx.flat = true;
  ctx.vertex_normals = close;
  const VertexAttributes a = facet_vertex_frame(ctx, 0, 0);
  EXPECT_EQ(a.normal, faces[0]);
  EXPECT_EQ(a.u, 2.0f);
  EXPECT_EQ(a.v, 3.0f);
  EXPECT_EQ(a.position, positions[0]);
  EXPECT_EQ(a.tangent, (Point3f{0, -0.0f, 0}));
  EXPECT_EQ(a.bitangent, (Point3f{-0.0f, -0.0f, 0}));
}

}  // namespace
}  // namespace ov::raster
