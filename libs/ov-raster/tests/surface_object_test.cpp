/*
 * Builds snapshots that hold one surface, prepares its record for a band of image rows, and checks
 * the meshes that come out: first the surface, then the caps that close its open ends. A surface
 * that cannot or need not be drawn gives an empty list, which the tests keep apart from an error.
 * Later tests cover the optional grid dump on standard error, its number format, and the cap
 * functions on their own.
 */
#include "ov-raster/prepare/surface_object.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "ov-raster/prepare/surface_cap.hpp"
#include "scene_fixture.hpp"

namespace ov::raster {
namespace {

using fixture::flat_grid;
using fixture::SceneBuilder;

SurfaceDescription described(const std::vector<Point3f>& points, int rows, int columns, int steps) {
  SurfaceDescription s;
  s.points = points;
  // Rows go to the u direction and columns to v, and both get the same number of subdivisions.
  s.u_count = rows;
  s.v_count = columns;
  s.u_subdivisions = steps;
  s.v_subdivisions = steps;
  return s;
}

// Prepares the first record only. The default band covers rows 0 to 63, so points meant to be
// visible need a y in that range.
std::expected<std::vector<PreparedObject>, std::string> prepare(const fixture::Built& b,
                                                                std::int32_t first = 0,
                                                                std::int32_t last = 63) {
  const ObjectRecord record = read_object_record(b.view.object_record(0));
  return prepare_surface_object(b.view, record, Colour{1, 1, 1}, first, last);
}

// A tube along y: rows open (ends at y = 10 and 40), columns closed around x = 30.
std::vector<Point3f> tube_points(int rows, int columns) {
  std::vector<Point3f> p;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      // The angle stops one step short of a full turn, so no column is repeated; closing the tube
      // is left to the v_closed flag.
      const double a = 2 * M_PI * j / columns;
      p.push_back({30 + 8 * float(std::cos(a)), 10 + 10 * float(i), 8 * float(std::sin(a))});
    }
  }
  return p;
}

TEST(SurfaceObject, HeadChecksMakeTheSurfaceInvisible) {
  struct Case {
    int rows, columns, steps;
    std::size_t points;
  };
  // Too few rows, too many rows and zero subdivisions. Each must give success with an empty list.
  for (const Case c : {Case{1, 4, 2, 4}, Case{1025, 4, 2, 4}, Case{4, 4, 0, 16}}) {
    SceneBuilder sb;
    std::vector<Point3f> pts(c.points, Point3f{10, 10, 0});
    sb.surface(described(pts, c.rows, c.columns, c.steps));
    const auto r = prepare(sb.build());
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty()) << c.rows << "x" << c.columns;
  }
  // The head takes 48 bytes, so 47 are one too few.
  EXPECT_FALSE(read_surface_head(std::vector<std::uint8_t>(47, 0)).has_value());
}

// Sampling is held to the budget of every other surface: subdivisions up to 4096 and at most
// 1,000,000 points counting two extra rows and columns. A 2 x 2 grid subdivided 6,291,457 times
// across its rows (3 million triangles and minutes of work before) is not drawn.
TEST(SurfaceObject, SamplingBeyondTheBudgetIsNotDrawn) {
  SKIP_WITHOUT_SURFACE_MEMORY();
  struct Case {
    std::int32_t row_steps, column_steps;
    bool drawn;
  };
  const std::vector<Point3f> points = flat_grid(2, 2, 10, 10, 20, 20);
  // 4096 is the last value allowed in one direction. With 4096 both ways each direction is
  // allowed, but the grid would exceed 16 million points and fails on the total.
  for (const Case c : {Case{4096, 1, true}, Case{4097, 1, false}, Case{6291457, 1, false},
                       Case{1, 4097, false}, Case{4096, 4096, false}}) {
    SceneBuilder sb;
    SurfaceDescription s = described(points, 2, 2, 1);
    s.u_subdivisions = c.row_steps;
    s.v_subdivisions = c.column_steps;
    sb.surface(s);
    const auto r = prepare(sb.build());
    ASSERT_TRUE(r.has_value()) << c.row_steps << "x" << c.column_steps;
    EXPECT_EQ(!r->empty(), c.drawn) << c.row_steps << "x" << c.column_steps;
  }
  EXPECT_TRUE(surface_sampling_budget_ok(4, 4, 997, 997));  // (997 + 3)^2 = 1,000,000
  // One patch of 997 steps has 998 points, or 1,000 with the two extra; 998 steps make it 1,000 x
  // 1,001, over the million.
  EXPECT_FALSE(surface_sampling_budget_ok(4, 4, 997, 998));
  // The total here would be only 3 x 4,100 = 12,300 points, so the total is not the reason for the
  // refusal.
  EXPECT_FALSE(surface_sampling_budget_ok(4, 4, 0, 4097));
}

