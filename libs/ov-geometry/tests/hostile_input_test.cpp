// Hostile inputs for the readers of outside geometry: random grids, contours and coordinates
// (NaN, infinities, the largest finite floats, subnormals, repeats) must each give a value that
// keeps its invariants or one of the documented messages; never a crash or a stray read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "brep_fixtures.hpp"
#include "ov-geometry/brep_block.hpp"
#include "ov-geometry/brep_shell.hpp"
#include "ov-geometry/brep_validation.hpp"
#include "ov-geometry/contour_offset.hpp"
#include "ov-geometry/contour_triangulation.hpp"
#include "ov-geometry/surface_export.hpp"

namespace ov::geometry {
namespace {

using Lim = std::numeric_limits<float>;

// Exact texts that surface planning may refuse with. Both the plan sweep and the mesh sweep look
// errors up here by full string, so rewording a message in the library fails these tests until the
// set follows.
const std::set<std::string> kPlanMessages = {
    "surface requires at least two control rows and columns",
    "surface control grid size or coordinates are invalid",
    "surface subdivision limit exceeded",
    "surface endpoint flags leave fewer than four padded rows or columns",
    "padded surface point limit exceeded",
    "surface row count overflow",
    "surface column count overflow",
    "sampled surface point limit exceeded",
    "surface coefficient limit exceeded",
};

// Shared by the triangulation sweep and the mesh sweep: capping a surface triangulates its border
// rings, so contour errors can come out of mesh preparation too.
const std::set<std::string> kContourMessages = {
    "each contour requires at least three finite points",
    "contour point limit exceeded",
    "contour projection normal overflow",
    "contour split/join exceeded the bounded work limit",
    "contour surgery produced a ring with fewer than three nodes",
    "contour ear projection overflow",
    "contour point-search budget exceeded",
    "contour node limit exceeded",
    "contour triangle limit exceeded",
};

// Seeded source of test values. All draws advance one generator, so adding, removing or reordering
// a draw changes every later value in that test, and with it the counts its closing expectation
// depends on.
class Hostile {
 public:
  explicit Hostile(std::uint32_t seed) : rng_(seed) {}

  // Needs n above zero, since the remainder by zero is undefined. The generator yields 32 bits, so
  // results stay below 2^32 however large n is.
  std::uint64_t below(std::uint64_t n) { return rng_() % n; }

  // Mostly ordinary values, sometimes one of the awkward ones.
  float coordinate() {
    static const float kAwkward[] = {Lim::quiet_NaN(),
                                     Lim::infinity(),
                                     -Lim::infinity(),
                                     Lim::max(),
                                     -Lim::max(),
                                     3e38f,
                                     -3e38f,
                                     Lim::denorm_min(),
                                     -Lim::denorm_min(),
                                     Lim::min(),
                                     0.0f,
                                     -0.0f,
                                     1e30f,
                                     1e-30f,
                                     0.0001f,
                                     -0.00005f};
    // About one draw in twelve is awkward. The rest fall on a coarse lattice from -5 to 5 in steps
    // of 0.5, so equal and collinear points turn up by chance. The cast to int comes before the
    // subtraction because 3 - 10 in unsigned arithmetic would wrap.
    if (below(12) == 0) return kAwkward[below(std::size(kAwkward))];
    return static_cast<float>(static_cast<int>(below(21)) - 10) * 0.5f;
  }

  // Finite but extreme, to drive overflow inside the arithmetic rather than at the checks.
  float finite_coordinate() {
    static const float kExtreme[] = {Lim::max(), -Lim::max(), 3e38f, Lim::denorm_min(),
                                     1e20f,      -1e20f,      0.0f};
    // One draw in six is extreme; the others are whole numbers from -10 to 10. No NaN or infinity
    // is produced, so such a value found later must come from the arithmetic.
    if (below(6) == 0) return kExtreme[below(std::size(kExtreme))];
    return static_cast<float>(static_cast<int>(below(21)) - 10);
  }

  Point3f point(bool finite_only) {
    // Braced lists evaluate from left to right, so x, y and z take their draws in that order on
    // every compiler.
    if (finite_only) return {finite_coordinate(), finite_coordinate(), finite_coordinate()};
    return {coordinate(), coordinate(), coordinate()};
  }

