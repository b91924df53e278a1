/*
 * Exercises the check that a single-precision triangle cache really represents a set of trimmed
 * planar faces. Each face pairs its UV rings with model-space rings; cache vertices must equal the
 * rounded model points, and the triangles, read back in UV, must tile the trim region. The tests
 * start from a unit square that passes and change one part at a time, comparing either the
 * returned counts or the exact error. The storage tolerance is also compared with rational
 * arithmetic, and the printed form of errors is fixed. The tests share only constants, so their
 * order does not matter.
 */
#include "ov-kernel-adapter/planar_cache.hpp"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "ov-kernel-adapter/admission.hpp"

namespace ov::kernel_adapter {
namespace {

using Kind = PlanarCacheError::Kind;
using Faces = std::vector<CacheFace>;
using Vertices = std::vector<CacheVertex>;
using Triangles = std::vector<TriangleIndex>;

// Lies inside the accepted range, whose ends 0.0001 and 0.1 are themselves allowed, so tests that
// use it fail or pass for some other reason.
constexpr double kError = 0.001;
const double kNaN = std::nan("");
constexpr double kInf = std::numeric_limits<double>::infinity();

// A face whose trim points sit in model space at (u + dx, v, z).
CacheFace face(std::vector<PlanarRing> uv, double dx = 0, double z = 0, bool reversed = false) {
  // The world rings start empty and are filled ring by ring and point by point, so both layouts
  // agree. Tests of a layout mismatch have to damage the result afterwards.
  CacheFace f{uv, {}, reversed};
  for (const PlanarRing& ring : uv) {
    WorldRing& w = f.world_rings.emplace_back();
    for (const PlanarPoint& p : ring) w.push_back({p[0] + dx, p[1], z});
  }
  return f;
}

const PlanarRing kSquare = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
const Vertices kSquareVertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
// Both triangles run counterclockwise: 0, 1, 2 goes (0,0), (1,0), (1,1), with a positive area of
// 0.5, and the two together cover the square.
const Triangles kSquareTriangles = {{0, 1, 2}, {0, 2, 3}};
// Comes to 67,392 bytes for this one face with its four points and two triangles. Admission errors
// must report exactly this number, so a change to the estimate has to be repeated here.
constexpr std::uint64_t kSquareEstimate = 320 * 4 + 64 * 4 + 128 + 96 * 2 + 65536;

// Supplies a valid tolerance and no memory in use, so a test names these only when they are what
// it varies.
std::expected<CacheCheck, PlanarCacheError> verify(const Faces& faces, const Vertices& vertices,
                                                   const Triangles& triangles,
                                                   double error = kError,
                                                   std::uint64_t in_use = 0) {
  return planar_cache::verify_display_cache(faces, vertices, triangles, error, in_use);
}

TEST(PlanarCache, SquareFacePasses) {
  const auto check = verify({face({kSquare})}, kSquareVertices, kSquareTriangles);
  ASSERT_TRUE(check.has_value()) << debug_text(check.error());
  EXPECT_EQ(check->faces, 1u);
  EXPECT_EQ(check->triangles, 2u);
  const std::uint64_t in_use = 0;
  const auto alone = planar_region::preflight(std::vector<PlanarRing>{kSquare}, kSquareTriangles,
                                              {128, 8192, 300'000'000}, in_use, 0);
  // The cache check must report the same work as a direct preflight of the same ring and
  // triangles, so the matching of vertices adds no steps to the total.
  EXPECT_EQ(check->work_steps, alone->work_steps);
  // Both ends of the tolerance range are inclusive; the refusal table tries values just outside
  // them.
  for (double e : {0.0001, 0.1})
    EXPECT_TRUE(verify({face({kSquare})}, kSquareVertices, kSquareTriangles, e).has_value()) << e;
}

// Two squares side by side share an edge in model space: both faces are candidates for the
// shared vertices, and each triangle lands in the one face that contains all its vertices.
TEST(PlanarCache, FacesSharingPositions) {
  // Vertices 1 and 2 lie on the common edge x = 1. In the second face, which is shifted by 1, they
  // have UV (0,0) and (0,1), while in the first they have (1,0) and (1,1).
  const Vertices vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}};
  // The faces' triangles alternate, so attribution cannot rely on contiguous runs. Triangle 1, 4,
  // 5 can only belong to the second face, because vertices 4 and 5 at x = 2 are not on the first.
  const Triangles triangles = {{0, 1, 2}, {1, 4, 5}, {0, 2, 3}, {1, 5, 2}};
  const auto check = verify({face({kSquare}), face({kSquare}, 1.0)}, vertices, triangles);
  ASSERT_TRUE(check.has_value()) << debug_text(check.error());
  EXPECT_EQ(check->faces, 2u);
  EXPECT_EQ(check->triangles, 4u);
}