TEST(SurfaceObject, RowRangeHalvesSubdivisionsUpTo127Rows) {
  // Halving rounds up: 5 steps become 3 at a span of 127 rows and stay 5 at 128. The single column
  // step stays 1 in both cases, so it never drops to zero.
  for (const auto& [span, steps] : {std::pair{127.0f, 3ull}, std::pair{128.0f, 5ull}}) {
    const std::vector<Point3f> points{{0, 0, 0}, {0, span, 0}};
    const auto r = surface_row_range(5, 1, points, Mat4::identity());
    EXPECT_EQ(r.row_steps, steps) << span;
    EXPECT_EQ(r.column_steps, 1u);
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.last, static_cast<std::int32_t>(span));
  }
  const auto none = surface_row_range(4, 4, {}, Mat4::identity());
  // Without points the range stays inverted, first above last, so it contains no row, and the
  // subdivisions are not halved.
  EXPECT_EQ(none.first, INT32_MAX);
  EXPECT_EQ(none.last, INT32_MIN);
  EXPECT_EQ(none.row_steps, 4u);
}

TEST(SurfaceObject, TubeGetsTwoCapsTheSecondReversed) {
  SKIP_WITHOUT_SURFACE_MEMORY();
  SceneBuilder sb;
  const auto pts = tube_points(4, 8);
  auto s = described(pts, 4, 8, 2);
  // Only the columns close, so the first and last row remain open rings, and each gets a cap.
  s.v_closed = 1;
  sb.surface(s);
  const auto b = sb.build();
  const auto r = prepare(b);
  ASSERT_TRUE(r.has_value());
  // The caps follow the surface's own 2 subdivisions, while the surface record has them halved, as
  // the tube spans just 30 rows.
  ASSERT_EQ(r->size(), 3u);  // surface record, then the two caps
  const auto& top = (*r)[1];
  const auto& bottom = (*r)[2];
  ASSERT_FALSE(top.attributes.empty());
  // The caps face opposite ways: the second curve runs the other way round.
  EXPECT_LT(top.attributes[0].normal.y * bottom.attributes[0].normal.y, 0.0f);
  // Closed curve without its repeated closing point: 8 columns x 2 steps.
  EXPECT_EQ(top.attributes.size(), 16u);
  // The first cap closes the end at y = 10 and the second the end at y = 40.
  EXPECT_LT(top.first_row, bottom.first_row);
}

TEST(SurfaceObject, OpenGridGetsCapsAfterTheSurfaceRecord) {
  SKIP_WITHOUT_SURFACE_MEMORY();
  SceneBuilder sb;
  const auto pts = flat_grid(4, 4, 10, 10, 6, 6);
  auto s = described(pts, 4, 4, 2);
  s.u_start = s.u_end = s.v_start = s.v_end = 1;
  sb.surface(s);
  const auto b = sb.build();
  const auto r = prepare(b);
  ASSERT_TRUE(r.has_value());
  ASSERT_GE(r->size(), 1u);
  // Four open sides allow at most four caps after the surface record; how many appear is left
  // open.
  EXPECT_LE(r->size(), 5u);
  // Padded 4 x 4: one patch; the points span 18 rows, so the subdivisions 2 are halved to 1.
  EXPECT_EQ((*r)[0].attributes.size(), 4u);
  EXPECT_EQ((*r)[0].triangles.size(), 2u);
}

TEST(SurfaceObject, ClosedSurfaceGetsNoCapsAndMatchingSeams) {
  SKIP_WITHOUT_SURFACE_MEMORY();
  SceneBuilder sb;
  const auto pts = tube_points(4, 8);
  auto s = described(pts, 4, 8, 2);
  s.u_closed = s.v_closed = 1;
  sb.surface(s);
  const auto r = prepare(sb.build());
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  const auto& a = (*r)[0].attributes;
  // Closing pads 8 columns to 11, which gives 11 - 3 = 8 patches of one step each, and so 9 points
  // across. The last one repeats the first.
  const std::size_t columns = (8 + 3 - 3) * 1 + 1;  // steps halved to 1
  const std::size_t rows = a.size() / columns;
  // The seams are compared for exact equality, because the smallest difference would leave a crack
  // between the edges.
  EXPECT_EQ(a.front(), a[(rows - 1) * columns]);
  EXPECT_EQ(a.front(), a[columns - 1]);
}

TEST(SurfaceObject, TwoRowsWithBothFlagsAreNotVisibleRatherThanFailing) {
  SceneBuilder sb;
  const auto pts = flat_grid(2, 4, 10, 10, 6, 6);
  auto s = described(pts, 2, 4, 2);
  // Using both end flags on a grid of just two rows leaves nothing to draw. That must end as an
  // empty list, not as an error.
  s.u_start = s.u_end = 1;
  sb.surface(s);
  const auto r = prepare(sb.build());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
}

TEST(SurfaceObject, OutsideTheBandWithTwoRowMargin) {
  SKIP_WITHOUT_SURFACE_MEMORY();
  SceneBuilder sb;
  const auto pts = flat_grid(4, 4, 10, 10, 4, 4);
  auto s = described(pts, 4, 4, 2);
  s.u_closed = s.v_closed = 1;  // padded rows lie at y 10..30
  sb.surface(s);
  const auto b = sb.build();
  // Both bands stay clear of the surface even with the margin: its first row, 10, less two is 8,
  // still past the band that ends at 5. Closing both directions keeps caps out of the result.
  EXPECT_TRUE(prepare(b, 40, 63)->empty());
  EXPECT_TRUE(prepare(b, 0, 5)->empty());
}

