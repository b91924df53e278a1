/*
 * Tests how a control grid turns into wire polylines and which detail level a projection picks.
 * The tests build flat grids, sample them either through the one-call functions or through the
 * prepare, project and sample steps, and compare point counts, coordinates or error text. The
 * expected counts come from the number of knots, the spans between them and the subdivision left
 * after the step is applied.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ov-api/picking/surface.hpp"

namespace ov::api {
namespace {

using ov::geometry::Mat4;
using ov::geometry::Point3f;

// A rows x cols grid spanning width x height in the xy plane, open with phantom ends.
ov::jcd::Surface grid(std::uint32_t rows, std::uint32_t cols, float width, float height,
                      std::int32_t row_subdivision, std::int32_t col_subdivision) {
  ov::jcd::Surface s;
  s.rows = rows;
  s.columns = cols;
  s.row_subdivision = row_subdivision;
  s.column_subdivision = col_subdivision;
  // Points go in row by row, so control (r, c) is at r * cols + c, with x growing by column and y
  // by row. A single row makes the y division 0 / 0, which gives NaN coordinates.
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      s.points.push_back({width * static_cast<float>(c) / static_cast<float>(cols - 1),
                          height * static_cast<float>(r) / static_cast<float>(rows - 1), 0, 0});
    }
  }
  return s;
}

// Success gives an empty string, so a refusal case that unexpectedly succeeds fails its comparison
// with the expected text.
std::string error_of(const ApiResult<WireList>& r) { return r ? "" : r.error().message; }

TEST(SurfaceWires, StepFollowsTheSmallerProjectedExtent) {
  // 100 x 20 on screen: size 20, step 3, subdivision 8 becomes (8 + 3) / 4 = 2.
  const ov::jcd::JcdObject surface = grid(4, 4, 100, 20, 8, 8);
  const WireList wires = sample_surface_wires(surface, Mat4::identity()).value();
  const SurfaceWireLevels levels = sample_surface_wire_levels(surface).value();
  // Level i holds the wires of step i + 1, so step 3 is found at index 2.
  EXPECT_EQ(wires, levels.levels[2]);
  ASSERT_EQ(wires.size(), 8u);  // four knots of the row curves, four of the column curves
  for (const Polyline& wire : wires) EXPECT_EQ(wire.size(), 7u);  // 2 x (6 - 3) + 1

  // Scaled up 4 times on screen the surface is 80 units: step 1, (8 + 1) / 2 = 4.
  Mat4 zoom = Mat4::identity();
  // Scaling the diagonal turns 100 x 20 into 400 x 80, so the smaller extent is 80.
  zoom[0] = zoom[5] = zoom[10] = 4;
  const WireList near = sample_surface_wires(surface, zoom).value();
  ASSERT_EQ(near.size(), 8u);
  EXPECT_EQ(near[0].size(), 13u);  // 4 x 3 + 1
  EXPECT_EQ(levels.levels[0][0].size(), 13u);
}

TEST(SurfaceWires, LevelsDivideTheSubdivisions) {
  // Direction 0 wires cross the two control rows with the row subdivision: d + 1 points.
  const SurfaceWireLevels levels = sample_surface_wire_levels(grid(2, 2, 1, 1, 4096, 0)).value();
  // Subdivisions 4097 / 2, 4098 / 3, 4099 / 4 and 4100 / 5 = 820, plus one point.
  const std::size_t expected[] = {2049, 1367, 1025, 821};
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(levels.levels[i].size(), 4u) << i;
    EXPECT_EQ(levels.levels[i][0].size(), expected[i]) << i;
    // Wires 0 and 1 belong to direction 0, wires 2 and 3 to direction 1. Index 3 therefore shows
    // the column subdivision, and with 0 it has just its two controls.
    EXPECT_EQ(levels.levels[i][3].size(), 2u) << i;  // subdivision 0 stays 0
  }
}

TEST(SurfaceWires, SubdivisionZeroPassesThroughTheControls) {
  const ov::jcd::JcdObject surface = grid(2, 2, 10, 10, 0, 0);
  const WireList wires = sample_surface_wires(surface, Mat4::identity()).value();
  // Direction 0 comes first, one wire per column with y running, then direction 1, one wire per
  // row with x running. The phantom ends shape the curve but are not output.
  const WireList expected{{{0, 0, 0}, {0, 10, 0}},
                          {{10, 0, 0}, {10, 10, 0}},
                          {{0, 0, 0}, {10, 0, 0}},
                          {{0, 10, 0}, {10, 10, 0}}};
  EXPECT_EQ(wires, expected);
}

TEST(SurfaceWires, ClosedAndOpenDirectionsGiveOneWirePerKnot) {
  struct Case {
    std::uint32_t start, end, closed;
    std::size_t wires;
  };
  // Five rows give five knots when closed, or when open with both flags 0. In an open direction a
  // flag of 1 drops the knot at its end: both flags leave 3, the start flag alone leaves 4.
  const Case cases[] = {{0, 0, 1, 5}, {0, 0, 0, 5}, {1, 1, 0, 3}, {1, 0, 0, 4}};
  for (const Case& c : cases) {
    ov::jcd::Surface s = grid(5, 3, 10, 10, 2, 2);
    s.row_start_flag = c.start;
    s.row_end_flag = c.end;
    s.row_closed = c.closed;
    const WireSurface prepared = prepare_wire_surface(s).value();
    const auto controls = wire_controls(s.points, Mat4::identity()).value();
    // A fresh list per case keeps the count free of wires from the case before.
    WireList wires;
    ASSERT_TRUE(sample_iso_wires(prepared, controls, 1, 2, 2, wires).has_value());
    EXPECT_EQ(wires.size(), c.wires) << c.start << c.end << c.closed;
  }
}

TEST(SurfaceWires, Refusals) {
  const float inf = INFINITY;
  ov::jcd::Surface infinite = grid(2, 2, 1, 1, 1, 1);
  infinite.points[3].x = inf;
  // Six points are stored but 2 x 2 are declared, so the point count disagrees with the
  // dimensions.
  ov::jcd::Surface mismatch = grid(2, 3, 1, 1, 1, 1);
  mismatch.columns = 2;
  ov::jcd::Surface huge = grid(2, 2, 3e38f, 3e38f, 1, 1);
  for (ov::jcd::JcdPoint& p : huge.points) {
    p.x -= 1.5e38f;
    p.y -= 1.5e38f;
  }
  // Both corners are finite f32 values, but the extent between them is 6e38, beyond the f32
  // maximum of about 3.4e38. The refusal must come from the bounds, not from a control point.
  huge.points[0].x = huge.points[0].y = -3e38f;
  huge.points[3].x = huge.points[3].y = 3e38f;
  ov::jcd::Surface far = grid(2, 2, 1, 1, 1, 1);
  far.points[2].z = 2;  // with element 11 set to 1, z = 2 projects to infinity
  Mat4 perspective = Mat4::identity();
  perspective[11] = 1;
  Mat4 nan_projection = Mat4::identity();
  nan_projection[6] = NAN;

  struct Case {
    ov::jcd::JcdObject object;
    Mat4 projection;
    const char* error;
  };
  // The order of checks shows here: the one-row grid has NaN coordinates yet is refused for its
  // dimensions. Subdivision 4097 is one above the limit. The last grid has exactly 1,000,000
  // controls, but its wires would hold 500,000 x 2 points one way and 2 x 500,000 the other,
  // 2,000,000 in total.
  const Case cases[] = {
      {ov::jcd::Curve{}, Mat4::identity(), "CPU surface renderer requires Type3"},
      {grid(1, 3, 1, 1, 1, 1), Mat4::identity(), "invalid CPU surface dimensions or subdivision"},
      {grid(2, 2, 1, 1, 4097, 1), Mat4::identity(),
       "invalid CPU surface dimensions or subdivision"},
      {grid(2, 2, 1, 1, 1, 4097), Mat4::identity(),
       "invalid CPU surface dimensions or subdivision"},
      {mismatch, Mat4::identity(), "invalid CPU surface dimensions or subdivision"},
      {grid(2, 2, 1, 1, 1, 1), nan_projection,
       "CPU wire controls or projection exceed the input limits"},
      {infinite, perspective, "non-finite CPU wire control point"},
      {far, perspective, "CPU wire projection overflow"},
      {huge, Mat4::identity(), "CPU surface projected bounds overflow"},
      {grid(2, 500'000, 1, 1, 0, 0), Mat4::identity(),
       "CPU adaptive wire grid exceeds 1,000,000 points"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(sample_surface_wires(c.object, c.projection)), c.error);
  EXPECT_EQ(sample_surface_wire_levels(infinite).error().message,
            "non-finite CPU wire control point");
  ov::jcd::Surface too_many = grid(2, 2, 1, 1, 0, 0);
  too_many.rows = 1'000'001;
  too_many.columns = 1;
  EXPECT_EQ(error_of(sample_surface_wires(too_many, Mat4::identity())),
            "invalid CPU surface dimensions or subdivision");
}

TEST(SurfaceWires, CurveLevelLimits) {
  // A negative subdivision is no error but yields no table, zero yields a table without matrices,
  // and only a value above 4096 is refused.
  EXPECT_FALSE(wire_basis_table(-1).value().has_value());
  EXPECT_FALSE(wire_basis_table(0).value()->matrices.has_value());
  EXPECT_EQ(wire_basis_table(4097).error().message, "CPU wire subdivision exceeds 4096");

  // Even counting only the 297 spans with four stored controls, 297 x 4096 = 1,216,512 samples
  // exceed the budget.
  const std::vector<Point3f> points(300, Point3f{1, 2, 3});
  const auto table = wire_basis_table(4096).value();
  EXPECT_EQ(sample_wire_curve(table, points, {0, 0, 0}).error().message,
            "CPU wire curve exceeds 1,000,000 sampled points");
  // Without a table the curve comes back empty rather than as an error.
  EXPECT_TRUE(sample_wire_curve(std::nullopt, points, {0, 0, 0}).value().empty());

  // Both points are finite, but the step between them is 6e38, so extending the curve past its end
  // leaves the f32 range.
  const std::vector<Point3f> overflowing{{3e38f, 0, 0}, {-3e38f, 0, 0}};
  EXPECT_EQ(pad_wire_curve(overflowing, {0, 0, 0}).error().message,
            "CPU wire curve extension overflow");
  const std::vector<Point3f> too_long(1'000'001);
  EXPECT_EQ(pad_wire_curve(too_long, {0, 0, 0}).error().message,
            "CPU wire curve exceeds control budget");
}

}  // namespace
}  // namespace ov::api
