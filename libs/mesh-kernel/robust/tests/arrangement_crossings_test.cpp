#include <gtest/gtest.h>

#include <random>

#include "exact_print.hpp"
#include "mesh-kernel/robust/arrangement.hpp"
#include "mesh-kernel/robust/exact/degenerate_triangle.hpp"
#include "mesh-kernel/robust/graph_geom.hpp"

namespace ov::kernel::robust {
namespace {

ExactPoint3 p3(double x, double y, double z) { return rational::point3_from_f64(x, y, z); }
CutSegment seg(const ExactPoint3& a, const ExactPoint3& b) { return {a, b, 0}; }

// A face in the plane z = 0 (counter-clockwise seen from +z).
const Triangle9 k_flat = {0, 0, 0, 16, 0, 0, 0, 16, 0};

// The pairs (i, j) with i < j whose boxes overlap, by the definition.
OverlapPairs reference_pairs(const std::vector<SegmentBox>& b) {
  OverlapPairs out{{0}, {}};
  for (std::size_t i = 0; i < b.size(); ++i) {
    for (std::size_t j = i + 1; j < b.size(); ++j)
      if (b[i].max_x >= b[j].min_x && b[j].max_x >= b[i].min_x && b[i].max_y >= b[j].min_y &&
          b[j].max_y >= b[i].min_y)
        out.partners.push_back(static_cast<std::uint32_t>(j));
    out.row_starts.push_back(static_cast<std::uint32_t>(out.partners.size()));
  }
  return out;
}

TEST(ArrangementCrossings, OverlapPairsAgreeAcrossTheBruteForceLimit) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> pos(-100, 100), len(0, 30);
  for (const bool long_in_x : {false, true}) {
    for (const std::size_t n : {std::size_t{64}, std::size_t{65}, std::size_t{700}}) {
      std::vector<SegmentBox> boxes;
      for (std::size_t i = 0; i < n; ++i) {
        const double x = pos(rng), y = pos(rng);
        const double w = long_in_x ? 4 * len(rng) : len(rng),
                     h = long_in_x ? len(rng) / 8 : len(rng);
        boxes.push_back({x, y, x + w, y + h});
      }
      boxes[3] = boxes[7];  // identical boxes overlap
      const std::optional<OverlapPairs> got = arrangement::box_overlap_pairs(boxes, nullptr);
      ASSERT_TRUE(got.has_value());
      const OverlapPairs want = reference_pairs(boxes);
      EXPECT_EQ(got->row_starts, want.row_starts) << n;
      EXPECT_EQ(got->partners, want.partners) << n;
    }
  }
  // Cancellation is polled by the sweep only.
  CancelFlag flag;
  flag.cancel();
  std::vector<SegmentBox> boxes(65, SegmentBox{0, 0, 1, 1});
  EXPECT_FALSE(arrangement::box_overlap_pairs(boxes, &flag).has_value());
  boxes.resize(64);
  EXPECT_EQ(arrangement::box_overlap_pairs(boxes, &flag)->partners.size(), 64u * 63u / 2u);
}

TEST(ArrangementCrossings, ApproximationsAndBoxes) {
  const auto third = arrangement::approx_difference(Rational::from_fraction(1, 3), Rational(0));
  EXPECT_EQ(third.value, 1.0 / 3.0);
  EXPECT_FALSE(third.exact);
  const auto neg = arrangement::approx_difference(Rational::from_fraction(1, 4), Rational(1));
  EXPECT_EQ(neg.value, -0.75);
  EXPECT_TRUE(neg.exact);
  EXPECT_TRUE(arrangement::quotient_to_f64(0, -3).exact);
  EXPECT_EQ(arrangement::quotient_to_f64(-6, -4).value, 1.5);
  // A segment parallel to the x axis still has height: twice the pad.
  const SegmentBox b = arrangement::segment_box({1, 5}, {3, 5});
  EXPECT_LT(b.min_y, 5.0);
  EXPECT_GT(b.max_y, 5.0);
  EXPECT_EQ(b.min_x, 1 - (1e-15 + 2.2250738585072014e-308));
  const SegmentBox nan = arrangement::segment_box({std::nan(""), 0}, {2, 0});
  EXPECT_EQ(nan.max_x, 2 + (2e-15 + 2.2250738585072014e-308));
}

// The axis from the floating normal is the exact frame's: on random triangles, on faces whose
// normal ties two or three components exactly (the higher axis wins) or nearly, far from the
// origin, and so small that the products underflow.
TEST(ArrangementCrossings, FaceAxisIsTheFramesAxis) {
  const std::vector<Triangle9> table = {
      k_flat,
      {0, 0, 0, 1, -1, 0, 0, 0, 1},                // normal (−1, −1, 0): x and y tie
      {1, 0, 0, 0, 1, 0, 0, 0, 1},                 // (1, 1, 1): all three tie
      {0, 0, 0, 0, 1, 0, 1, 0, 1},                 // (1, 0, −1): x and z tie
      {0, 0, 0, 1, 0, 0, 0, 0x1p-60, 1},           // nearly the tie of y and z
      {1e-300, 0, 0, 0, 1e-300, 0, 0, 0, 1e-300},  // products underflow
      {1e6, 1e6, 1e6, 1e6 + 1, 1e6, 1e6, 1e6, 1e6 + 1, 1e6 + 1},
  };
  for (const Triangle9& t : table)
    EXPECT_EQ(arrangement::face_axis(t), arrangement::face_frame(t).axis);
  std::mt19937_64 rng(20261219);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int iter = 0; iter < 3000; ++iter) {
    Triangle9 t;
    const double far = iter % 3 == 0 ? 1e3 : 1.0, size = iter % 5 == 0 ? 1e-9 : 1.0;
    for (int k = 0; k < 3; ++k) t[k] = unit(rng) * far;
    for (int c = 1; c < 3; ++c)
      for (int k = 0; k < 3; ++k) t[3 * c + k] = t[k] + unit(rng) * size;
    // Every fourth triangle has two edges of equal components on two axes: a tie or near one.
    if (iter % 4 == 0) t[7] = t[1] + (t[6] - t[0]) * (iter % 8 == 0 ? 1.0 : 1.0 + 0x1p-40);
    if (graph_geom::triangle_is_degenerate(t)) continue;
    ASSERT_EQ(arrangement::face_axis(t), arrangement::face_frame(t).axis) << iter;
  }
}

