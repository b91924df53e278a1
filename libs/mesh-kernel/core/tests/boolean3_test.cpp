// Shadow predicates and the crossing / winding stage of the fast Boolean.

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mesh-kernel/boolean3.hpp"
#include "mesh-kernel/boolean3_kernels.hpp"
#include "mesh-kernel/concatenate.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

namespace bk = boolean3_kernels;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ShadowPredicates, PerturbedComparison) {
  EXPECT_TRUE(bk::perturbed_less(1, 0, 2, 0, 1));
  EXPECT_FALSE(bk::perturbed_less(2, 0, 1, 0, 1));
  // Ties: P's term, times the perturbation sign, against Q's.
  EXPECT_TRUE(bk::perturbed_less(1, -1, 1, 0, 1));
  EXPECT_FALSE(bk::perturbed_less(1, -1, 1, 0, -1));
  EXPECT_FALSE(bk::perturbed_less(1, 0, 1, 0, 1));
  EXPECT_FALSE(bk::perturbed_less(kNaN, -1, 1, 0, 1));
  EXPECT_FALSE(bk::perturbed_less(1, -1, kNaN, 0, 1));
}

TEST(ShadowPredicates, InterpolationAndSegmentFallbacks) {
  const bk::Point2 mid = bk::interpolate_at({0, 0, 10}, {2, 4, 20}, 0.5);
  EXPECT_DOUBLE_EQ(mid.b, 1.0);
  EXPECT_DOUBLE_EQ(mid.c, 12.5);
  // Equal abscissae or a non-finite difference: the first point's values.
  const bk::Point2 flat = bk::interpolate_at({1, 3, 5}, {1, 7, 9}, 1.0);
  EXPECT_EQ(flat.b, 3.0);
  EXPECT_EQ(flat.c, 5.0);
  const bk::Point2 inf = bk::interpolate_at({0, 3, 5}, {1, kInf, 9}, 0.5);
  EXPECT_EQ(inf.b, 3.0);
  // Segments (first, crossing, carried) crossing at a = 1.
  const bk::SegmentCrossing c = bk::intersect_segments({0, 0, 0}, {2, 2, 4}, {0, 2, 1}, {2, 0, 1});
  EXPECT_DOUBLE_EQ(c.a, 1.0);
  EXPECT_DOUBLE_EQ(c.b, 1.0);
  EXPECT_DOUBLE_EQ(c.c_a, 2.0);
  EXPECT_DOUBLE_EQ(c.c_b, 1.0);
  // Parallel coincident segments: the parameter is not finite and the base end is taken.
  const bk::SegmentCrossing same =
      bk::intersect_segments({0, 1, 0}, {2, 1, 0}, {0, 1, 5}, {2, 1, 5});
  EXPECT_EQ(same.a, 2.0);
  EXPECT_EQ(same.c_b, 5.0);
}

// The top face of the box Q whose corners are at (0..1)^2 x {1}.
std::int32_t top_face(const Solid& q) {
  for (std::size_t f = 0; f < q.num_faces(); ++f) {
    bool top = true;
    for (int k = 0; k < 3; ++k) top = top && q.vert_pos[q.halfedge[3 * f + k].start_vert].z == 1.0;
    if (top && q.face_normal[f].z > 0) {
      // A face that covers the point (0.4, 0.3) in x-y.
      Vec2 a{}, b{}, c{};
      const Vec3 p0 = q.vert_pos[q.halfedge[3 * f].start_vert];
      const Vec3 p1 = q.vert_pos[q.halfedge[3 * f + 1].start_vert];
      const Vec3 p2 = q.vert_pos[q.halfedge[3 * f + 2].start_vert];
      a = {p0.x, p0.y}, b = {p1.x, p1.y}, c = {p2.x, p2.y};
      const Vec2 v{0.4, 0.3};
      if (cross(b - a, v - a) > 0 && cross(c - b, v - b) > 0 && cross(a - c, v - c) > 0)
        return static_cast<std::int32_t>(f);
    }
  }
  return -1;
}

std::int32_t vertex_at(const Solid& s, Vec3 p) {
  for (std::size_t v = 0; v < s.vert_pos.size(); ++v)
    if (s.vert_pos[v] == p) return static_cast<std::int32_t>(v);
  return -1;
}

