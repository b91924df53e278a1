/*
 * Exercises the preflight that decides whether a set of UV rings and the triangles said to tile it
 * are acceptable, before a caller relies on them. The tests follow its stages: ring layout and
 * limits, then the memory estimate, then exact geometry under a work budget. Success yields an
 * enclosed area and a step count, and failure yields an error that is compared exactly. Several
 * inputs break a later stage too, which shows which refusal comes first.
 */
#include "ov-kernel-adapter/planar_region.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ov-kernel-adapter/admission.hpp"

namespace ov::kernel_adapter {
namespace {

using Kind = PlanarRegionError::Kind;
using Rings = std::vector<PlanarRing>;
using Triangles = std::vector<TriangleIndex>;

constexpr PreflightLimits kLimits{128, 8192, 300'000'000};
constexpr std::uint64_t kNothing = 0;
constexpr std::uint64_t kTriangleEstimate = 7112;  // the unit triangle with one cache triangle

const PlanarRing kTriangle = {{0, 0}, {1, 0}, {0, 1}};

// The limits come last here but before the memory figures in preflight, so mind the order when
// moving a call from one to the other.
std::expected<RegionSummary, PlanarRegionError> run(const Rings& rings, const Triangles& triangles,
                                                    std::uint64_t in_use = 0,
                                                    std::uint64_t extra = 0,
                                                    PreflightLimits limits = kLimits) {
  return planar_region::preflight(rings, triangles, limits, in_use, extra);
}

TEST(Preflight, UnitTriangle) {
  const auto summary = run({kTriangle}, {{0, 1, 2}});
  ASSERT_TRUE(summary.has_value()) << debug_text(summary.error());
  // One half is exactly representable, so the lower and upper bounds meet.
  EXPECT_EQ(summary->area_low, 0.5);
  EXPECT_EQ(summary->area_high, 0.5);
  // The count is exact and repeatable; the budget test below uses 31, one step short of it.
  EXPECT_EQ(summary->work_steps, 32u);
}

TEST(Preflight, AreaThatIsNoDoubleIsEnclosed) {
  // This is 1 + 2^-52, so the area is 0.5 + 2^-52 + 2^-105. The last term does not fit in a
  // double, and the true area lies strictly between two neighbours.
  const double a = 1.0000000000000002;
  const auto summary = run({{{0, 0}, {a, 0}, {0, a}}}, {{0, 1, 2}});
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->area_low, 0.5000000000000002);
  EXPECT_EQ(summary->area_high, 0.5000000000000003);
  // The bounds are adjacent doubles, the tightest enclosure possible for such an area.
  EXPECT_EQ(std::nextafter(summary->area_low, 1.0), summary->area_high);
}

TEST(Preflight, RefusedLayouts) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // The repeated rings and the repeated points of the long ring are also bad geometry, but the
  // counts are refused first.
  Rings many_rings(129, kTriangle);
  PlanarRing long_ring(8193, PlanarPoint{0, 0});
  struct Case {
    const char* what;
    Rings rings;
    Triangles triangles;
    PreflightLimits limits;
    Kind want;
  };
  // Asking for 1,000 rings or 100,000 points does not lift the built-in caps of 128 and 8,192,
  // while a lower request, such as one ring, is honoured. A work budget of 1 in those rows does
  // not change the error, because the layout is judged before work is counted.
  const Case cases[] = {
      {"no ring", {}, {{0, 1, 2}}, kLimits, Kind::InvalidInput},
      {"two points", {{{0, 0}, {1, 0}}}, {{0, 1, 2}}, kLimits, Kind::InvalidInput},
      {"above 1e12",
       {{{0, 0}, {1.0000000000001e12, 0}, {0, 1}}},
       {{0, 1, 2}},
       kLimits,
       Kind::InvalidInput},
      {"below -1e12",
       {{{0, 0}, {1, 0}, {0, -1.0000000000001e12}}},
       {{0, 1, 2}},
       kLimits,
       Kind::InvalidInput},
      {"NaN", {{{0, 0}, {1, nan}, {0, 1}}}, {{0, 1, 2}}, kLimits, Kind::InvalidInput},
      {"infinity", {{{0, 0}, {1, 0}, {-inf, 1}}}, {{0, 1, 2}}, kLimits, Kind::InvalidInput},
      {"129 rings, limit capped at 128",
       many_rings,
       {{0, 1, 2}},
       {1000, 100000, 1},
       Kind::LimitExceeded},
      {"more rings than asked",
       {kTriangle, kTriangle},
       {{0, 1, 2}},
       {1, 8192, 1},
       Kind::LimitExceeded},
      {"8193 points", {long_ring}, {{0, 1, 2}}, {128, 100000, 1}, Kind::LimitExceeded},
      {"no triangle", {kTriangle}, {}, kLimits, Kind::InvalidInput},
      {"above capacity", {kTriangle}, {{0, 1, 2}, {0, 1, 2}}, kLimits, Kind::InvalidInput},
  };
  for (const Case& c : cases) {
    const auto got = run(c.rings, c.triangles, 0, 0, c.limits);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error(), PlanarRegionError::of(c.want))
        << c.what << ": " << debug_text(got.error());
  }
  // Coordinates of exactly 1e12 in size are allowed. This ring runs clockwise and still passes,
  // since the triangle 0, 2, 1 is counterclockwise.
  EXPECT_TRUE(run({{{0, 0}, {1e12, 0}, {0, -1e12}}}, {{0, 2, 1}}).has_value());
}