// The lazily evaluated test answers as the four orientations do, on every choice of four
// vertex ids (repeats included) among points of a small grid, many of them collinear.
TEST(ArrangementCrossings, LazyProperCrossingTestAgreesWithTheFourOrientations) {
  std::vector<ExactPoint2> points;
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y) points.push_back({Rational(x), Rational(y)});
  std::vector<CdtApprox> approx;
  for (const ExactPoint2& p : points)
    approx.push_back({rational::to_f64(p.x), rational::to_f64(p.y)});
  const std::vector<HomogeneousPoint2> h = rational::points2_to_homogeneous(points);
  const std::uint64_t n = points.size();
  int proper = 0;
  for (std::uint64_t s0 = 0; s0 < n; ++s0)
    for (std::uint64_t s1 = 0; s1 < n; ++s1)
      for (std::uint64_t t0 = 0; t0 < n; ++t0)
        for (std::uint64_t t1 = 0; t1 < n; ++t1) {
          const bool want =
              arrangement::crosses_properly(arrangement::orient_vertices(approx, h, s0, s1, t0),
                                            arrangement::orient_vertices(approx, h, s0, s1, t1),
                                            arrangement::orient_vertices(approx, h, t0, t1, s0),
                                            arrangement::orient_vertices(approx, h, t0, t1, s1));
          ASSERT_EQ(arrangement::segments_cross_properly(approx, h, s0, s1, t0, t1), want)
              << s0 << s1 << t0 << t1;
          proper += want ? 1 : 0;
        }
  EXPECT_GT(proper, 0);
}