TEST(PlanarCache, ReversedFaceReadsFirstThirdSecond) {
  const Triangles clockwise = {{0, 2, 1}, {0, 3, 2}};
  // Swapping the last two indices turns 0, 2, 1 back into 0, 1, 2, which is counterclockwise in
  // UV.
  EXPECT_TRUE(verify({face({kSquare}, 0, 0, true)}, kSquareVertices, clockwise).has_value());
  // The same swap makes a counterclockwise triangle negative, so no face takes it, although its
  // vertices all belong to the face.
  EXPECT_EQ(
      verify({face({kSquare}, 0, 0, true)}, kSquareVertices, kSquareTriangles).error(),
      PlanarCacheError::invalid("triangle is not positively contained in a face's vertex set"));
}

TEST(PlanarCache, NegativeZeroVertexMatchesPositiveZero) {
  Vertices vertices = kSquareVertices;
  // Negative and positive zero compare equal but differ in their sign bit, so a lookup keyed on
  // raw bits would miss these vertices unless it normalized zero first.
  vertices[0] = {-0.0f, -0.0f, -0.0f};
  vertices[3][0] = -0.0f;
  EXPECT_TRUE(verify({face({kSquare})}, vertices, kSquareTriangles).has_value());
}

TEST(PlanarCache, Refusals) {
  const PlanarRing triangle = {{0, 0}, {1, 0}, {0, 1}};
  CacheFace unequal_rings = face({kSquare});
  // Leaves one UV ring with no world ring, whereas the next case keeps the ring count and drops
  // one of four points.
  unequal_rings.world_rings.clear();
  CacheFace unequal_points = face({kSquare});
  unequal_points.world_rings[0].pop_back();
  CacheFace far = face({kSquare});
  // Floats are 0.25 apart at this size, so rounding moves the point by about 0.1, far more than
  // the tolerance used with it.
  far.world_rings[0][1] = {3'000'000.1, 0, 0};  // the nearest f32 is 3,000,000.0
  CacheFace too_far = face({kSquare});
  too_far.world_rings[0][2] = {1, 1, 1e39};  // no finite f32
  CacheFace not_finite = face({kSquare});
  not_finite.world_rings[0][3] = {0, kNaN, 0};
  CacheFace ambiguous = face({kSquare});
  // The shift of 0.00000001 is well within the tolerance, so the displacement test passes. The
  // refusal comes from one stored position now standing for both UV (1,0) and UV (1,1).
  ambiguous.world_rings[0][2] = {1.00000001, 0, 0};  // rounds to (1, 0, 0) like point 1 ...
  // Point 2 is ambiguous and point 3 is displaced. Expecting the ambiguity error fixes the order:
  // a point goes through both tests before the next one is looked at.
  CacheFace ambiguous_then_far = ambiguous;  // ... and the repeat comes before the displacement
  ambiguous_then_far.world_rings[0][3] = {3'000'000.1, 0, 0};
  Vertices off_by_one_step = kSquareVertices;
  // One float step is about 0.00000012, far below the tolerance, yet the vertex is refused. The
  // tolerance covers only the rounding of boundary points; cache vertices must match the rounded
  // values exactly.
  off_by_one_step[2][0] = std::nextafter(1.0f, 2.0f);
  Vertices nan_vertex = kSquareVertices;
  // NaN compares unequal to everything, itself included, so this vertex can match no boundary
  // point.
  nan_vertex[1][2] = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    Faces faces;
    Vertices vertices;
    Triangles triangles;
    double error;
    PlanarCacheError want;
  };
  // Count limits are tested on sizes alone: the 4,097 faces are empty, and still the answer is
  // Limit and not a layout error. Index 4 is the first one past four vertices. A three-point ring
  // has room for one triangle, so its duplicate is one too many. The second face in the row
  // without triangles sits at x = 5, touches no cache vertex and fails in its own preflight. A
  // lone half of the square leaves the diagonal as a boundary edge that the ring does not have.
  const Case cases[] = {
      {"no face", {}, kSquareVertices, kSquareTriangles, kError, PlanarCacheError::of(Kind::Limit)},
      {"4097 faces", Faces(4097), kSquareVertices, kSquareTriangles, kError,
       PlanarCacheError::of(Kind::Limit)},
      {"no vertex",
       {face({kSquare})},
       {},
       kSquareTriangles,
       kError,
       PlanarCacheError::of(Kind::Limit)},
      {"no triangle",
       {face({kSquare})},
       kSquareVertices,
       {},
       kError,
       PlanarCacheError::of(Kind::Limit)},
      {"200,001 triangles",
       {face({kSquare})},
       kSquareVertices,
       Triangles(200'001, {0, 1, 2}),
       kError,
       PlanarCacheError::of(Kind::Limit)},
      {"error too small",
       {face({kSquare})},
       kSquareVertices,
       kSquareTriangles,
       0.00009999,
       PlanarCacheError::invalid("storage error")},
      {"error too large",
       {face({kSquare})},
       kSquareVertices,
       kSquareTriangles,
       0.10000001,
       PlanarCacheError::invalid("storage error")},
      {"error NaN",
       {face({kSquare})},
       kSquareVertices,
       kSquareTriangles,
       kNaN,
       PlanarCacheError::invalid("storage error")},
      {"error infinite",
       {face({kSquare})},
       kSquareVertices,
       kSquareTriangles,
       kInf,
       PlanarCacheError::invalid("storage error")},
      {"ring counts",
       {unequal_rings},
       kSquareVertices,
       kSquareTriangles,
       kError,
       PlanarCacheError::invalid("UV/world ring layout")},
      {"uv layout",
       {face({{{0, 0}, {1, 0}}})},
       kSquareVertices,
       kSquareTriangles,
       kError,
       PlanarCacheError::from_region(PlanarRegionError::of(PlanarRegionError::Kind::InvalidInput))},
      {"point counts",
       {unequal_points},
       kSquareVertices,
       kSquareTriangles,
       kError,
       PlanarCacheError::invalid("UV/world point layout")},
      {"displaced",
       {far},
       kSquareVertices,
       kSquareTriangles,
       0.0001,
       PlanarCacheError::invalid("boundary exceeds storage displacement")},
      {"beyond f32",
       {too_far},
       kSquareVertices,
       kSquareTriangles,
       kError,
       PlanarCacheError::invalid("boundary exceeds storage displacement")},
      {"NaN position",
       {not_finite},
       kSquareVertices,
       kSquareTriangles,
       kError,
       PlanarCacheError::invalid("boundary exceeds storage displacement")},
      {"ambiguous",
       {ambiguous},
       kSquareVertices,
       kSquareTriangles,
       kError,
       PlanarCacheError::invalid("quantized boundary vertex has ambiguous UV identity")},
      {"ambiguous first",
       {ambiguous_then_far},
       kSquareVertices,
       kSquareTriangles,
       kError,
       PlanarCacheError::invalid("quantized boundary vertex has ambiguous UV identity")},
      {"vertex one step off",
       {face({kSquare})},
       off_by_one_step,
       kSquareTriangles,
       kError,
       PlanarCacheError::invalid("cache vertex is not an authoritative rounded boundary vertex")},
      {"NaN vertex",
       {face({kSquare})},
       nan_vertex,
       kSquareTriangles,
       kError,
       PlanarCacheError::invalid("cache vertex is not an authoritative rounded boundary vertex")},
      {"index",
       {face({kSquare})},
       kSquareVertices,
       {{0, 1, 2}, {0, 2, 4}},
       kError,
       PlanarCacheError::invalid("triangle index")},
      {"two faces claim it",
       {face({kSquare}), face({kSquare})},
       kSquareVertices,
       kSquareTriangles,
       kError,
       PlanarCacheError::invalid("triangle has more than one positive face attribution")},
      {"clockwise",
       {face({kSquare})},
       kSquareVertices,
       {{0, 2, 1}, {0, 2, 3}},
       kError,
       PlanarCacheError::invalid("triangle is not positively contained in a face's vertex set")},
      {"too many",
       {face({triangle})},
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
       {{0, 1, 2}, {0, 1, 2}},
       kError,
       PlanarCacheError::invalid("too many face triangles")},
      {"face without triangles",
       {face({kSquare}), face({triangle}, 5.0)},
       kSquareVertices,
       kSquareTriangles,
       kError,
       PlanarCacheError::from_region(PlanarRegionError::of(PlanarRegionError::Kind::InvalidInput))},
      {"hole in the tiling",
       {face({kSquare})},
       kSquareVertices,
       {{0, 1, 2}},
       kError,
       PlanarCacheError::from_region(PlanarRegionError::from_kernel(
           exact::KernelError::inconsistent_topology("cache boundary chain mismatch")))},
  };
  for (const Case& c : cases) {
    const auto got = verify(c.faces, c.vertices, c.triangles, c.error);
    // Stops the test before error() is called on a result that holds a value, which would be
    // undefined behaviour.
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error(), c.want) << c.what << ": " << debug_text(got.error());
  }
}