TEST(ShadowPredicates, VertexUnderFaceAndOnFace) {
  const Solid q = test::unit_box();
  const std::int32_t f = top_face(q);
  ASSERT_GE(f, 0);
  // A vertex of P inside Q, under the top face: count +1 and the face's height.
  const Solid inside = test::box_solid({0.4, 0.3, 0.2}, {0.6, 0.5, 0.4});
  const std::int32_t v = vertex_at(inside, {0.4, 0.3, 0.2});
  const bk::FaceShadow s = bk::vertex_face_shadow(v, f, inside, q, false, true);
  EXPECT_EQ(s.count, 1);
  EXPECT_DOUBLE_EQ(s.z, 1.0);
  // A vertex of P exactly in the face's plane counts as under a face whose normal points up,
  // for every operation (P's vertex carries no z term).
  const Solid level = test::box_solid({0.4, 0.3, 1.0}, {0.6, 0.5, 1.2});
  const std::int32_t w = vertex_at(level, {0.4, 0.3, 1.0});
  EXPECT_EQ(bk::vertex_face_shadow(w, f, level, q, true, true).count, 1);
  EXPECT_EQ(bk::vertex_face_shadow(w, f, level, q, false, true).count, 1);
  // Roles swapped: a vertex of Q on P's top face is above it exactly when s_P times the face
  // normal's z is negative, so Union and the others disagree.
  const std::int32_t wq = vertex_at(level, {0.4, 0.3, 1.0});
  const bk::FaceShadow uni = bk::vertex_face_shadow(wq, f, level, q, true, false);
  const bk::FaceShadow dif = bk::vertex_face_shadow(wq, f, level, q, false, false);
  EXPECT_NE(uni.count, dif.count);
}

TEST(ShadowPredicates, EdgeCrossingAFace) {
  const Solid q = test::unit_box();
  const std::int32_t f = top_face(q);
  // A vertical box edge at (0.4, 0.3) from z = 0.5 to 1.5 crosses the top face at z = 1.
  const Solid tall = test::box_solid({0.4, 0.3, 0.5}, {0.45, 0.35, 1.5});
  const std::int32_t a = vertex_at(tall, {0.4, 0.3, 0.5});
  const std::int32_t b = vertex_at(tall, {0.4, 0.3, 1.5});
  std::int32_t h = -1;
  for (std::size_t e = 0; e < tall.halfedge.size(); ++e) {
    const Halfedge& he = tall.halfedge[e];
    if (he.start_vert == std::min(a, b) && he.end_vert == std::max(a, b))
      h = static_cast<std::int32_t>(e);
  }
  ASSERT_GE(h, 0);
  const bk::EdgeFace c = bk::edge_face_crossing(h, f, tall, q, tall, q, false, true);
  EXPECT_NE(c.count, 0);
  EXPECT_DOUBLE_EQ(c.point.x, 0.4);
  EXPECT_DOUBLE_EQ(c.point.y, 0.3);
  EXPECT_DOUBLE_EQ(c.point.z, 1.0);
}

TEST(IntersectAndWind, NestedBoxesHaveNoCrossingsAndWindOnce) {
  const Solid p = test::box_solid({0.25, 0.25, 0.25}, {0.75, 0.75, 0.75});
  const Solid q = test::unit_box();
  for (BooleanOp op : {BooleanOp::Union, BooleanOp::Difference}) {
    const auto r = boolean3::intersect_and_wind(p, q, op, nullptr);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->valid);
    EXPECT_EQ(r->is_union, op == BooleanOp::Union);
    EXPECT_TRUE(r->pairs_pq.empty());
    EXPECT_TRUE(r->pairs_qp.empty());
    EXPECT_EQ(r->winding_p, std::vector<std::int32_t>(p.vert_pos.size(), 1));
    EXPECT_EQ(r->winding_q, std::vector<std::int32_t>(q.vert_pos.size(), 0));
  }
}

TEST(IntersectAndWind, OverlappingBoxesCrossInBothDirectionsSorted) {
  const Solid p = test::unit_box();
  const Solid q = test::unit_box({0.5, 0.5, 0.5});
  const auto r = boolean3::intersect_and_wind(p, q, BooleanOp::Intersection, nullptr);
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->pairs_pq.empty());
  ASSERT_FALSE(r->pairs_qp.empty());
  EXPECT_EQ(r->counts_pq.size(), r->pairs_pq.size());
  EXPECT_EQ(r->points_qp.size(), r->pairs_qp.size());
  for (std::size_t i = 1; i < r->pairs_pq.size(); ++i)
    EXPECT_LE(r->pairs_pq[i - 1], r->pairs_pq[i]);
  for (std::size_t i = 0; i < r->pairs_pq.size(); ++i) {
    const Halfedge& h = p.halfedge[r->pairs_pq[i].first];
    EXPECT_LT(h.start_vert, h.end_vert);
    EXPECT_NE(r->counts_pq[i], 0);
  }
  // Exactly one corner of each box lies inside the other.
  EXPECT_EQ(std::count(r->winding_p.begin(), r->winding_p.end(), 1), 1);
  EXPECT_EQ(std::count(r->winding_q.begin(), r->winding_q.end(), 1), 1);
}