TEST(SurfaceObject, GridDumpOnlyWhenAsked) {
  SKIP_WITHOUT_SURFACE_MEMORY();
  SceneBuilder sb;
  const auto pts = tube_points(4, 8);
  auto s = described(pts, 4, 8, 2);
  s.u_closed = s.v_closed = 1;
  sb.surface(s);
  const auto b = sb.build();
  // Clears a value inherited from the environment, which would otherwise make the quiet run print.
  unsetenv("OV_KELVO_GRID_DUMP");
  testing::internal::CaptureStderr();
  const auto quiet = prepare(b);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  setenv("OV_KELVO_GRID_DUMP", "", 1);
  testing::internal::CaptureStderr();
  const auto loud = prepare(b);
  const std::string line = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(line.rfind("GRIDDUMP mat=0 rows=4 cols=8 grid=", 0), 0u) << line;
  EXPECT_NE(line.find(" zero_normals=0 first_norms=[["), std::string::npos) << line;
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  ASSERT_TRUE(quiet && loud);
  EXPECT_TRUE(fixture::same_objects(*quiet, *loud));
  // A closed standard error changes nothing either.
  const int saved = dup(2);
  close(2);
  const auto blind = prepare(b);
  // Standard error is restored before the assertions, so that their messages can be seen.
  dup2(saved, 2);
  close(saved);
  unsetenv("OV_KELVO_GRID_DUMP");
  ASSERT_TRUE(blind);
  EXPECT_TRUE(fixture::same_objects(*quiet, *blind));
}

TEST(SurfaceObject, DebugFloats) {
  const std::pair<float, const char*> cases[] = {
      {0.0f, "0.0"},       {-0.0f, "-0.0"},        {1.0f, "1.0"},       {0.5f, "0.5"},
      {-0.25f, "-0.25"},   {1e-5f, "1e-5"},        {1.5e-7f, "1.5e-7"}, {1e16f, "1e16"},
      {0.0001f, "0.0001"}, {123456.0f, "123456.0"}};
  // Whole numbers keep a ".0", negative zero keeps its sign, and very small or large values switch
  // to an exponent: 0.0001 is still written out, 1e-5 is not.
  for (const auto& [v, text] : cases) EXPECT_EQ(debug_float(v), text) << text;
  std::vector<VertexAttributes> a(4);
  a[0].normal = {0, 0, 1};
  a[1].normal = {0, -0.0f, 0};
  // Only the first three of the four normals are printed, but the count below covers all four and
  // takes -0.0 as zero, which makes three.
  EXPECT_EQ(first_normals(a), "[[0.0, 0.0, 1.0], [0.0, -0.0, 0.0], [0.0, 0.0, 0.0]]");
  EXPECT_EQ(count_zero_normals(a), 3u);
}

TEST(SurfaceCap, CurveMaxRowAndCapFrame) {
  const std::vector<Point3f> tri{{0, 0, 0}, {4, 0, 0}, {0, 3.5f, 0}};
  // The largest y is 3.5, which gives row 4. Two points enclose no area and an infinite coordinate
  // has no row, so both cases below give no value.
  EXPECT_EQ(curve_max_row(Mat4::identity(), tri), 4);
  EXPECT_FALSE(curve_max_row(Mat4::identity(), std::vector<Point3f>(tri.begin(), tri.begin() + 2)));
  EXPECT_FALSE(curve_max_row(Mat4::identity(),
                             std::vector<Point3f>{{0, 0, 0}, {1, INFINITY, 0}, {0, 1, 0}}));
  CapContext cap{Mat4::identity(), Mat4::identity(), Mat4{}, 0, {1, 1, 1}, 0, 63};  // singular
  const auto made = prepare_surface_cap(cap, tri);
  // There are two layers to check: that the call succeeded, and that it produced a cap.
  ASSERT_TRUE(made && *made);
  const auto& a = (*made)->attributes;
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].normal, (Point3f{0, 0, 1}));
  EXPECT_EQ(a[1].u, 1.0f);  // x over the largest extent 4
  // Both axes are divided by the same largest extent, 4, so the shape keeps its proportions: 3.5 /
  // 4 = 0.875.
  EXPECT_EQ(a[2].v, 3.5f / 4.0f);
  // A cap within 1e-5 of one point is not scaled.
  const std::vector<Point3f> tiny{{1, 1, 0}, {1 + 4e-6f, 1, 0}, {1, 1 + 4e-6f, 0}};
  const auto small = prepare_surface_cap(cap, tiny);
  ASSERT_TRUE(small && *small);
  // The extent of 4e-6 is below the limit, so u is the plain distance from the corner; dividing by
  // it would have given 1.
  EXPECT_EQ((*small)->attributes[1].u, (1 + 4e-6f) - 1.0f);
}

}  // namespace
}  // namespace ov::raster