TEST(PlanarCache, Admission) {
  const auto full =
      verify({face({kSquare})}, kSquareVertices, kSquareTriangles, kError, admission::kLimitBytes);
  EXPECT_EQ(full.error(), PlanarCacheError::admission(kSquareEstimate));
  // Adding the estimate to the largest 64-bit value would wrap to 67,391 and look affordable, so
  // the check must refuse without relying on a plain sum.
  EXPECT_EQ(verify({face({kSquare})}, kSquareVertices, kSquareTriangles, kError,
                   std::numeric_limits<std::uint64_t>::max())
                .error(),
            PlanarCacheError::admission(kSquareEstimate));
  // The faces' preflights count the cache's estimate as extra: room for the cache alone is not
  // enough.
  const auto tight = verify({face({kSquare})}, kSquareVertices, kSquareTriangles, kError,
                            admission::kLimitBytes - kSquareEstimate);
  // The cache itself fits here with nothing to spare, so the refusal comes one stage later and
  // arrives wrapped as a Region error, not as the cache's own Admission.
  ASSERT_FALSE(tight.has_value());
  EXPECT_EQ(tight.error().kind, Kind::Region);
  EXPECT_EQ(tight.error().region.kind, PlanarRegionError::Kind::Admission);
}

// The storage test agrees with a never-rounded reference, including distances exactly at the
// limit, where the interval pre-test cannot decide.
TEST(PlanarCache, WithinStorageErrorIsExact) {
  // These values are exact in binary, so the distance is exactly 0.0625 and equality must count as
  // within the limit. The next double above 1.0625 must then fail.
  EXPECT_TRUE(planar_cache::within_storage_error({1.0625, 1, 1}, {1, 1, 1}, 0.0625));
  EXPECT_FALSE(
      planar_cache::within_storage_error({std::nextafter(1.0625, 2.0), 1, 1}, {1, 1, 1}, 0.0625));
  // The squared distance is exactly 0.25² + 0.25² = 0.125, but the square root is rounded, so its
  // square may fall on either side. The expected answer is therefore computed with rationals.
  EXPECT_TRUE(planar_cache::within_storage_error({0.75, 1, 1}, {1, 1, 1.25f}, std::sqrt(0.125)) ==
              (mpq_class(0.125) <= mpq_class(std::sqrt(0.125)) * mpq_class(std::sqrt(0.125))));
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int trial = 0; trial < 20000; ++trial) {
    const double e = 0.0001 + (0.1 - 0.0001) * (unit(rng) + 1) / 2;
    // Near 1e6 floats are up to 0.0625 apart, so rounding alone can exceed a small tolerance; near
    // 1 it hardly matters and the deliberate offset decides.
    const double scale = trial % 2 ? 1.0 : 1e6;
    const WorldPoint source{unit(rng) * scale, unit(rng) * scale, unit(rng) * scale};
    CacheVertex stored{static_cast<float>(source[0]), static_cast<float>(source[1]),
                       static_cast<float>(source[2])};
    // Moves one axis, in turn, by up to the whole tolerance, which brings the distance close to
    // the limit.
    stored[trial % 3] = static_cast<float>(source[trial % 3] + e * unit(rng));
    mpq_class sum = 0;
    for (int axis = 0; axis < 3; ++axis) {
      // A finite double is a fraction with a power of two below it, and float to double loses
      // nothing, so the difference is exact. Comparing squares avoids a root that would have to be
      // rounded.
      const mpq_class d = mpq_class(source[axis]) - mpq_class(static_cast<double>(stored[axis]));
      sum += d * d;
    }
    ASSERT_EQ(planar_cache::within_storage_error(source, stored, e),
              sum <= mpq_class(e) * mpq_class(e))
        << trial;
  }
}