  // Sizes around 1000 sit beside the limit of 1,000,000 points for a square grid. The powers of
  // two make products wrap in 64 bits: 2^32 * 2^32 and 2^63 * 2 both give 0.
  std::uint64_t count() {
    static const std::uint64_t kCounts[] = {0,
                                            1,
                                            2,
                                            3,
                                            4,
                                            5,
                                            999,
                                            1000,
                                            1001,
                                            500'000,
                                            1'000'000,
                                            1ull << 32,
                                            (1ull << 32) + 1,
                                            1ull << 63,
                                            ~0ull};
    return kCounts[below(std::size(kCounts))];
  }

  // Covers both sides of zero and of 4096, and both ends of the type, where negating or adding one
  // would overflow.
  std::int32_t subdivision() {
    static const std::int32_t kSteps[] = {
        std::numeric_limits<std::int32_t>::min(), -5, -1, 0, 1, 2, 3, 4096, 4097,
        std::numeric_limits<std::int32_t>::max()};
    return kSteps[below(std::size(kSteps))];
  }

  // 0, 1 and all bits set come up about equally often. The last checks that a flag which is
  // neither 0 nor 1 is still handled.
  std::uint32_t flag() {
    return below(3) == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(below(2));
  }

 private:
  std::mt19937 rng_;
};

bool finite(Point3f p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

TEST(HostileInput, PlanAndEstimateStayWithinTheirLimits) {
  Hostile h(11);
  int planned = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    SurfaceGrid g;
    g.rows = h.count();
    g.columns = h.count();
    g.row_start_flag = h.flag();
    g.column_start_flag = h.flag();
    g.row_end_flag = h.flag();
    g.column_end_flag = h.flag();
    g.row_closed = h.flag();
    g.column_closed = h.flag();
    g.row_subdivision = h.subdivision();
    g.column_subdivision = h.subdivision();
    // Half the trials pass the matching product, wrapped just as a careless size check would wrap
    // it: rows and columns of 2^32 arrive with a count of 0. The other half pass an unrelated
    // count, which usually disagrees with the grid.
    const std::uint64_t control_count = h.below(2) == 0 ? g.rows * g.columns : h.count();
    const auto plan = surface_export::plan_surface(g, control_count);
    const auto estimate = surface_export::estimate_surface_mesh(
        g, control_count,
        h.below(2) == 0 ? surface_export::Caps::With : surface_export::Caps::Without);
    // The estimate must accept and refuse exactly the grids that the plan does, with the same
    // error and whatever the cap choice, so a caller can rely on either one.
    ASSERT_EQ(plan.has_value(), estimate.has_value()) << trial;
    if (!plan) {
      ASSERT_TRUE(kPlanMessages.contains(plan.error().message)) << plan.error().message;
      ASSERT_EQ(plan.error(), estimate.error());
      continue;
    }
    ASSERT_EQ(plan->rows * plan->columns, control_count);
    ASSERT_LE(plan->padded_rows * plan->padded_columns, 1'000'000u);
    // The sampled limit is tested with two extra rows and columns: 998 x 998 samples just fit,
    // because 1000 x 1000 is 1,000,000.
    ASSERT_LE((plan->sampled_rows + 2) * (plan->sampled_columns + 2), 1'000'000u);
    ASSERT_GE(plan->padded_rows, 4u);
    ASSERT_GE(plan->padded_columns, 4u);
    ASSERT_EQ(estimate->points, plan->sampled_rows * plan->sampled_columns);
    ++planned;
  }
  EXPECT_GT(planned, 100);  // the sweep reaches valid plans too
}

TEST(HostileInput, SurfaceMeshIsWholeOrRefused) {
  // Messages from the steps after planning. Together with the plan and contour sets they are the
  // complete list of refusals accepted from mesh preparation.
  const std::set<std::string> own = {
      "surface control coordinates are invalid",
      "surface padding coordinate overflow",
      "coarse surface allocation failed or cancelled",
      "surface coefficient allocation failed or cancelled",
      "surface evaluation allocation failed or cancelled",
      "sampled surface coordinate overflow",
  };
  Hostile h(23);
  int meshed = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    SurfaceGrid g;
    // Sides of 2 to 6 keep most grids plannable, so the trials reach padding, coefficients and
    // sampling instead of stopping at the size checks.
    g.rows = 2 + h.below(5);
    g.columns = 2 + h.below(5);
    g.row_start_flag = h.flag();
    g.column_start_flag = h.flag();
    g.row_end_flag = h.flag();
    g.column_end_flag = h.flag();
    g.row_closed = h.below(3) == 0 ? 1 : 0;
    g.column_closed = h.below(3) == 0 ? 1 : 0;
    // Runs from -1 to 4, so negative and zero subdivision are mixed with ordinary steps while the
    // meshes stay small.
    g.row_subdivision = static_cast<std::int32_t>(h.below(6)) - 1;
    g.column_subdivision = static_cast<std::int32_t>(h.below(6)) - 1;
    g.orientation = h.below(2) == 0 ? -1 : 0;
    const bool finite_only = h.below(2) == 0;
    // One trial in twenty is a control short, which must be refused before any indexing. Both
    // sides are at least 2, so the product is at least 4 and taking one away cannot wrap.
    std::vector<Point3f> controls(g.rows * g.columns - (h.below(20) == 0 ? 1 : 0));
    for (Point3f& p : controls) p = h.point(finite_only);
    const auto mesh = surface_export::prepare_surface_mesh(
        g, controls, h.below(2) == 0 ? surface_export::Caps::With : surface_export::Caps::Without);
    if (!mesh) {
      const std::string& m = mesh.error().message;
      ASSERT_TRUE(kPlanMessages.contains(m) || own.contains(m) || kContourMessages.contains(m))
          << m;
      continue;
    }
    ASSERT_EQ(mesh->points.size(), mesh->rows * mesh->columns);
    // A grid of R x C samples has (R - 1) * (C - 1) quads of two triangles each: 3 x 4 samples
    // give 12 points and 12 triangles. Cap triangles are held apart and do not count here.
    ASSERT_EQ(mesh->triangles.size(), 2 * (mesh->rows - 1) * (mesh->columns - 1));
    for (const auto& t : mesh->triangles) {
      for (std::uint64_t i : t) ASSERT_LT(i, mesh->points.size());
    }
    // Half the trials feed finite but huge controls, so this catches an overflow that slipped
    // through as an infinite or NaN sample.
    for (const Point3f& p : mesh->points) ASSERT_TRUE(finite(p));
    ++meshed;
  }
  EXPECT_GT(meshed, 400);
}

TEST(HostileInput, ContourTriangulationKeepsInputPointsOrRefuses) {
  Hostile h(37);
  int filled = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    const bool finite_only = h.below(2) == 0;
    // Zero to three contours of zero to eleven points, so an empty list, empty contours and
    // contours under three points all occur.
    std::vector<std::vector<Point3f>> contours(h.below(4));
    for (auto& contour : contours) {
      contour.resize(h.below(12));
      // The test for the first element comes before the read of the previous one. It keeps the
      // pointer inside the buffer, and the first point spends no draw on repetition.
      for (Point3f& p : contour) {
        // Repeats and collinear runs are common in real caps.
        p = (!contour.empty() && &p != &contour.front() && h.below(5) == 0) ? *(&p - 1)
                                                                            : h.point(finite_only);
      }
    }
    const auto r = contour_triangulation::triangulate_contours(contours);
    if (!r) {
      ASSERT_TRUE(kContourMessages.contains(r.error().message)) << r.error().message;
      continue;
    }
    ASSERT_LE(r->dropped_axis, 2u);
    for (const Triangle3f& t : r->triangles) {
      ASSERT_TRUE(finite(t.a) && finite(t.b) && finite(t.c));
    }
    // Success without triangles is allowed but not counted, so the final expectation proves that
    // real fills were checked and not just empty answers.
    filled += r->triangles.empty() ? 0 : 1;
  }
  EXPECT_GT(filled, 600);
}

