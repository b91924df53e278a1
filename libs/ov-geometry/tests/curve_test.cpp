/*
 * Tests how control points are padded, how a curve is sampled from them and which inputs are
 * refused. Controls go through pad_controls and then sample_curve; the curve_sampling functions do
 * the same work in separate steps, refining the controls and then taking knot points. Several
 * tests compare exact float results, because the order and precision of the sums must not change.
 * For n >= 4 padded controls, subdivision s > 0 gives (n - 3) * s + 1 points and s = 0 gives n -
 * 2.
 */
#include "ov-geometry/curve.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ov-geometry/curve_sampling.hpp"

namespace ov::geometry {
namespace {

using Points = std::vector<Point3f>;

std::string error_of(const std::expected<Points, GeometryError>& r) {
  return r ? "ok" : r.error().message;
}

// An open end gets a phantom that mirrors the second point through the end point: 2a - b = (-1,
// -2, 0) before a, and 2c - b = (5, 4, 2) after c. A nonzero flag leaves out the phantom at that
// end. Closed lists wrap instead, with the last point in front and the first two behind. A single
// point comes back unpadded.
TEST(Curve, PadControls) {
  const Point3f a{0, 0, 0};
  const Point3f b{1, 2, 0};
  const Point3f c{3, 3, 1};
  const struct {
    Points in;
    std::uint32_t start, end, closed;
    Points out;
  } cases[] = {
      {{}, 0, 0, 0, {}},
      {{a}, 0, 0, 1, {}},
      {{a, b, c}, 0, 0, 1, {c, a, b, c, a, b}},
      {{a, b, c}, 1, 1, 7, {c, a, b, c, a, b}},  // closed ignores the end flags
      {{a, b, c}, 1, 2, 0, {a, b, c}},
      {{a, b}, 0, 0, 0, {{-1, -2, 0}, a, b, {2, 4, 0}}},
      {{a, b, c}, 0, 1, 0, {{-1, -2, 0}, a, b, c}},
      {{a, b, c}, 1, 0, 0, {a, b, c, {5, 4, 2}}},
  };
  for (const auto& t : cases) EXPECT_EQ(curve::pad_controls(t.in, t.start, t.end, t.closed), t.out);
  // A phantom overflows in f32; the bounded samplers then refuse the controls.
  const Points wide = curve::pad_controls(Points{{3e38f, 0, 0}, {-3e38f, 0, 0}}, 0, 0, 0);
  // The phantom's x is 2 * 3e38 + 3e38 = 9e38, above the float limit of about 3.4e38.
  EXPECT_TRUE(std::isinf(wide.front().x));
  EXPECT_EQ(error_of(curve::sample_curve(wide, 4)), "curve controls must be finite");
  EXPECT_EQ(error_of(curve::sample_curve(wide, 0)), "curve controls must be finite");
}

TEST(Curve, SampledLineCarriesTheSinglePrecisionInverseBasis) {
  const Points line = curve::pad_controls(Points{{0, 0, 0}, {1, 0, 0}}, 0, 0, 0);
  auto one = curve::sample_curve(line, 1);
  ASSERT_TRUE(one.has_value());
  // 0x3F7FFFFF is the float just below 1. Rounding leaves the last sample one step short of the
  // control at 1, and exactly that value is expected.
  EXPECT_EQ(*one, (Points{{0, 0, 0}, {std::bit_cast<float>(0x3F7FFFFFu), 0, 0}}));

  auto four = curve::sample_curve(line, 4);
  ASSERT_TRUE(four.has_value());
  ASSERT_EQ(four->size(), 5u);
  // The first sample carries a rounding residue as well: it is not 0, but stays below 1e-7.
  EXPECT_NE((*four)[0].x, 0.0f);
  EXPECT_LT(std::fabs((*four)[0].x), 1e-7f);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR((*four)[i].x, 0.25 * i, 1e-6) << i;
    EXPECT_EQ((*four)[i].y, 0.0f);
  }
}

TEST(Curve, SubdivisionZeroAndTinyControlLists) {
  const Points pts{{0, 0, 0}, {1, 0, 0}, {2, 1, 0}};
  // start_flag set: no phantom, so the first input point is not among the samples.
  const Points padded = curve::pad_controls(pts, 1, 0, 0);
  // Subdivision 0 returns the controls themselves without the first and last, not points on the
  // curve. The knot at pts[1] would have y = (0 + 4 * 0 + 1) / 6 instead of 0.
  EXPECT_EQ(curve::sample_curve(padded, 0).value(), (Points{pts[1], pts[2]}));

  const Points three{{0, 0, 0}, {5, 5, 5}, {9, 9, 9}};
  // A span takes four controls, so three give no samples at s = 5, while s = 0 still returns the
  // middle one. sample_padded hands such a short list back unchanged.
  EXPECT_EQ(curve::sample_curve(three, 5).value(), Points{});
  EXPECT_EQ(curve::sample_curve(three, 0).value(), Points{three[1]});
  EXPECT_EQ(curve_sampling::sample_padded(three, 5), three);
  EXPECT_EQ(curve_sampling::knot_points(Points{three[0], three[1]}), Points{});
}

TEST(Curve, ClosedCurveSamplesEveryParameter) {
  const Points hexagon{{1, 0, 0},  {0.5f, 0.8f, 0},   {-0.5f, 0.8f, 0},
                       {-1, 0, 0}, {-0.5f, -0.8f, 0}, {0.5f, -0.8f, 0}};
  // Six points pad to nine controls, which make six spans. At 8 samples each plus the end point
  // that is 49, and the end point meets the start.
  const Points padded = curve::pad_controls(hexagon, 0, 0, 1);
  const auto samples = curve::sample_curve(padded, 8);
  ASSERT_TRUE(samples.has_value());
  ASSERT_EQ(samples->size(), 6u * 8 + 1);
  EXPECT_NEAR(samples->front().x, samples->back().x, 1e-6);
  EXPECT_NEAR(samples->front().y, samples->back().y, 1e-6);
}

TEST(Curve, KnotPointsMultiplyByTheSingleSixth) {
  // 5 · f32(1/6) rounds above 5/6.
  const float expected = 5.0f * std::bit_cast<float>(0x3E2AAAABu);
  // Guards the test itself: if the two values were equal, it could not tell multiplying by the
  // rounded sixth from dividing by 6.
  ASSERT_NE(expected, static_cast<float>(5.0 / 6.0));
  // The knot weights are 1, 4 and 1, so each coordinate sums to 0 + 4 + 1 = 5 before the
  // multiplication.
  EXPECT_EQ(curve_sampling::knot_points(Points{{0, 0, 0}, {1, 1, 1}, {1, 1, 1}}),
            (Points{{expected, expected, expected}}));
}

TEST(Curve, RefinementSumsEachCoordinateInItsOwnOrder) {
  // All weights 1: x sums in f32, y sums three in f64 then adds the fourth in f32, z sums in f64.
  Mat4 ones;
  ones.m.fill(1.0f);
  const Points controls{{1e8f, 1e8f, 1}, {1, 1, 1e8f}, {-1e8f, -1e8f, 1}, {1, 1, -1e8f}};
  const Points refined = curve_sampling::refine_controls(std::vector<Mat4>{ones}, controls);
  // In f32, 1e8 + 1 stays 1e8, so x ends as 1e8 - 1e8 + 1 = 1. In f64 the first 1 survives and y
  // reaches 2. z is 1 + 1e8 + 1 - 1e8 = 2 in f64, but would be 0 in f32.
  EXPECT_EQ(refined, Points(4, Point3f{1, 2, 2}));
  // Three spans of 3 steps plus 3 make 12 points. knot_points later drops two of them, which
  // leaves 3 * 3 + 1 samples.
  EXPECT_EQ(curve_sampling::refine_controls(curve_sampling::basis_table(3), Points(6)).size(),
            3u * 3 + 3);
}

TEST(Curve, BoundedSamplingEqualsRefineThenKnotPoints) {
  // The bounded sampler fuses both steps; the result must stay bit for bit the same.
  std::uint32_t state = 12345;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) * 0x1p-20f - 8.0f;
  };
  for (std::size_t n : {4u, 5u, 9u, 40u}) {
    Points controls(n);
    // The coordinates differ in scale by factors of 1000, so mixing them up would show at once.
    for (Point3f& p : controls) p = {next() * 1e3f, next(), next() * 1e-3f};
    for (std::uint32_t s : {1u, 2u, 3u, 7u, 64u}) {
      const Points expected =
          curve_sampling::knot_points(curve_sampling::sample_padded(controls, s));
      const auto got = curve::sample_curve(controls, s);
      ASSERT_TRUE(got.has_value());
      ASSERT_EQ(got->size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        // Bits are compared because == would accept -0 in place of +0.
        EXPECT_EQ(std::bit_cast<std::uint32_t>((*got)[i].x),
                  std::bit_cast<std::uint32_t>(expected[i].x))
            << n << " " << s << " " << i;
        EXPECT_EQ(std::bit_cast<std::uint32_t>((*got)[i].y),
                  std::bit_cast<std::uint32_t>(expected[i].y))
            << n << " " << s << " " << i;
        EXPECT_EQ(std::bit_cast<std::uint32_t>((*got)[i].z),
                  std::bit_cast<std::uint32_t>(expected[i].z))
            << n << " " << s << " " << i;
      }
    }
  }
}