TEST(PlanarCacheError, DebugText) {
  EXPECT_EQ(debug_text(PlanarCacheError::invalid("storage error")), "Invalid(\"storage error\")");
  EXPECT_EQ(debug_text(PlanarCacheError::from_region(PlanarRegionError::from_kernel(
                exact::KernelError::invalid_input("rings intersect or touch")))),
            "Region(Kernel(InvalidInput(\"rings intersect or touch\")))");
  EXPECT_EQ(debug_text(PlanarCacheError::admission(70000)), "Admission { bytes: 70000 }");
  EXPECT_EQ(debug_text(PlanarCacheError::of(Kind::Limit)), "Limit");
  EXPECT_EQ(debug_text(PlanarCacheError::of(Kind::Cancelled)), "Cancelled");
  // The alternate style puts each nested level on its own lines, indented by four more spaces,
  // with a trailing comma.
  EXPECT_EQ(debug_text(PlanarCacheError::invalid("storage error"), exact::DebugStyle::Alternate),
            "Invalid(\n    \"storage error\",\n)");
  EXPECT_EQ(debug_text(PlanarCacheError::admission(70000), exact::DebugStyle::Alternate),
            "Admission {\n    bytes: 70000,\n}");
  EXPECT_EQ(debug_text(PlanarCacheError::from_region(PlanarRegionError::admission(5)),
                       exact::DebugStyle::Alternate),
            "Region(\n    Admission {\n        bytes: 5,\n    },\n)");
}

}  // namespace
}  // namespace ov::kernel_adapter