TEST(IntersectAndWind, TrivialCasesAndCancellation) {
  const Solid p = test::unit_box();
  const Solid far = test::unit_box({5, 0, 0});
  CancelFlag set;
  set.cancel();
  // Disjoint boxes: no crossings, all zero, and the flag is not read.
  const auto r = boolean3::intersect_and_wind(p, far, BooleanOp::Union, &set);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->valid);
  EXPECT_EQ(r->winding_p, std::vector<std::int32_t>(8, 0));
  EXPECT_EQ(r->winding_q, std::vector<std::int32_t>(8, 0));
  // Touching boxes meet and run the full stage, which sees the flag.
  EXPECT_FALSE(boolean3::intersect_and_wind(p, test::unit_box({1, 0, 0}), BooleanOp::Union, &set)
                   .has_value());
}

// A solid whose face tree was dropped: its edges are queried one by one, and queries of its
// faces find none.
// A fine ball with 1,600 small boxes through its surface: tens of thousands of crossings, so
// that a direction's list is long enough to be ordered on the pool.
Solid boxes_through_the_ball() {
  std::vector<Solid> boxes;
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 40; ++j) {
      const double a = 0.155 * i + 0.01, b = 0.075 * j + 0.12;
      const Vec3 c{std::cos(a) * std::sin(b), std::sin(a) * std::sin(b), std::cos(b)};
      boxes.push_back(test::box_solid(c - Vec3{0.03, 0.03, 0.03}, c + Vec3{0.03, 0.03, 0.03}));
    }
  std::vector<const Solid*> parts;
  for (const Solid& b : boxes) parts.push_back(&b);
  return compose::concatenate(parts);
}

Solid without_tree(Solid s) {
  s.collider = Collider{};
  return s;
}

// The crossings found from the two trees' overlapping face pairs are those of the query of
// every edge on its own: the same pairs in the same order with the same counts and points, in
// both directions and on any number of threads. Touching and coplanar boxes give the
// crossings that only the perturbation decides; the spheres are large enough for the parts
// of the walk to run on the pool.
TEST(IntersectAndWind, FacePairWalkFindsTheCrossingsOfTheEdgeByEdgeQuery) {
  struct Case {
    const char* name;
    Solid p, q;
  };
  const Case cases[] = {
      {"overlapping boxes", test::unit_box(), test::unit_box({0.5, 0.5, 0.5})},
      {"touching boxes", test::unit_box(), test::unit_box({1, 0, 0})},
      {"coplanar boxes", test::unit_box(), test::unit_box({0.5, 0, 0})},
      {"offset spheres", test::sphere_solid({0, 0, 0}, 1.0, 60, 70),
       test::sphere_solid({0.43, 0.13, 0.09}, 1.0, 50, 90)},
      {"sphere through a box", test::box_solid({-1, -1, -1}, {1, 1, 0.5}),
       test::sphere_solid({0.1, 0.2, 0.5}, 0.7, 40, 40)},
      {"sphere without its tree", without_tree(test::sphere_solid({0, 0, 0}, 1.0, 30, 30)),
       test::sphere_solid({0.43, 0.13, 0.09}, 1.0, 20, 40)},
      // Dense enough that the walks hand work to each other on the pool.
      {"fine offset spheres", test::sphere_solid({0, 0, 0}, 1.0, 200, 220),
       test::sphere_solid({0.21, 0.17, 0.05}, 1.0, 190, 230)},
      {"boxes through a fine ball", test::sphere_solid({0, 0, 0}, 1.0, 300, 300),
       boxes_through_the_ball()},
  };
  auto same = [](const bk::Crossings& a, const bk::Crossings& b) {
    if (a.pairs != b.pairs || a.counts != b.counts || a.points.size() != b.points.size())
      return false;
    for (std::size_t i = 0; i < a.points.size(); ++i)
      if (std::memcmp(&a.points[i], &b.points[i], sizeof(Vec3)) != 0) return false;
    return true;
  };
  for (const Case& c : cases) {
    for (const bool is_union : {true, false}) {
      for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        const auto both = bk::intersect12_both(c.p, c.q, is_union, nullptr);
        ASSERT_TRUE(both.has_value());
        for (const bool p_to_q : {true, false}) {
          const auto expected = bk::crossings_edge_by_edge(c.p, c.q, is_union, p_to_q, nullptr);
          ASSERT_TRUE(expected.has_value());
          const auto got = bk::intersect12(c.p, c.q, is_union, p_to_q, nullptr);
          ASSERT_TRUE(got.has_value());
          const std::string what = std::string(c.name) + (is_union ? " union" : " not union") +
                                   (p_to_q ? " P->Q" : " Q->P") + " on " + std::to_string(threads) +
                                   " threads";
          EXPECT_TRUE(same(*got, *expected))
              << what << ": " << got->pairs.size() << " vs " << expected->pairs.size();
          EXPECT_TRUE(same(p_to_q ? both->first : both->second, *expected)) << what << ", both";
          if (std::string(c.name) == "boxes through a fine ball" && p_to_q && threads == 4) {
            EXPECT_GE(got->pairs.size(), std::size_t{1} << 15) << what;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ov::kernel