TEST(Curve, LimitsInCheckOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // s above 4096 is refused before anything else, even a too-long or non-finite list.
  EXPECT_EQ(error_of(curve::sample_curve(Points(4, {nan, 0, 0}), 4097)),
            "curve subdivision must be in 0..=4096");
  EXPECT_EQ(error_of(curve::sample_curve(Points(16'000'004), 4097)),
            "curve subdivision must be in 0..=4096");
  {
    // Each of these lists holds about 16 million points, and the braces free one before the next
    // is built. The points are NaN, yet the budget is reported, so the finite check must come
    // later.
    const Points too_many(16'000'004, Point3f{nan, 0, 0});
    for (std::uint32_t s : {0u, 1u, 4096u}) {
      EXPECT_EQ(error_of(curve::sample_curve(too_many, s)),
                "curve controls exceed the sampling budget")
          << s;
    }
    BasisTable none;
    EXPECT_EQ(error_of(curve::sample_with_table(none, too_many)),
              "curve controls exceed the sampling budget");
  }
  {
    // One control fewer passes the control budget but still draws too much: at s = 0, n - 2 =
    // 16,000,001 points.
    const Points limit(16'000'003, Point3f{nan, 0, 0});
    EXPECT_EQ(error_of(curve::sample_curve(limit, 0)), "curve exceeds 16,000,000 drawable points");
    EXPECT_EQ(error_of(curve::sample_with_table(BasisTable{}, limit)),
              "curve exceeds 16,000,000 drawable points");
    // s = 1: 16,000,000 + 1 drawable points.
    EXPECT_EQ(error_of(curve::sample_curve(limit, 1)), "curve exceeds 16,000,000 drawable points");
  }
  // 3907 spans * 4096 + 1 = 16,003,073 points, which is over the limit.
  EXPECT_EQ(error_of(curve::sample_curve(Points(3910), 4096)),
            "curve exceeds 16,000,000 drawable points");
  EXPECT_EQ(error_of(curve::sample_curve(Points{{0, 0, 0}, {nan, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 2)),
            "curve controls must be finite");
  // Finite controls whose combination overflows f32.
  EXPECT_EQ(error_of(curve::sample_curve(
                Points{{3e38f, 0, 0}, {3e38f, 0, 0}, {3e38f, 0, 0}, {3e38f, 0, 0}}, 1)),
            "curve sampling overflow");
}

TEST(Curve, LargestAcceptedCurves) {
  {
    // Both size rules meet at the limit here: n - 2 and (n - 3) * 1 + 1 are each 16,000,000.
    const Points limit(16'000'002, Point3f{1, 2, 3});
    const auto flat = curve::sample_curve(limit, 0);
    ASSERT_TRUE(flat.has_value());
    EXPECT_EQ(flat->size(), 16'000'000u);
    const auto refined = curve::sample_curve(limit, 1);
    ASSERT_TRUE(refined.has_value());
    EXPECT_EQ(refined->size(), 16'000'000u);
  }
  // One control fewer than the refused 3910: 3906 spans * 4096 + 1 = 15,998,977 points, the
  // longest curve that fits at this subdivision.
  const auto dense = curve::sample_curve(Points(3909, Point3f{1, 1, 1}), 4096);
  ASSERT_TRUE(dense.has_value());
  EXPECT_EQ(dense->size(), 15'998'977u);
}

}  // namespace
}  // namespace ov::geometry