TEST(ArrangementCrossings, OnlyProperCrossingsAddPoints) {
  const ExactPoint3 a = p3(2, 2, 0), b = p3(8, 8, 0), c = p3(2, 8, 0), d = p3(8, 2, 0);
  const std::vector<ExactPoint3> ends = {a, b, c, d};
  struct Case {
    const char* name;
    std::vector<CutSegment> segments;
    std::size_t added;
  };
  const Case cases[] = {
      {"X", {seg(a, b), seg(c, d)}, 1},
      {"shared end", {seg(a, b), seg(a, c)}, 0},
      {"T", {seg(a, b), seg(c, p3(5, 5, 0))}, 0},
      {"collinear overlap", {seg(a, p3(6, 6, 0)), seg(p3(4, 4, 0), b)}, 0},
      {"three through one point", {seg(a, b), seg(c, d), seg(p3(5, 1, 0), p3(5, 9, 0))}, 1},
      // A cut's pieces share their ends: one piece crosses, or the shared end lies on the line.
      {"chain across", {seg(a, p3(5, 3, 0)), seg(p3(5, 3, 0), b), seg(c, d)}, 1},
      {"chain through an end", {seg(a, p3(5, 5, 0)), seg(p3(5, 5, 0), p3(7, 1, 0)), seg(c, d)}, 0},
  };
  for (const Case& cs : cases) {
    FaceCuts cuts;
    cuts.segments = cs.segments;
    const auto out = arrangement::face_crossings(k_flat, cuts, nullptr);
    ASSERT_TRUE(out.has_value()) << cs.name;
    std::size_t ends_count = 0;
    ProjectionSet seen;
    for (const CutSegment& s : cs.segments) {
      ends_count += seen.insert(rational::project_point(s.start, 2)).second;
      ends_count += seen.insert(rational::project_point(s.end, 2)).second;
    }
    EXPECT_EQ(out->size(), ends_count + cs.added) << cs.name;
  }
  // A crossing equal to a cut point is not added again; repeated cut points are dropped.
  FaceCuts cuts;
  cuts.points = {{p3(5, 5, 0), 1}, {p3(1, 1, 0), 2}, {p3(5, 5, 0), 3}};
  cuts.segments = {seg(a, b), seg(c, d)};
  const auto out = arrangement::face_crossings(k_flat, cuts, nullptr);
  EXPECT_EQ(*out, (std::vector<ExactPoint3>{p3(5, 5, 0), p3(1, 1, 0), a, b, c, d}));
}

TEST(ArrangementCrossings, CrossingPointIsExactOnBothSegmentsAndInThePlane) {
  // A tilted face; the segments' ends are exact points of its plane.
  const Triangle9 tri = {0.5, 0, 0.25, 7, 1, 3.5, 1, 9, -2};
  const FaceFrame f = arrangement::face_frame(tri);
  auto at = [&](long u, long v) {  // corner a + u/7 (b − a) + v/11 (c − a)
    const Rational ru = Rational::from_fraction(u, 7), rv = Rational::from_fraction(v, 11);
    const ExactPoint3& A = f.corners[0];
    const ExactPoint3& B = f.corners[1];
    const ExactPoint3& C = f.corners[2];
    return ExactPoint3{A.x + (B.x - A.x) * ru + (C.x - A.x) * rv,
                       A.y + (B.y - A.y) * ru + (C.y - A.y) * rv,
                       A.z + (B.z - A.z) * ru + (C.z - A.z) * rv};
  };
  FaceCuts cuts;
  cuts.segments = {seg(at(1, 1), at(5, 4)), seg(at(1, 5), at(4, 1))};
  const auto out = arrangement::face_crossings(tri, cuts, nullptr);
  ASSERT_EQ(out->size(), 5u);
  const ExactPoint3& x = out->back();
  EXPECT_TRUE(graph_geom::point_on_segment(x, cuts.segments[0].start, cuts.segments[0].end));
  EXPECT_TRUE(graph_geom::point_on_segment(x, cuts.segments[1].start, cuts.segments[1].end));
  const ExactPoint3 ax{x.x - f.corners[0].x, x.y - f.corners[0].y, x.z - f.corners[0].z};
  EXPECT_TRUE(predicates::dot(ax, f.normal).is_zero());
}

TEST(ArrangementCrossings, CancelBeforeTheCall) {
  CancelFlag flag;
  flag.cancel();
  FaceCuts apart;  // no overlapping boxes: nothing polls the flag
  apart.segments = {seg(p3(1, 1, 0), p3(2, 1, 0)), seg(p3(5, 5, 0), p3(6, 5, 0))};
  EXPECT_TRUE(arrangement::face_crossings(k_flat, apart, &flag).has_value());
  FaceCuts touching = apart;
  touching.segments.push_back(seg(p3(1, 1, 0), p3(1, 2, 0)));
  EXPECT_FALSE(arrangement::face_crossings(k_flat, touching, &flag).has_value());
  FaceCuts many;
  for (int i = 0; i < 65; ++i)
    many.segments.push_back(seg(p3(0.1 * i, 0.05, 0), p3(0.1 * i + 0.01, 0.05, 0)));
  EXPECT_FALSE(arrangement::face_crossings(k_flat, many, &flag).has_value());
}

}  // namespace
}  // namespace ov::kernel::robust
