/*
 * Feeds offset_contour small contours whose answers can be worked out by hand, then inputs it must
 * refuse. Both tests run a table of cases through one loop: the first compares points through
 * expect_near, the second compares the exact error text. An input that breaks two rules has to
 * report the one that is checked first, so the refusal rows also fix the order of the checks. The
 * calls after each loop add exact comparisons and a contrast that the tables do not hold.
 */
#include "ov-geometry/contour_offset.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ov::geometry {
namespace {

using Points = std::vector<Point3f>;
using contour_offset::Closure;
using contour_offset::offset_contour;
constexpr Closure kOpen = Closure::Open;
constexpr Closure kClosed = Closure::Closed;

// Anticlockwise seen from +Z, so with the identity basis a positive distance moves the corners
// outward.
const Points kSquare{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
constexpr float kCorner = 1.06066017f;  // 1.5 along the unit bisector

void expect_near(const Points& got, const Points& want, double tolerance) {
  // A fatal assertion leaves only this helper: a size mismatch skips the indexing of want below,
  // but the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, tolerance) << i;
    EXPECT_NEAR(got[i].y, want[i].y, tolerance) << i;
    EXPECT_NEAR(got[i].z, want[i].z, tolerance) << i;
  }
}

TEST(ContourOffset, WorkedContours) {
  // A plain right-angled corner moves 1.5 along its diagonal, which is 1.5 / sqrt(2) = 1.06066 on
  // each axis. The doubled corner in the table moves sqrt(2) instead, which is 1 on each axis.
  const Points moved_square{{-kCorner, -kCorner, 0},
                            {10 + kCorner, -kCorner, 0},
                            {10 + kCorner, 10 + kCorner, 0},
                            {-kCorner, 10 + kCorner, 0}};
  // With the identity basis the positive side is T x Z. A segment along +X therefore moves towards
  // -Y: distance 1 gives y = -1, and distance -2 gives y = 2.
  const struct {
    Points in;
    float distance;
    Closure closed;
    Points want;
  } cases[] = {
      {kSquare, 1, kClosed, moved_square},
      // An explicit closing point maps to the first offset point.
      {{kSquare[0], kSquare[1], kSquare[2], kSquare[3], kSquare[0]},
       1,
       kClosed,
       {moved_square[0], moved_square[1], moved_square[2], moved_square[3], moved_square[0]}},
      // A doubled corner takes the miter factor.
      {{kSquare[0], kSquare[0], kSquare[1], kSquare[2], kSquare[3]},
       1,
       kClosed,
       {{-1, -1, 0}, {-1, -1, 0}, moved_square[1], moved_square[2], moved_square[3]}},
      {{{0, 0, 0}, {10, 0, 0}}, 1, kOpen, {{0, -1, 0}, {10, -1, 0}}},
      {{{0, 0, 0}, {10, 0, 0}}, -2, kOpen, {{0, 2, 0}, {10, 2, 0}}},
      // Along the reference normal: falls back to the side T x (-X).
      {{{0, 0, 0}, {0, 0, 10}}, 1, kOpen, {{0, -1, 0}, {0, -1, 10}}},
      // Out and straight back: the tangent vanishes at both turns and nothing moves.
      {{{0, 0, 0}, {10, 0, 0}, {0, 0, 0}}, 1, kClosed, {{0, 0, 0}, {10, 0, 0}, {0, 0, 0}}},
      // Distance 0 returns each point at its run's first point.
      {{{0, 0, 0}, {0.00005f, 0, 0}, {10, 0, 0}}, 0, kOpen, {{0, 0, 0}, {0, 0, 0}, {10, 0, 0}}},
  };
  for (const auto& c : cases) {
    const auto r = offset_contour(c.in, c.distance, c.closed, Mat4::identity());
    ASSERT_TRUE(r.has_value()) << r.error().message;
    expect_near(*r, c.want, 2e-6);
  }
  // The second point lies 0.00005 from the first and must come back equal to it, not merely near
  // it. The result is read without a has_value check because the same input has already passed the
  // ASSERT in the loop.
  const auto exact =
      offset_contour(Points{{0, 0, 0}, {0.00005f, 0, 0}, {10, 0, 0}}, 0, kOpen, Mat4::identity());
  EXPECT_EQ(exact->at(1), (Point3f{0, 0, 0}));
  const auto closing =
      offset_contour(Points{kSquare[0], kSquare[1], kSquare[2], kSquare[3], kSquare[0]}, 1, kClosed,
                     Mat4::identity());
  // Equality is exact here, so that the offset contour closes without a hairline gap.
  EXPECT_EQ(closing->at(4), closing->at(0));
}

TEST(ContourOffset, RefusalsInCheckOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The NaN sits in the last basis element alone, which shows that the finite check covers that
  // element too.
  Mat4 unused_nan = Mat4::identity();
  unused_nan[15] = nan;
  // Rows follow the checks: point count, finite input, distinct runs, finite result. The 1,000,001
  // NaN points break the first two rules and report the count. The step (0.00009, -0.00009,
  // 0.00009) is 0.000156 long yet collapses, while 0.00015 along X alone starts a new run, so
  // closeness goes by coordinate and not by length. In the last two rows the input is finite, but
  // 3e38 + 3e38 exceeds the float limit of about 3.4e38.
  const struct {
    Points in;
    float distance;
    Closure closed;
    Mat4 basis;
    std::string message;
  } cases[] = {
      {{{0, 0, 0}}, 1, kOpen, Mat4::identity(), "offset contour requires 2..=1,000,000 points"},
      {Points(1'000'001, Point3f{nan, 0, 0}), 1, kOpen, Mat4::identity(),
       "offset contour requires 2..=1,000,000 points"},
      {kSquare, nan, kClosed, Mat4::identity(),
       "offset contour requires finite coordinates and reference basis"},
      {kSquare, 1, kClosed, unused_nan,
       "offset contour requires finite coordinates and reference basis"},
      {{{0, 0, 0}, {1, 0, std::numeric_limits<float>::infinity()}},
       1,
       kOpen,
       Mat4::identity(),
       "offset contour requires finite coordinates and reference basis"},
      {{{0, 0, 0}, {0.00009f, -0.00009f, 0.00009f}},
       1,
       kOpen,
       Mat4::identity(),
       "offset contour collapses to fewer than two distinct controls"},
      {{{0, 0, 0}, {0.00009f, -0.00009f, 0.00009f}},
       1,
       kClosed,
       Mat4::identity(),
       "offset contour collapses to fewer than two distinct controls"},
      // Two runs (a point joins the run of its first point); closed, the closing run is dropped.
      {{{0, 0, 0}, {0.00015f, 0, 0}, {0.00008f, 0, 0}},
       1,
       kClosed,
       Mat4::identity(),
       "offset contour collapses to fewer than two distinct controls"},
      {{{0, 3e38f, 0}, {10, 3e38f, 0}},
       -3e38f,
       kOpen,
       Mat4::identity(),
       "contour offset produced non-finite coordinates"},
      {{{-3e38f, 0, 0}, {3e38f, 0, 0}},
       1,
       kOpen,
       Mat4::identity(),
       "contour offset produced non-finite coordinates"},
  };
  for (const auto& c : cases) {
    const auto r = offset_contour(c.in, c.distance, c.closed, c.basis);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  // The same three points pass when open: 0 and 0.00015 start two runs, 0.00008 joins the second,
  // and no closing run is dropped.
  EXPECT_TRUE(offset_contour(Points{{0, 0, 0}, {0.00015f, 0, 0}, {0.00008f, 0, 0}}, 1, kOpen,
                             Mat4::identity()));
  EXPECT_EQ(offset_contour(Points{{0, 0, 0}, {10, 0, 0}, {10, 5, 0}}, 1, kClosed, unused_nan)
                .error()
                .message,
            "offset contour requires finite coordinates and reference basis");
}

}  // namespace
}  // namespace ov::geometry