TEST(HostileInput, ContourOffsetKeepsOnePointPerInputOrRefuses) {
  const std::set<std::string> messages = {
      "offset contour requires 2..=1,000,000 points",
      "offset contour requires finite coordinates and reference basis",
      "offset contour collapses to fewer than two distinct controls",
      "contour offset produced non-finite coordinates",
  };
  Hostile h(41);
  int offset = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    const bool finite_only = h.below(2) == 0;
    // Zero to nine points, so lengths 0 and 1 exercise the refusal below two points.
    std::vector<Point3f> points(h.below(10));
    for (Point3f& p : points)
      p = (&p != points.data() && h.below(4) == 0) ? *(&p - 1) : h.point(finite_only);
    Mat4 basis = Mat4::identity();
    for (float& v : basis.m) {
      // Starts from the identity and spoils each entry with a chance of one in eight, so some
      // bases stay usable and the offset arithmetic is reached.
      if (h.below(8) == 0) v = finite_only ? h.finite_coordinate() : h.coordinate();
    }
    const float distance = finite_only ? h.finite_coordinate() : h.coordinate();
    const auto r = contour_offset::offset_contour(
        points, distance,
        h.below(2) == 0 ? contour_offset::Closure::Closed : contour_offset::Closure::Open, basis);
    if (!r) {
      ASSERT_TRUE(messages.contains(r.error().message)) << r.error().message;
      continue;
    }
    // Repeated points must not be merged in the result: four points of which two are equal still
    // give four.
    ASSERT_EQ(r->size(), points.size());
    for (const Point3f& p : *r) ASSERT_TRUE(finite(p));
    ++offset;
  }
  EXPECT_GT(offset, 600);
}

