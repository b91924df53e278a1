/*
 * Checks the meshes prepared from surface control grids: sample layout, triangle order, caps,
 * seams and refusals. Control grids are built row by row, and samples are indexed the same way, as
 * row * columns + column. The tests follow the path from planning through padding and sampling to
 * triangles and caps, and the refusal cases give each stage input that only it should reject.
 * Winding is checked by the sign of projected areas, so the tests do not depend on how a cap is
 * cut into triangles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ov-core/cancel.hpp"
#include "ov-geometry/surface_export.hpp"
#include "surface_fixtures.hpp"

namespace ov::geometry {
namespace {

using fixtures::open_grid;
using surface_export::Caps;
using surface_export::prepare_surface_mesh;
using surface_export::RingOrder;

std::vector<Point3f> bowl(std::uint64_t rows, std::uint64_t columns) {
  std::vector<Point3f> points;
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t c = 0; c < columns; ++c) {
      const auto x = static_cast<float>(c);
      const auto y = static_cast<float>(r);
      // The height curves along both x and y, so no border ring is a straight line and each cap
      // has a real area with a definite winding.
      points.push_back({x, y, 0.2f * (x - 1.5f) * (x - 1.5f) + 0.1f * y * y});
    }
  }
  return points;
}

// Twice the signed area of a cap triangle seen along z.
double area_z(const Triangle3f& t) {
  // Widens to double before subtracting, so float rounding cannot disturb the sign. It is positive
  // for a counterclockwise triangle: (0,0), (1,0), (1,1) gives 1 * 1 - 0 * 0 = 1.
  return (static_cast<double>(t.b.x) - t.a.x) * (static_cast<double>(t.c.y) - t.a.y) -
         (static_cast<double>(t.b.y) - t.a.y) * (static_cast<double>(t.c.x) - t.a.x);
}

TEST(SurfaceMeshPreparation, OpenGridGivesTwoTrianglesPerQuadAndFourCaps) {
  const auto controls = bowl(4, 4);
  // Keeps the last column's winding from both passes, index 0 for positive and 1 for negative
  // orientation, to compare after the loop.
  double last_column_winding[2] = {0, 0};
  for (std::int32_t orientation : {1, -1}) {
    SurfaceGrid grid = open_grid(4, 4);
    grid.orientation = orientation;
    const auto mesh = prepare_surface_mesh(grid, controls, Caps::With);
    ASSERT_TRUE(mesh.has_value()) << mesh.error().message;
    EXPECT_EQ(mesh->rows, 4u);
    EXPECT_EQ(mesh->columns, 4u);
    EXPECT_EQ(mesh->points.size(), 16u);
    // A grid of 4 x 4 samples has 3 x 3 quads of two triangles. The first quad has corners 0, 4,
    // 5, 1 and is split along 0-5; the last starts at 10 and ends with 10, 15, 11. Negative
    // orientation swaps the last two indices of each triangle.
    ASSERT_EQ(mesh->triangles.size(), 18u);
    if (orientation > 0) {
      EXPECT_EQ(mesh->triangles[0], (IndexTriple{0, 4, 5}));
      EXPECT_EQ(mesh->triangles[1], (IndexTriple{0, 5, 1}));
      EXPECT_EQ(mesh->triangles[17], (IndexTriple{10, 15, 11}));
    } else {
      EXPECT_EQ(mesh->triangles[0], (IndexTriple{0, 5, 4}));
      EXPECT_EQ(mesh->triangles[1], (IndexTriple{0, 1, 5}));
    }
    // Four caps of four points, two triangles each: last column, first column, first row,
    // last row; of each pair the first keeps its order for positive orientation.
    ASSERT_EQ(mesh->cap_triangles.size(), 8u);
    auto on_border = [&](const Triangle3f& t, auto&& pick) {
      return pick(t.a) && pick(t.b) && pick(t.c);
    };
    // The first and last samples are opposite corners of the grid, so their x and y identify all
    // four borders.
    const Point3f corner = mesh->points[0];
    const Point3f far = mesh->points[15];
    for (int k = 0; k < 2; ++k) {
      EXPECT_TRUE(on_border(mesh->cap_triangles[k], [&](Point3f p) { return p.x == far.x; }));
      EXPECT_TRUE(
          on_border(mesh->cap_triangles[2 + k], [&](Point3f p) { return p.x == corner.x; }));
      EXPECT_TRUE(
          on_border(mesh->cap_triangles[4 + k], [&](Point3f p) { return p.y == corner.y; }));
      EXPECT_TRUE(on_border(mesh->cap_triangles[6 + k], [&](Point3f p) { return p.y == far.y; }));
    }
    // Winding of the column caps seen along x.
    auto winding_yz = [](const Triangle3f& t) {
      return (static_cast<double>(t.b.y) - t.a.y) * (static_cast<double>(t.c.z) - t.a.z) -
             (static_cast<double>(t.b.z) - t.a.z) * (static_cast<double>(t.c.y) - t.a.y);
    };
    const double last_column = winding_yz(mesh->cap_triangles[0]);
    const double first_column = winding_yz(mesh->cap_triangles[2]);
    EXPECT_NE(last_column, 0);
    // A negative product means opposite signs. The ends of the surface must face away from each
    // other, so one of the two rings has to be reversed.
    EXPECT_LT(last_column * first_column, 0) << "the two column caps face opposite ways";
    last_column_winding[orientation > 0 ? 0 : 1] = last_column;
  }
  EXPECT_LT(last_column_winding[0] * last_column_winding[1], 0)
      << "negative orientation reverses the cap";
}

TEST(SurfaceMeshPreparation, ClosedRowsRepeatTheFirstRowBitForBit) {
  SurfaceGrid grid = open_grid(5, 3, 3, 2);
  grid.row_closed = 1;
  std::vector<Point3f> controls;
  for (int r = 0; r < 5; ++r) {
    // Five controls spaced 72 degrees apart, with the first not repeated at the end; closing the
    // rows has to supply the missing span back to the start.
    const double angle = 2 * M_PI * r / 5;
    for (int c = 0; c < 3; ++c) {
      controls.push_back({static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)),
                          static_cast<float>(c) * 0.7f});
    }
  }
  const auto mesh = prepare_surface_mesh(grid, controls, Caps::With);
  ASSERT_TRUE(mesh.has_value()) << mesh.error().message;
  EXPECT_EQ(mesh->rows, 16u);  // 5 spans of 3 steps
  const std::uint64_t C = mesh->columns;
  // Compares bytes because the seam must match exactly: a difference in the last bit would leave a
  // crack between the first and last rows. The 16 rows are 15 steps plus this repeated one.
  EXPECT_EQ(std::memcmp(&mesh->points[0], &mesh->points[(mesh->rows - 1) * C], C * sizeof(Point3f)),
            0);
  // Only the two column rings get caps (16 points each: 14 triangles).
  EXPECT_EQ(mesh->cap_triangles.size(), 28u);

  // With both directions closed there is no border left to cap, and every row must also end on an
  // exact copy of its first sample.
  grid.column_closed = 1;
  const auto torus = prepare_surface_mesh(grid, controls, Caps::With);
  ASSERT_TRUE(torus.has_value());
  EXPECT_TRUE(torus->cap_triangles.empty());
  for (std::uint64_t r = 0; r < torus->rows; ++r) {
    EXPECT_EQ(std::memcmp(&torus->points[r * torus->columns],
                          &torus->points[r * torus->columns + torus->columns - 1], sizeof(Point3f)),
              0);
  }
}

TEST(SurfaceMeshPreparation, RefusesBadInputWithItsMessage) {
  const float inf = std::numeric_limits<float>::infinity();
  core::CancelFlag cancel;
  cancel.cancel();
  auto infinite = bowl(4, 4);
  infinite[5].y = inf;
  auto overflowing = bowl(4, 4);  // the phantom 2a - b of the first column overflows f32
  // The phantom would be 2 * 3e38 + 3e38 = 9e38, beyond the float maximum of about 3.4e38,
  // although both controls are finite and pass the input check.
  overflowing[0].x = 3e38f;
  overflowing[1].x = -3e38f;
  // All end flags set: no phantoms, but the alternating controls overflow the coefficients.
  SurfaceGrid no_phantoms = open_grid(4, 4);
  // Without this the padding check would refuse the checkerboard first, and the sampling check
  // would never be reached.
  no_phantoms.row_start_flag = no_phantoms.row_end_flag = no_phantoms.column_start_flag =
      no_phantoms.column_end_flag = 1;
  std::vector<Point3f> checkerboard(16);
  // Row plus column parity alternates the sign, so neighbours differ by 6.8e38, twice what a float
  // can hold, while each value alone is finite.
  for (std::size_t i = 0; i < 16; ++i)
    checkerboard[i].z = ((i / 4 + i % 4) % 2 == 0 ? 3.4e38f : -3.4e38f);

  struct Case {
    const char* name;
    SurfaceGrid grid;
    std::vector<Point3f> controls;
    const core::CancelFlag* cancel;
    const char* message;
  };
  // The first case is wrong in two ways, cancelled and only one row, and expects the cancel
  // message, which fixes the order of those checks. The plan case supplies 12 controls for a 4 x 4
  // grid.
  const Case cases[] = {
      {"cancel before an invalid grid", open_grid(1, 4), bowl(1, 4), &cancel,
       "surface preparation cancelled"},
      {"plan message", open_grid(4, 4), bowl(3, 4), nullptr,
       "surface control grid size or coordinates are invalid"},
      {"infinite control", open_grid(4, 4), infinite, nullptr,
       "surface control coordinates are invalid"},
      {"phantom overflow", open_grid(4, 4), overflowing, nullptr,
       "surface padding coordinate overflow"},
      {"sample overflow", no_phantoms, checkerboard, nullptr,
       "sampled surface coordinate overflow"},
  };
  for (const auto& c : cases) {
    const auto mesh = prepare_surface_mesh(c.grid, c.controls, Caps::With, c.cancel);
    ASSERT_FALSE(mesh.has_value()) << c.name;
    EXPECT_EQ(mesh.error().message, c.message) << c.name;
  }
}

TEST(SurfaceMeshPreparation, CoarsePlanSamplesTheControlNet) {
  const auto controls = bowl(4, 5);
  const auto mesh = prepare_surface_mesh(open_grid(4, 5, 0, 0), controls, Caps::Without);
  ASSERT_TRUE(mesh.has_value());
  // Exact equality is intended: with zero subdivision the controls must come through without any
  // change from rounding.
  EXPECT_EQ(mesh->points, controls);  // phantoms on all sides: the inner net is the controls
  EXPECT_EQ(mesh->triangles.size(), 2u * 3 * 4);
  EXPECT_TRUE(mesh->cap_triangles.empty());
}

TEST(SurfaceMeshPreparation, CapRingsOfFewerThanThreePointsAddNothing) {
  std::vector<Triangle3f> caps;
  EXPECT_TRUE(
      surface_export::append_cap(caps, {{0, 0, 0}, {1, 0, 0}}, RingOrder::Keep).has_value());
  EXPECT_TRUE(caps.empty());
  const std::vector<Point3f> square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  ASSERT_TRUE(surface_export::append_cap(caps, square, RingOrder::Keep).has_value());
  // Caps are appended to what the list already holds. Each square adds two triangles, so index 0
  // belongs to the kept ring and index 2 to the reversed one.
  ASSERT_TRUE(surface_export::append_cap(caps, square, RingOrder::Reverse).has_value());
  ASSERT_EQ(caps.size(), 4u);
  EXPECT_GT(area_z(caps[0]), 0);
  EXPECT_LT(area_z(caps[2]), 0);
  core::CancelFlag cancel;
  cancel.cancel();
  EXPECT_EQ(surface_export::append_cap(caps, square, RingOrder::Keep, &cancel).error().message,
            "contour triangulation cancelled");
  // A cancelled call must leave the earlier triangles as they were and add no partial cap.
  EXPECT_EQ(caps.size(), 4u);
}

}  // namespace
}  // namespace ov::geometry
