/*
 * Checks how one face is cut by points and segments, using exact arithmetic so that comparisons
 * need no tolerance. Each arrangement is judged by a shared validity check on its triangles, area
 * and segment coverage, and the hand-made cases also name the edge pieces they expect. Further
 * tests cover the orientation flag on faces that are hard for floating point, random cuts on a
 * tilted face, and the counters. The checks rely on the face's three corners being vertices 0, 1
 * and 2 in input order.
 */
#include "mesh-kernel/robust/arrangement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "exact_print.hpp"
#include "mesh-kernel/robust/graph_geom.hpp"

namespace ov::kernel::robust {
namespace {

using Edge = std::pair<std::uint64_t, std::uint64_t>;

ExactPoint3 p3(double x, double y, double z) { return rational::point3_from_f64(x, y, z); }
CutSegment seg(const ExactPoint3& a, const ExactPoint3& b) { return {a, b, 0}; }

// Edges are stored with the lower id first, so two triangles that walk a shared edge in opposite
// directions yield one entry.
std::set<Edge> edges_of(const FaceArrangement& f) {
  std::set<Edge> out;
  for (const CdtTriple& t : f.triangles)
    for (int k = 0; k < 3; ++k)
      out.insert({std::min(t[k], t[(k + 1) % 3]), std::max(t[k], t[(k + 1) % 3])});
  return out;
}

// A point that is absent yields vertices.size(), an id no valid triangle uses, so a later edge
// lookup fails as a missing piece.
std::uint64_t id_of(const FaceArrangement& f, const ExactPoint3& p) {
  return static_cast<std::uint64_t>(std::find(f.vertices.begin(), f.vertices.end(), p) -
                                    f.vertices.begin());
}

// Every segment is covered by triangle edges between consecutive vertices lying on it, and the
// projected triangles (counter-clockwise) sum to the face's projected area.
void expect_arrangement_valid(const Triangle9& tri, const std::vector<CutSegment>& segments,
                              const FaceArrangement& f) {
  const FaceFrame frame = arrangement::face_frame(tri);
  std::vector<ExactPoint2> proj;
  for (const ExactPoint3& v : f.vertices) proj.push_back(rational::project_point(v, frame.axis));
  // Twice the signed area in the projection, positive for counter-clockwise order; leaving out the
  // halving changes neither signs nor equality.
  auto area2 = [&](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    return (proj[b].x - proj[a].x) * (proj[c].y - proj[a].y) -
           (proj[b].y - proj[a].y) * (proj[c].x - proj[a].x);
  };
  Rational total;
  for (const CdtTriple& t : f.triangles) {
    for (const std::uint64_t v : t) ASSERT_LT(v, f.vertices.size());
    // Strictly positive, so a triangle with no area fails as well as one turned the wrong way.
    ASSERT_GT(area2(t[0], t[1], t[2]).sign(), 0);
    total = total + area2(t[0], t[1], t[2]);
  }
  // The corners keep their input order, so this sign is the winding of the face itself, while the
  // triangles stay counter-clockwise either way. For corners (0, 0), (0, 16), (16, 0) it is −256:
  // flipped must be set and the total must be 256.
  Rational base = area2(0, 1, 2);
  EXPECT_EQ(base.sign() < 0, f.flipped);
  if (base.sign() < 0) base = -base;
  EXPECT_EQ(total, base);
  const std::set<Edge> edges = edges_of(f);
  for (const CutSegment& s : segments) {
    std::vector<std::pair<Rational, std::uint64_t>> on;
    const ExactPoint3 d{s.end.x - s.start.x, s.end.y - s.start.y, s.end.z - s.start.z};
    for (std::uint64_t v = 0; v < f.vertices.size(); ++v)
      if (graph_geom::point_on_segment(f.vertices[v], s.start, s.end)) {
        const ExactPoint3 w{f.vertices[v].x - s.start.x, f.vertices[v].y - s.start.y,
                            f.vertices[v].z - s.start.z};
        // The dot product grows along the segment, so it sorts the vertices without a division.
        // From (2, 2) to (8, 8), d is (6, 6): the start gets 0, (5, 5) gets 36 and the end gets
        // 72.
        on.push_back({predicates::dot(w, d), v});
      }
    std::sort(on.begin(), on.end());
    // Neighbours in this order must be joined by an edge. An edge that jumped over a vertex on the
    // segment would leave these shorter pieces missing.
    for (std::size_t k = 1; k < on.size(); ++k)
      EXPECT_TRUE(edges.contains(
          {std::min(on[k - 1].second, on[k].second), std::max(on[k - 1].second, on[k].second)}))
          << "piece " << on[k - 1].second << "-" << on[k].second << " missing";
  }
}

const Triangle9 k_flat = {0, 0, 0, 16, 0, 0, 0, 16, 0};

TEST(Arrangement, SegmentsSplitAtEveryVertexOnThem) {
  // The segments a–b and c–d cross at m, since m has x = y and x + y = 10. Point b lies on the
  // slanted side, where x + y = 16.
  const ExactPoint3 a = p3(2, 2, 0), b = p3(8, 8, 0), c = p3(2, 8, 0), d = p3(8, 2, 0),
                    m = p3(5, 5, 0);
  struct Case {
    const char* name;
    std::vector<CutSegment> segments;
    std::vector<ExactPoint3> points;
    std::size_t vertices;
    std::vector<std::pair<ExactPoint3, ExactPoint3>> pieces;
  };
  // The vertex counts include the three corners. The T-junction adds a, b, c and m, giving 7; in
  // the X the crossing m is not among the inputs and is added to the four ends, giving 8. For the
  // corner-to-corner segment the ends are corners already, so just the two points are added,
  // giving 5.
  const Case cases[] = {
      {"T-junction", {seg(a, b), seg(c, m)}, {}, 7, {{a, m}, {m, b}, {c, m}}},
      {"X", {seg(a, b), seg(c, d)}, {}, 8, {{a, m}, {m, b}, {c, m}, {m, d}}},
      {"collinear overlap",
       {seg(a, p3(6, 6, 0)), seg(p3(4, 4, 0), b)},
       {},
       7,
       {{a, p3(4, 4, 0)}, {p3(4, 4, 0), p3(6, 6, 0)}, {p3(6, 6, 0), b}}},
      {"registered point", {seg(a, b)}, {m, p3(1, 9, 0)}, 7, {{a, m}, {m, b}}},
      {"corner to corner",
       {seg(p3(16, 0, 0), p3(0, 16, 0))},
       {m, p3(8, 8, 0)},
       5,
       {{p3(16, 0, 0), p3(8, 8, 0)}, {p3(8, 8, 0), p3(0, 16, 0)}}},
  };
  for (const Case& cs : cases) {
    const auto f = arrangement::build_face(k_flat, cs.points, cs.segments, nullptr);
    ASSERT_TRUE(f.has_value()) << cs.name;
    EXPECT_EQ(f->vertices.size(), cs.vertices) << cs.name;
    EXPECT_FALSE(f->flipped);
    expect_arrangement_valid(k_flat, cs.segments, *f);
    const std::set<Edge> edges = edges_of(*f);
    // These pieces are written out by hand, so they also catch a vertex that is absent altogether,
    // which the general check would not notice.
    for (const auto& [u, v] : cs.pieces) {
      const std::uint64_t iu = id_of(*f, u), iv = id_of(*f, v);
      EXPECT_TRUE(edges.contains({std::min(iu, iv), std::max(iu, iv)})) << cs.name;
    }
  }
  // The corners come first: a corner-to-corner segment keeps ids 1 and 2.
  const auto f =
      arrangement::build_face(k_flat, {}, std::vector{seg(p3(16, 0, 0), p3(0, 16, 0))}, nullptr);
  EXPECT_EQ(f->vertices.size(), 3u);
  // A segment that runs along a whole side splits nothing, and the face remains a single triangle.
  EXPECT_EQ(f->triangles, (std::vector<CdtTriple>{{0, 1, 2}}));
}

TEST(Arrangement, FlippedWhenTheNormalPointsDownTheAxis) {
  // The inner point (4, 4) gives three triangles with doubled areas 64, 64 and 128, which add up
  // to the 256 of the whole face.
  const Triangle9 clockwise = {0, 0, 0, 0, 16, 0, 16, 0, 0};
  const auto f = arrangement::build_face(clockwise, std::vector{p3(4, 4, 0)}, {}, nullptr);
  EXPECT_TRUE(f->flipped);
  expect_arrangement_valid(clockwise, {}, *f);
  const Triangle9 side = {0, 0, 0, 0, 0, 5, 0, 5, 0};  // normal −x
  EXPECT_TRUE(arrangement::build_face(side, {}, {}, nullptr)->flipped);
  // As the exact normal's component on the frame's axis says, also for faces whose floating
  // normal cannot vouch for it (products that underflow, a near tie of the components).
  const std::vector<Triangle9> faces = {
      {1e-300, 0, 0, 0, 1e-300, 0, 0, 0, 1e-300},
      {0, 1e-300, 0, 1e-300, 0, 0, 0, 0, 1e-300},
      {0, 0, 0, 1, 0, 0, 0, 0x1p-60, -1},
      {0, 0, 0, 0, 0x1p-60, -1, 1, 0, 0},
      {1e6, 1e6, 1e6, 1e6 + 1, 1e6, 1e6, 1e6, 1e6, 1e6 + 1},
  };
  for (const Triangle9& t : faces) {
    // The sign of the exact normal is the reference. In the second face each component is −1e-300
    // · 1e-300, too small for a double, yet still negative as a rational. The third and fourth
    // faces have the normals (0, 1, 2^-60) and (0, −1, −2^-60), so they must give opposite
    // answers.
    const FaceFrame frame = arrangement::face_frame(t);
    const Rational& c =
        frame.axis == 0 ? frame.normal.x : (frame.axis == 1 ? frame.normal.y : frame.normal.z);
    EXPECT_EQ(arrangement::build_face(t, {}, {}, nullptr)->flipped, c.sign() < 0);
  }
}

TEST(Arrangement, RandomCutsOnATiltedFace) {
  std::mt19937_64 rng(21);
  const Triangle9 tri = {0.5, 0, 0.25, 7, 1, 3.5, 1, 9, -2};
  const FaceFrame f = arrangement::face_frame(tri);
  // Walks u/den along one side and v/den along the other from corner 0. The fractions are
  // rational, so the point lies exactly in the plane of the face, and inside it as long as u + v
  // does not exceed den.
  auto at = [&](long u, long v, long den) {
    const Rational ru = Rational::from_fraction(u, den), rv = Rational::from_fraction(v, den);
    const ExactPoint3& A = f.corners[0];
    const ExactPoint3& B = f.corners[1];
    const ExactPoint3& C = f.corners[2];
    return ExactPoint3{A.x + (B.x - A.x) * ru + (C.x - A.x) * rv,
                       A.y + (B.y - A.y) * ru + (C.y - A.y) * rv,
                       A.z + (B.z - A.z) * ru + (C.z - A.z) * rv};
  };
  for (int trial = 0; trial < 12; ++trial) {
    // A denominator of 6 leaves just 7 · 8 / 2 = 28 possible points, which makes shared ends,
    // overlaps and points on segments likely; 97 leaves 4851, so such meetings are rare.
    const long den = trial % 2 ? 6 : 97;
    std::uniform_int_distribution<long> coord(0, den);
    auto random_point = [&] {
      for (;;) {
        const long u = coord(rng), v = coord(rng);
        if (u + v <= den) return at(u, v, den);
      }
    };
    std::vector<CutSegment> segments;
    for (int i = 0; i < 4 + trial * 2; ++i) {
      CutSegment s = seg(random_point(), random_point());
      // Both ends can be drawn alike, above all on the coarse grid; such a segment has no length
      // and is dropped.
      if (!(s.start == s.end)) segments.push_back(std::move(s));
    }
    std::vector<ExactPoint3> points;
    for (int i = 0; i < trial; ++i) points.push_back(random_point());
    const auto result = arrangement::build_face(tri, points, segments, nullptr);
    ASSERT_TRUE(result.has_value());
    expect_arrangement_valid(tri, segments, *result);
  }
}

// The counters a call is given take its sizes and phase times; a call without them leaves every
// set of counters alone.
TEST(Arrangement, CountersCancelAndText) {
  ArrangementCounters counters;
  CancelFlag flag;
  flag.cancel();
  // The cancelled call gives no arrangement but is still counted, which is why two calls are
  // expected below although just one succeeds with counters.
  EXPECT_FALSE(arrangement::build_face(k_flat, {}, {}, &flag, &counters).has_value());
  const std::vector<CutSegment> segs = {seg(p3(1, 1, 0), p3(2, 3, 0))};
  const std::vector<ExactPoint3> points = {p3(4, 4, 0), p3(5, 1, 0)};
  ASSERT_TRUE(arrangement::build_face(k_flat, points, segs, nullptr, &counters).has_value());
  ASSERT_TRUE(arrangement::build_face(k_flat, points, segs, nullptr).has_value());
  const ArrangementCounterValues v = arrangement::take_counters(counters);
  EXPECT_EQ(v.calls, 2u);
  EXPECT_EQ(v.segs, 1u);
  EXPECT_EQ(v.pts, 2u);
  EXPECT_GT(v.setup_ns + v.cdt_ns, 0u);  // the clock was read
  // Taking the values also resets them, so a second take starts from zero.
  EXPECT_EQ(arrangement::take_counters(counters).calls, 0u);
  // Times are nanoseconds printed as seconds with three decimals: 1500000 becomes 0.002, 250000
  // rounds down to 0.000 and 123456789 becomes 0.123.
  EXPECT_EQ(arrangement::counters_text({1500000, 250000, 2000000000, 0, 123456789, 3, 4, 5}),
            "setup 0.002s (norm 0.000s), crossings 2.000s, on-seg 0.000s, cdt 0.123s (3 calls, 4 "
            "segs, 5 pts)");
}

}  // namespace
}  // namespace ov::kernel::robust