TEST(Preflight, KernelFailuresAreWrapped) {
  const auto clockwise = run({kTriangle}, {{0, 2, 1}});
  ASSERT_FALSE(clockwise.has_value());
  EXPECT_EQ(debug_text(clockwise.error()),
            "Kernel(InconsistentTopology(\"nonpositive cache triangle\"))");
  EXPECT_EQ(
      debug_text(clockwise.error(), exact::DebugStyle::Alternate),
      "Kernel(\n    InconsistentTopology(\n        \"nonpositive cache triangle\",\n    ),\n)");
  const auto starved = run({kTriangle}, {{0, 1, 2}}, 0, 0, {128, 8192, 31});
  EXPECT_EQ(debug_text(starved.error()), "Kernel(BudgetExceeded(\"work\"))");
  // A cancelled kernel becomes the region's own Cancelled kind instead of being wrapped, so
  // callers need to test for it in one place only.
  EXPECT_EQ(PlanarRegionError::from_kernel(exact::KernelError::cancelled()),
            PlanarRegionError::of(Kind::Cancelled));
}

TEST(Preflight, Admission) {
  const std::uint64_t limit = admission::kLimitBytes;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t in_use, extra;
    bool admitted;
  };
  // The sum of memory in use, extra and the estimate of 7,112 may equal the limit but not pass it
  // by one byte. The last cases guard against wrapping: in the final one, extra plus the estimate
  // is exactly 2^64, which would wrap to 0 and seem to fit.
  for (const Case c :
       {Case{limit - kTriangleEstimate, 0, true}, Case{limit - kTriangleEstimate - 5, 5, true},
        Case{limit - kTriangleEstimate + 1, 0, false}, Case{limit - kTriangleEstimate, 1, false},
        Case{limit, 0, false}, Case{max, 0, false}, Case{0, max, false},
        Case{0, max - kTriangleEstimate + 1, false}}) {
    const auto got = run({kTriangle}, {{0, 1, 2}}, c.in_use, c.extra);
    if (c.admitted) {
      EXPECT_TRUE(got.has_value()) << c.in_use << " + " << c.extra;
    } else {
      ASSERT_FALSE(got.has_value());
      // The error carries this call's own estimate, without the memory in use or the extra.
      EXPECT_EQ(got.error(), PlanarRegionError::admission(kTriangleEstimate))
          << c.in_use << " + " << c.extra;
    }
  }
  // Admission is decided before any exact work: a clockwise triangle is refused for memory.
  EXPECT_EQ(run({kTriangle}, {{0, 2, 1}}, limit).error(),
            PlanarRegionError::admission(kTriangleEstimate));
}

TEST(Preflight, LayoutMeasuresFractions) {
  struct Case {
    double value;
    std::uint64_t bits;
  };
  // The expected widths are the longer of numerator and denominator in lowest terms. For example,
  // -0.75 is 3/4, and 4 takes 3 bits; 0.1 is stored over 2^55, which takes 56; the smallest
  // denormal is 1/2^1074, which takes 1,075.
  for (const Case c :
       {Case{0.0, 1}, Case{-0.0, 1}, Case{1.0, 1}, Case{3.0, 2}, Case{0.5, 2}, Case{-0.75, 3},
        Case{0.1, 56}, Case{1e12, 40}, Case{std::numeric_limits<double>::denorm_min(), 1075}}) {
    const auto layout = planar_region::check_ring_layout(
        std::vector<PlanarRing>{{{0, 0}, {1, 0}, {c.value, 1}}}, 128, 8192);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->coordinate_bits, c.bits) << c.value;
  }
  // Two rings of 3 and 4 points with a 56-bit fraction: g = 4.
  const auto layout = planar_region::check_ring_layout(
      std::vector<PlanarRing>{{{0, 0}, {4, 0}, {0, 4}}, {{1, 1}, {1, 0.1}, {2, 1}, {1, 2}}}, 128,
      8192);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->points, 7u);
  // An outer ring with one hole splits into points + 2 × holes - 2 triangles, here 7 + 2 - 2 = 7;
  // a plain triangle gives 1.
  EXPECT_EQ(layout->triangle_capacity, 7u);
  // Works out to 544 + 7,952 + 2,048 + 584 = 11,128 bytes.
  EXPECT_EQ(layout->estimate_bytes, 272u * 2 + (688 + 112 * 4) * 7 + 512 * 4 + 584);
}

TEST(PlanarRegionError, DebugText) {
  EXPECT_EQ(debug_text(PlanarRegionError::admission(70000)), "Admission { bytes: 70000 }");
  EXPECT_EQ(debug_text(PlanarRegionError::admission(70000), exact::DebugStyle::Alternate),
            "Admission {\n    bytes: 70000,\n}");
  EXPECT_EQ(debug_text(PlanarRegionError::of(Kind::InvalidInput)), "InvalidInput");
  // A kind without data prints as its bare name in the alternate style as well, with no added
  // lines or comma.
  EXPECT_EQ(debug_text(PlanarRegionError::of(Kind::LimitExceeded), exact::DebugStyle::Alternate),
            "LimitExceeded");
  EXPECT_EQ(debug_text(PlanarRegionError::of(Kind::Allocation)), "Allocation");
  EXPECT_EQ(debug_text(
                PlanarRegionError::from_kernel(exact::KernelError::invalid_input("no outer ring"))),
            "Kernel(InvalidInput(\"no outer ring\"))");
}

}  // namespace
}  // namespace ov::kernel_adapter