// Damaged blocks of a closed two-cell solid that still read go on through the shell, the volume
// and a placement by a hostile frame; each answers with a value or a message.
TEST(HostileInput, DamagedSolidsThroughShellVolumeAndPlacement) {
  // The intact block is written once and copied in each trial, so damage never builds up from one
  // trial to the next.
  const auto good = brep::write_qbrep(fixtures::cells({{0, 0, 0}, {1, 0, 0}}));
  ASSERT_TRUE(good);
  Hostile h(53);
  int read = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<std::uint8_t> bytes = *good;
    // Damage the f64 payload more often than the counts: those records still read.
    for (std::uint64_t k = 1 + h.below(3); k > 0; --k) {
      const std::uint64_t at = h.below(bytes.size());
      // Either flips one bit or overwrites the whole byte. The random byte may equal the old one,
      // so a trial can leave the block unchanged.
      bytes[at] = h.below(2) == 0 ? static_cast<std::uint8_t>(bytes[at] ^ (1u << h.below(8)))
                                  : static_cast<std::uint8_t>(h.below(256));
    }
    const auto record = brep::read_qbrep(bytes);
    if (!record) continue;
    ++read;
    const auto shell = brep::check_shell(*record);
    const auto volume = brep::signed_volume(*record);
    // The two checks must agree. If the shell passes, the volume may fail only for being zero or
    // non-finite, as when damaged coordinates flatten the solid; if the shell fails, the volume
    // must fail with some other message. The error is read only when there is no value.
    ASSERT_EQ(shell.has_value(),
              volume.has_value() ||
                  volume.error().message == "B-rep signed volume is zero or non-finite");
    if (volume) {
      ASSERT_TRUE(std::isfinite(*volume) && *volume != 0);
    }
    AffineFrame frame = AffineFrame::identity();
    // Scaling by 1e300 reaches the limits of double: 3e38 * 1e300 is already infinite, while 5e300
    // is finite and can overflow only once it is multiplied by a coordinate.
    for (double& v : frame.m) {
      if (h.below(6) == 0)
        v = static_cast<double>(h.coordinate()) * (h.below(2) == 0 ? 1e300 : 1.0);
    }
    const auto placed = brep::place_brep(*record, frame);
    // Placement may refuse a hostile frame with any message, but a solid that it does return must
    // pass full validation again.
    if (placed) {
      ASSERT_TRUE(brep::validate(*placed));
    }
  }
  EXPECT_GT(read, 300);
}

}  // namespace
}  // namespace ov::geometry
