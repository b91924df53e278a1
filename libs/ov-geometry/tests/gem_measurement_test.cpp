/*
 * Checks how a round girdle is measured from a set of points and what size it has once a matrix
 * places it. measure_round_outline works in the xy plane as given, whereas measure_gem has to find
 * the girdle's plane from the stone's shape. Both yield a diameter and two axes, and placed_size
 * scales that diameter by what the matrix does to the axes. The helpers build rings, polygons and
 * stones of known diameter, and in the tables a size of 0 stands for a refused or absent result.
 */
#include "ov-geometry/gem_measurement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace ov::geometry {
namespace {

using gem_measurement::measure_gem;
using gem_measurement::measure_round_outline;
constexpr double kPi = std::numbers::pi;

// Points on a circle at the given angles (degrees), radius r, height z.
std::vector<Point3f> ring(const std::vector<double>& degrees, double r, float z = 0) {
  std::vector<Point3f> out;
  for (double d : degrees) {
    const double a = d * kPi / 180;
    out.push_back({float(r * std::cos(a)), float(r * std::sin(a)), z});
  }
  return out;
}

std::vector<double> steps(double first, double last, double step) {
  std::vector<double> out;
  // The slack keeps the last angle in the list when repeated addition ends slightly above it.
  for (double d = first; d <= last + 1e-9; d += step) out.push_back(d);
  return out;
}

// A regular k-gon of radius r, each edge sampled at `per_edge` points.
std::vector<Point3f> polygon(int k, double r, int per_edge) {
  std::vector<Point3f> out;
  for (int i = 0; i < k; ++i) {
    const double a0 = 2 * kPi * i / k, a1 = 2 * kPi * (i + 1) / k;
    // s stops short of per_edge, so each vertex appears once, as the start of its own edge.
    for (int s = 0; s < per_edge; ++s) {
      const double t = double(s) / per_edge;
      // Points lie on the straight edge and not on the circle. Halfway along a heptagon's edge the
      // distance from the centre falls to cos(180 / 7 degrees) = 0.90 of r.
      out.push_back({float(r * ((1 - t) * std::cos(a0) + t * std::cos(a1))),
                     float(r * ((1 - t) * std::sin(a0) + t * std::sin(a1))), 0});
    }
  }
  return out;
}

std::vector<Point3f> alternating_16_gon(double outer) {
  std::vector<Point3f> out;
  for (int i = 0; i < 16; ++i) {
    // Even points stay at radius 1 and odd ones take the outer radius. The constant height of 7
    // must not affect the diameter.
    const double r = i % 2 ? outer : 1.0, a = 2 * kPi * i / 16;
    out.push_back({float(r * std::cos(a)), float(r * std::sin(a)), 7.0f});
  }
  return out;
}

TEST(MeasureRoundOutline, AcceptsRoundOutlinesAndRefusesTheOthers) {
  std::vector<Point3f> square;
  for (int i = 0; i < 10; ++i) {
    const float t = float(i);
    // Each side omits its end corner, which the next side supplies, so the 40 points are distinct.
    // Their distances from the centre run from 5 to 7.07.
    square.insert(square.end(), {{t, 0, 0}, {10, t, 0}, {10 - t, 10, 0}, {0, 10 - t, 0}});
  }
  struct Case {
    const char* name;
    std::vector<Point3f> points;
    double diameter;  // 0: refused
  };
  // Several rows sit on either side of a limit. Eight points pass and seven do not; a gap of 45
  // degrees passes and one of 60 does not. Radii 1 and 1.02 pass with twice their mean, 2 * 1.01 =
  // 2.02, while 1 and 1.04 are refused.
  const Case cases[] = {
      {"regular octagon", polygon(8, 1, 1), 2},
      {"heptagon sampled densely", polygon(7, 1, 40), 0},
      {"40-point square ring", square, 0},
      {"16-gon radii 1 and 1.02", alternating_16_gon(1.02), 2.02},
      {"16-gon radii 1 and 1.04", alternating_16_gon(1.04), 0},
      {"circle with a 45 degree gap", ring(steps(0, 315, 15), 3), 6},
      {"circle with a 60 degree gap", ring(steps(0, 300, 15), 3), 0},
      {"seven points", ring(steps(0, 300, 50), 1), 0},
      {"eight copies of one point", std::vector<Point3f>(8, Point3f{1, 2, 3}), 0},
      {"tiny circle", ring(steps(0, 345, 15), 1e-9), 0},
      {"NaN",
       [] {
         auto p = polygon(8, 1, 2);
         p[3].y = NAN;
         return p;
       }(),
       0},
  };
  for (const Case& c : cases) {
    const auto girdle = measure_round_outline(c.points);
    if (c.diameter == 0) {
      EXPECT_FALSE(girdle.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(girdle.has_value()) << c.name;
    EXPECT_NEAR(girdle->diameter, c.diameter, 1e-6) << c.name;
    // The axes are compared exactly: an outline is measured along x and y, not along directions
    // fitted to the points.
    EXPECT_EQ(girdle->axis_u, (std::array<double, 3>{1, 0, 0})) << c.name;
    EXPECT_EQ(girdle->axis_v, (std::array<double, 3>{0, 1, 0})) << c.name;
  }
}

// Given a girdle's two axes, this yields the normal of the plane in which it was measured.
std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A round stone of girdle radius 5 around `centre`, its axis along `axis` (0, 1 or 2), with
// rings of the given radii at the given heights along the axis.
std::vector<Point3f> stone(int axis, const std::vector<std::pair<double, double>>& rings,
                           Point3d centre = {}) {
  std::vector<Point3f> out;
  for (auto [radius, height] : rings) {
    for (int i = 0; i < 32; ++i) {
      // The phase of 0.1 keeps ring points off the coordinate axes.
      const double a = 2 * kPi * i / 32 + 0.1;
      double c[3];
      c[axis] = height;
      // The two remaining axes follow cyclically, so the same loop builds a stone along x, y or z.
      c[(axis + 1) % 3] = radius * std::cos(a);
      c[(axis + 2) % 3] = radius * std::sin(a);
      out.push_back({float(c[0] + centre.x), float(c[1] + centre.y), float(c[2] + centre.z)});
    }
  }
  return out;
}

TEST(MeasureGem, FlatStoneIsMeasuredInThePlaneNormalToItsAxis) {
  // The two rings of radius 5 set the diameter of 10; the smaller rings above and below must not
  // reduce it. The centre lies off the origin, so the position has to cancel out.
  const auto points = stone(2, {{3, 1.5}, {5, 0.2}, {5, -0.2}, {1, -2.5}}, {10, -4, 2});
  const auto girdle = measure_gem(points);
  ASSERT_TRUE(girdle.has_value());
  EXPECT_NEAR(girdle->diameter, 10, 1e-5);
  const auto n = cross(girdle->axis_u, girdle->axis_v);
  // Squared because the normal may point either way along the stone's axis.
  EXPECT_NEAR(n[2] * n[2], 1, 1e-12);
  EXPECT_NEAR(girdle->axis_u[2], 0, 1e-8);
  EXPECT_NEAR(girdle->axis_v[2], 0, 1e-8);
}

TEST(MeasureGem, RodIsMeasuredAcrossItsLength) {
  std::vector<std::pair<double, double>> rings;
  // The rod is 20 long and 2 across, so the girdle's normal is its longest direction. In the flat
  // stone above it is the shortest, so neither choice can be fixed in advance.
  for (int x = 0; x <= 20; ++x) rings.push_back({1, x});
  const auto girdle = measure_gem(stone(0, rings));
  ASSERT_TRUE(girdle.has_value());
  EXPECT_NEAR(girdle->diameter, 2, 1e-5);
  EXPECT_NEAR(std::fabs(cross(girdle->axis_u, girdle->axis_v)[0]), 1, 1e-9);
}

TEST(MeasureGem, RefusesBadCountsAndValues) {
  EXPECT_FALSE(measure_gem(ring(steps(0, 300, 50), 1)).has_value());  // 7 points
  auto points = stone(2, {{5, 0.2}, {5, -0.2}});
  // The stone must be accepted first, so that the refusal below can only come from the infinite
  // coordinate.
  ASSERT_TRUE(measure_gem(points).has_value());
  points[5].z = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(measure_gem(points).has_value());
  std::vector<Point3f> many;
  // 600,001 points are one too many, and dropping a single point makes the same thin disc
  // acceptable.
  for (int i = 0; i < 600'001; ++i) {
    const double a = 2 * kPi * i / 600'001;
    many.push_back({float(std::cos(a)), float(std::sin(a)), float(i % 2) * 0.01f});
  }
  EXPECT_FALSE(measure_gem(many).has_value());
  many.pop_back();
  EXPECT_TRUE(measure_gem(many).has_value());
}

TEST(GemGirdlePlacedSize, ScalesOnlyUnderUniformPlacements) {
  const GemGirdle girdle{{1, 0, 0}, {0, 1, 0}, 6.5};
  // Once rounded to float, c and s need not give a squared length of exactly 1, so the test for a
  // uniform placement has to tolerate small errors.
  const float c = float(std::cos(0.7)), s = float(std::sin(0.7));
  struct Case {
    const char* name;
    Mat4 m;
    double size;  // 0: absent
  };
  // Matrices are stored by column, with the translation in elements 12 to 14. Only scaling within
  // the girdle's plane matters: a factor of 3 along the normal keeps 6.5, and a uniform 2 gives
  // 13. Stretching axis_u alone, or leaning axis_v by 0.1, leaves no single diameter to report.
  const Case cases[] = {
      {"identity", Mat4::identity(), 6.5},
      {"uniform scale 2 with translation", Mat4{{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1}},
       13},
      {"rotation", Mat4{{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}, 6.5},
      {"scale 2 along axis_u only", Mat4{{2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}, 0},
      {"scale along the girdle normal only", Mat4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1}},
       6.5},
      {"shear", Mat4{{1, 0, 0, 0, 0.1f, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}, 0},
      {"element 11", Mat4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.001f, 0, 0, 0, 1}}, 0},
      {"NaN translation", Mat4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, NAN, 0, 0, 1}}, 0},
      {"null", Mat4{}, 0},
  };
  for (const Case& k : cases) {
    const auto size = girdle.placed_size(k.m);
    if (k.size == 0) {
      EXPECT_FALSE(size.has_value()) << k.name;
    } else {
      ASSERT_TRUE(size.has_value()) << k.name;
      EXPECT_NEAR(*size, k.size, 1e-6) << k.name;
    }
  }
  // A diameter of zero or less has no placed size, even under the identity.
  for (double diameter : {0.0, -1.0}) {
    GemGirdle g = girdle;
    g.diameter = diameter;
    EXPECT_FALSE(g.placed_size(Mat4::identity()).has_value()) << diameter;
  }
}

}  // namespace
}  // namespace ov::geometry
