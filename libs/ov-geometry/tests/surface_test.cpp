/*
 * Checks the padding of surface control grids and the control points built for primitive shapes.
 * Padding is tested first against hand-computed values, then against padding the rows and
 * afterwards the columns with the curve code. Primitive grids are compared by bit pattern, so a
 * change in rounding or in the sign of a zero fails. The last test closes the cylinder's ring with
 * the curve padding and samples it, tying the expected radius to the circle it should trace.
 */
#include "ov-geometry/surface.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ov-geometry/curve.hpp"

namespace ov::geometry {
namespace {

using Points = std::vector<Point3f>;

// Comparing words instead of floats tells -0.0 from 0.0, which == treats as equal; the sphere
// table depends on this.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }

void expect_same_bits(Point3f got, Point3f want, const char* what, int index) {
  EXPECT_EQ(bits(got.x), bits(want.x)) << what << " " << index << " x";
  EXPECT_EQ(bits(got.y), bits(want.y)) << what << " " << index << " y";
  EXPECT_EQ(bits(got.z), bits(want.z)) << what << " " << index << " z";
}

// Flags of one padding case: row start/end/closed, column start/end/closed.
struct Flags {
  std::uint32_t rs, re, rc, cs, ce, cc;
};

// Row-major: point (r, c) sits at r * columns + c. The r * r term spaces the rows unevenly, so a
// mix-up of rows shows in the values. For example, grid(3, 3)[4] has r = c = 1 and is about (1.75,
// 1.9, 2).
Points grid(std::uint32_t rows, std::uint32_t columns) {
  Points g;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < columns; ++c)
      g.push_back(
          {float(c) * 1.5f + 0.25f * float(r * r), float(r) * 2 - 0.1f * float(c), float(r + c)});
  }
  return g;
}

Points pad(const Points& g, std::uint32_t rows, std::uint32_t columns, Flags f) {
  return surface::padded_controls(g, rows, columns, f.rs, f.re, f.rc, f.cs, f.ce, f.cc);
}

TEST(Surface, PaddingReflectsAndWraps) {
  // d.z is 4 rather than 3, so the four points are not coplanar and the corner value depends on
  // all of them: z = 0 - 2 - 4 + 4 = -2.
  const Point3f a{0, 0, 0}, b{1, 0, 1}, c{0, 1, 2}, d{1, 1, 4};
  const Points two{a, b, c, d};
  const Points padded = pad(two, 2, 2, {0, 0, 0, 0, 0, 0});
  ASSERT_EQ(padded.size(), 16u);
  // Two open directions grow 2 x 2 to 4 x 4, so input point (r, c) moves to (r + 1) * 4 + c + 1; a
  // lands at 5 and d at 10.
  EXPECT_EQ(padded[5], a);
  EXPECT_EQ(padded[6], b);
  EXPECT_EQ(padded[9], c);
  EXPECT_EQ(padded[10], d);
  // Corner (0, 0) is the reflection of reflections: 4a - 2b - 2c + d.
  EXPECT_EQ(padded[0], (Point3f{-1, -1, -2}));

  const Points g = grid(3, 3);
  const Points closed = pad(g, 3, 3, {0, 0, 1, 0, 0, 1});
  ASSERT_EQ(closed.size(), 36u);
  // A closed direction puts the last point in front and the first two behind, so 3 becomes 6. Rows
  // wrap the same way, in the order 2, 0, 1, 2, 0, 1, which is why padded row 4 is input row 0.
  const auto padded_input_row = [&](int r) {
    const Point3f* row = g.data() + 3 * r;
    return Points{row[2], row[0], row[1], row[2], row[0], row[1]};
  };
  EXPECT_EQ(Points(closed.begin(), closed.begin() + 6), padded_input_row(2));
  EXPECT_EQ(Points(closed.begin() + 24, closed.begin() + 30), padded_input_row(0));
  EXPECT_EQ(Points(closed.begin() + 30, closed.end()), padded_input_row(1));

  // Nonzero start and end flags suppress the added points on an open direction; the 2 checks that
  // values other than 1 count as set.
  EXPECT_EQ(pad(g, 3, 3, {1, 1, 0, 1, 2, 0}), g);
}

TEST(Surface, PaddingEqualsRowsThenColumnsAsCurves) {
  const Flags cases[] = {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 0}, {0, 1, 0, 1, 1, 1},
                         {1, 1, 1, 0, 0, 0}, {0, 0, 1, 1, 0, 0}, {1, 1, 0, 1, 1, 0},
                         {0, 0, 1, 0, 0, 1}};
  const std::uint32_t rows = 4;
  const std::uint32_t columns = 3;
  const Points g = grid(rows, columns);
  for (const Flags& f : cases) {
    // Rows are padded first and the results are then padded as columns. The comparison is exact,
    // so the opposite order could round differently.
    std::vector<Points> padded_rows;
    for (std::uint32_t r = 0; r < rows; ++r) {
      padded_rows.push_back(
          curve::pad_controls(std::span(g).subspan(r * columns, columns), f.cs, f.ce, f.cc));
    }
    const std::size_t width = padded_rows[0].size();
    std::vector<Points> padded_columns;
    for (std::size_t c = 0; c < width; ++c) {
      Points column;
      for (const Points& row : padded_rows) column.push_back(row[c]);
      padded_columns.push_back(curve::pad_controls(column, f.rs, f.re, f.rc));
    }
    const Points got = pad(g, rows, columns, f);
    ASSERT_EQ(got.size(), width * padded_columns[0].size());
    for (std::size_t c = 0; c < width; ++c) {
      // padded_columns is indexed column first, the result row first, hence the swapped indices.
      for (std::size_t r = 0; r < padded_columns[c].size(); ++r)
        EXPECT_EQ(got[r * width + c], padded_columns[c][r]);
    }
  }
}

