#include "ov-raster/geometry/surface.hpp"

#include <gtest/gtest.h>

namespace ov::raster {
namespace {

TEST(SurfaceBoundary, KnotPointMultipliesByTheF32Sixth) {
  const float tenth = 0.1f;
  const Point3f k = knot_point({tenth, tenth, tenth}, {tenth, tenth, tenth}, {tenth, tenth, tenth});
  EXPECT_EQ(k.x, 0.6000000238f * 0.16666667f);
  EXPECT_NEAR(double(k.x), 0.10000000894, 1e-11);
  EXPECT_NE(k.x, tenth);
  for (float v : {1.0f, 3.0f, 7.0f, 10.0f}) {
    EXPECT_EQ(knot_point({v, v, v}, {v, v, v}, {v, v, v}), (Point3f{v, v, v})) << v;
  }
}

TEST(SurfaceBoundary, RowAndColumnKnotsTakeTheirNeighbours) {
  // 3 x 3 grid with a bump in the middle.
  std::vector<Point3f> p(9, Point3f{0, 0, 0});
  p[4] = {6, 6, 6};
  const ControlGrid grid{p, 3, 3};
  const auto row = bspline_row_points(grid, 1);
  ASSERT_EQ(row.size(), 3u);
  EXPECT_EQ(row[1].x, 24.0f * 0.16666667f);
  EXPECT_EQ(row[0].x, 0.0f);
  const auto column = bspline_column_points(grid, 1);
  ASSERT_EQ(column.size(), 3u);
  EXPECT_EQ(column[1].y, 24.0f * 0.16666667f);
}

TEST(SurfaceBoundary, CurvePointsWithoutSubdivisionDropTheEnds) {
  const std::vector<Point3f> k{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  EXPECT_EQ(boundary_curve_points(k, 0, false), (std::vector<Point3f>{{1, 0, 0}, {2, 0, 0}}));
  EXPECT_EQ(boundary_curve_points(k, 0, true), (std::vector<Point3f>{{1, 0, 0}, {1, 0, 0}}));
  // s > 0: s (n - 3) + 1 points on the curve.
  EXPECT_EQ(boundary_curve_points(k, 4, false).size(), 5u);
}

TEST(SurfaceBoundary, ClosedDirectionsOnlyCopySeams) {
  std::vector<Point3f> control(16);
  for (std::size_t i = 0; i < 16; ++i) control[i] = {float(i), float(i * i), 1};
  std::vector<Point3f> samples(9);
  for (std::size_t i = 0; i < 9; ++i) samples[i] = {float(100 + i), 0, 0};
  auto closed = samples;
  stitch_grid_boundaries(closed, 3, 3, {control, 4, 4}, 1, 1, true, true);
  EXPECT_EQ(closed[6], closed[0]);   // last row = first row
  EXPECT_EQ(closed[5], samples[3]);  // last column = first column
  EXPECT_EQ(closed[4], samples[4]);  // inner sample untouched
  EXPECT_EQ(closed[1], samples[1]);
}

TEST(SurfaceBoundary, OpenBoundariesComeFromTheControlGrid) {
  // A 4 x 4 flat grid with h = 0: open rows use raw control rows 1 and 2 without their ends.
  std::vector<Point3f> control;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) control.push_back({float(c), float(r), 0});
  std::vector<Point3f> samples(4, Point3f{-1, -1, -1});
  stitch_grid_boundaries(samples, 2, 2, {control, 4, 4}, 0, 0, false, true);
  EXPECT_EQ(samples[0], (Point3f{1, 1, 0}));
  EXPECT_EQ(samples[2], (Point3f{1, 2, 0}));
  // Both open with h = l = 0: the column boundaries run last and own the corners.
  std::vector<Point3f> both(4, Point3f{-1, -1, -1});
  stitch_grid_boundaries(both, 2, 2, {control, 4, 4}, 0, 0, false, false);
  EXPECT_EQ(both[0], (Point3f{1, 1, 0}));
  EXPECT_EQ(both[1], (Point3f{2, 1, 0}));
  EXPECT_EQ(both[3], (Point3f{2, 2, 0}));
}

}  // namespace
}  // namespace ov::raster