TEST(Surface, CylinderAndConeGrids) {
  const float six = from_bits(0x3F19999A);     // 0.6
  const float twelve = from_bits(0x3F99999A);  // 1.2
  const float root = from_bits(0x3F850581);    // 1.0392305
  // The radius 1.2 follows from the uniform cubic B-spline weights 1/6, 4/6, 1/6 at a knot. Both
  // neighbours on a hexagon project to half the radius, so (0.6 + 4 * 1.2 + 0.6) / 6 = 1. The
  // fourth point's y is a tiny nonzero value and must not be tidied to 0.
  const Point3f ring[6] = {{twelve, 0, 0},   {six, root, 0},
                           {-six, root, 0},  {-twelve, from_bits(0x25296CCD), 0},
                           {-six, -root, 0}, {six, -root, 0}};
  // Kind 1 draws the whole top ring together into the apex (0, 0, 1). Kind 7 is expected to give
  // the same controls as kind 0.
  for (std::uint8_t kind : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{7}}) {
    const auto primitive = surface::primitive_surface_controls(kind);
    ASSERT_EQ(primitive.controls.size(), 12u);
    for (int k = 0; k < 6; ++k) {
      // Each ring position holds a bottom and top pair, so even indices are at z = -1 and odd ones
      // at z = 1.
      expect_same_bits(primitive.controls[2 * k], {ring[k].x, ring[k].y, -1}, "bottom", k);
      const Point3f top = kind == 1 ? Point3f{0, 0, 1} : Point3f{ring[k].x, ring[k].y, 1};
      expect_same_bits(primitive.controls[2 * k + 1], top, "top", k);
    }
    const surface::SurfaceGridWords words{6, 2, 0, 0, 1, 8, 8, 0, 0, 0, 1, 8, 1};
    EXPECT_EQ(primitive.grid, words);
  }
}

TEST(Surface, SphereGridBitForBit) {
  const float W = from_bits(0x3F9FA035), H = from_bits(0x3F1FA035), Y = from_bits(0x3F8A3D71);
  const float T = from_bits(0x25301256), Q = from_bits(0x24CB4F5C), P = from_bits(0x254B4F5C),
              S = from_bits(0x0AE041A9);
  // Indexed [k][j], where k goes round the axis and j along the profile; z depends on j alone. The
  // signed zeros are part of the expected result.
  const float xy[6][6][2] = {
      {{-W, 0}, {0, 0}, {W, 0}, {W, 0}, {P, 0}, {-W, 0}},
      {{-H, -Y}, {0, 0}, {H, Y}, {H, Y}, {Q, T}, {-H, -Y}},
      {{H, -Y}, {-0.0f, 0}, {-H, Y}, {-H, Y}, {-Q, T}, {H, -Y}},
      {{W, -T}, {-0.0f, 0}, {-W, T}, {-W, T}, {-P, S}, {W, -T}},
      {{H, Y}, {-0.0f, -0.0f}, {-H, -Y}, {-H, -Y}, {-Q, -T}, {H, Y}},
      {{-H, Y}, {0, -0.0f}, {H, -Y}, {H, -Y}, {Q, -T}, {-H, Y}},
  };
  const float six = from_bits(0x3F19999A), twelve = from_bits(0x3F99999A);
  const float z[6] = {-six, -twelve, -six, six, twelve, six};
  const auto sphere = surface::primitive_surface_controls(2);
  ASSERT_EQ(sphere.controls.size(), 36u);
  for (int k = 0; k < 6; ++k) {
    for (int j = 0; j < 6; ++j)
      expect_same_bits(sphere.controls[6 * k + j], {xy[k][j][0], xy[k][j][1], z[j]}, "sphere",
                       6 * k + j);
  }
  const surface::SurfaceGridWords words{6, 6, 0, 0, 1, 8, 8, 1, 1, 0, 8, 8, 1};
  EXPECT_EQ(sphere.grid, words);
}

TEST(Surface, CylinderRingPassesThroughTheUnitCircleAtKnots) {
  const auto cylinder = surface::primitive_surface_controls(0);
  Points ring;
  for (int k = 0; k < 6; ++k) ring.push_back(cylinder.controls[2 * k]);
  // Closing the ring turns 6 controls into 9, which gives 6 cubic spans.
  const auto samples = curve::sample_curve(curve::pad_controls(ring, 0, 0, 1), 8);
  ASSERT_TRUE(samples.has_value());
  // With 8 steps per span, every eighth sample falls on a knot. Between knots the curve is not
  // checked against the circle.
  for (std::size_t i = 0; i < samples->size(); i += 8) {
    EXPECT_NEAR(std::hypot((*samples)[i].x, (*samples)[i].y), 1.0, 1e-6) << i;
  }
}

}  // namespace
}  // namespace ov::geometry
