#include "mesh-kernel/robust/intersection_graph_build.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "graph_fixtures.hpp"
#include "mesh-kernel/robust/arrangement.hpp"
#include "mesh-kernel/robust/graph_geom.hpp"
#include "mesh-kernel/robust/soup.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel::robust {
namespace {

using test::cube_soup;

ExactPoint3 p3(double x, double y, double z) { return rational::point3_from_f64(x, y, z); }
ExactPoint3 sub(const ExactPoint3& a, const ExactPoint3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
ExactPoint3 corner(const Triangle9& t, int k) { return p3(t[3 * k], t[3 * k + 1], t[3 * k + 2]); }

std::vector<Triangle9> joined(std::vector<Triangle9> a, const std::vector<Triangle9>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Checks, independently of the build, that every face lies in its source triangle with the
// source's orientation, that each operand's faces close up (every undirected edge used as
// often in each direction), that the faces of each operand cover `area` (axis-aligned soups:
// twice the area is the sum of the normal's absolute components), and that ids are distinct
// points.
void expect_sound_graph(const IntersectionGraph& g, const std::vector<Triangle9>& p,
                        const std::vector<Triangle9>& q, const std::array<Rational, 2>& area) {
  const std::vector<ExactPoint3> points = test::dense_exact_points(g);
  std::array<std::map<std::pair<std::uint32_t, std::uint32_t>, int>, 2> edges;
  std::array<Rational, 2> twice_area;
  for (const GraphFace& f : g.faces) {
    const Triangle9& src = (f.operand == 0 ? p : q).at(f.source);
    const ExactPoint3 a = corner(src, 0), b = corner(src, 1), c = corner(src, 2);
    const ExactPoint3 n = predicates::triangle_normal(a, b, c);
    const std::array<ExactPoint3, 3> corners{a, b, c};
    for (const std::uint32_t id : f.v) {
      const ExactPoint3& v = points.at(id);
      EXPECT_TRUE(predicates::dot(n, sub(v, a)).is_zero()) << "off the source plane";
      for (int k = 0; k < 3; ++k) {
        const ExactPoint3 side =
            predicates::cross(sub(corners[(k + 1) % 3], corners[k]), sub(v, corners[k]));
        EXPECT_GE(predicates::dot(side, n).sign(), 0) << "outside the source triangle";
      }
    }
    const ExactPoint3 fn =
        predicates::triangle_normal(points[f.v[0]], points[f.v[1]], points[f.v[2]]);
    EXPECT_GT(predicates::dot(fn, n).sign(), 0) << "orientation lost";
    for (const Rational& x : {fn.x, fn.y, fn.z})
      twice_area[f.operand] = twice_area[f.operand] + (x.sign() < 0 ? -x : x);
    for (int k = 0; k < 3; ++k) ++edges[f.operand][{f.v[k], f.v[(k + 1) % 3]}];
  }
  for (int op = 0; op < 2; ++op) {
    for (const auto& [e, count] : edges[op]) {
      const auto it = edges[op].find({e.second, e.first});
      EXPECT_EQ(count, it == edges[op].end() ? 0 : it->second) << "open edge in operand " << op;
    }
    EXPECT_EQ(twice_area[op], area[op] * Rational(2)) << "operand " << op;
  }
  // No point of the graph lies inside an edge of a face (a split missed on one side).
  std::set<std::pair<std::uint32_t, std::uint32_t>> undirected;
  for (const GraphFace& f : g.faces)
    for (int k = 0; k < 3; ++k) undirected.insert(std::minmax(f.v[k], f.v[(k + 1) % 3]));
  for (const auto& [a, b] : undirected)
    for (std::uint32_t c = 0; c < points.size(); ++c) {
      if (c == a || c == b) continue;
      bool near = true;
      for (int k = 0; k < 3; ++k)
        near = near && g.points_f64[c][k] >= std::min(g.points_f64[a][k], g.points_f64[b][k]) &&
               g.points_f64[c][k] <= std::max(g.points_f64[a][k], g.points_f64[b][k]);
      if (near) {
        EXPECT_FALSE(graph_geom::point_on_segment(points[c], points[a], points[b]))
            << "point " << c << " inside edge " << a << "-" << b;
      }
    }
  std::unordered_map<ExactPoint3, std::uint32_t, ExactPointHash> seen;
  ASSERT_EQ(points.size(), g.points_f64.size());
  for (std::uint32_t id = 0; id < points.size(); ++id) {
    EXPECT_TRUE(seen.emplace(points[id], id).second) << "point " << id << " has two ids";
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(g.points_f64[id][k], rational::to_f64(k == 0   ? points[id].x
                                                      : k == 1 ? points[id].y
                                                               : points[id].z));
  }
}

TEST(IntersectionGraphBuild, OverlappingCubesGiveClosedCutSurfaces) {
  const auto p = cube_soup();
  const auto q = cube_soup(0.5, 0.5, 0.5);
  for (const bool face_sources : {false, true}) {
    const std::optional<IntersectionGraph> g =
        intersection_graph::build(p, q, nullptr, nullptr, face_sources);
    ASSERT_TRUE(g);
    EXPECT_GT(g->faces.size(), 24u);
    expect_sound_graph(*g, p, q, {Rational(6), Rational(6)});
  }
  // A cube against itself: every face coplanar with its twin, cut along the diagonals.
  const std::optional<IntersectionGraph> same =
      intersection_graph::build(p, p, nullptr, nullptr, true);
  ASSERT_TRUE(same);
  expect_sound_graph(*same, p, p, {Rational(6), Rational(6)});
}

TEST(IntersectionGraphBuild, SameGraphOnOneAndManyThreads) {
  std::vector<Triangle9> p, q;
  for (int k = 0; k < 6; ++k) {
    p = joined(p, cube_soup(2.0 * k, 0, 0));
    q = joined(q, cube_soup(2.0 * k + 0.5, 0.25 * k, 0.5, 1.25));
  }
  std::vector<IntersectionGraph> runs;
  for (const int threads : {1, 32}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    runs.push_back(*intersection_graph::build(p, q, nullptr, nullptr, false));
  }
  EXPECT_EQ(runs[0].faces, runs[1].faces);
  EXPECT_EQ(test::dense_exact_points(runs[0]), test::dense_exact_points(runs[1]));
  EXPECT_EQ(runs[0].rounded_ids, runs[1].rounded_ids);
  EXPECT_EQ(runs[0].points_f64, runs[1].points_f64);
  expect_sound_graph(runs[0], p, q,
                     {Rational(36), Rational(6 * 6) * Rational::from_fraction(25, 16)});
}

// Handed the solids the soups were made from, the build gathers the uncut corners by vertex and
// gives the graph of the soups alone: two crossing spheres, P's two poles moved onto Q's
// vertices so the operands share positions, on one and on many threads.
TEST(IntersectionGraphBuild, SolidsOfTheSoupsGiveTheSameGraph) {
  Solid a = kernel::test::sphere_solid({0, 0, 0}, 1, 24, 32);
  const Solid b = kernel::test::sphere_solid({0.5, 0.25, 0.125}, 1, 24, 32);
  a.vert_pos.front() = b.vert_pos[40];
  a.vert_pos.back() = b.vert_pos[41];
  const TriangleSoup p = soup::triangles_of(a), q = soup::triangles_of(b);
  const IntersectionGraph want = *intersection_graph::build(p, q, nullptr, nullptr, false);
  for (const int threads : {1, 32}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    const IntersectionGraph got = *intersection_graph::build(
        p, q, nullptr, nullptr, false, {},
        {SoupMesh{a.halfedge, a.vert_pos}, SoupMesh{b.halfedge, b.vert_pos}});
    EXPECT_EQ(got.faces, want.faces);
    EXPECT_EQ(got.points_f64, want.points_f64);
    EXPECT_EQ(got.points_rounded, want.points_rounded);
    EXPECT_EQ(got.rounded_ids, want.rounded_ids);
    EXPECT_EQ(got.rounded_exact, want.rounded_exact);
  }
}

TEST(IntersectionGraphBuild, UncutSoupsKeepTheirFacesAndShareCornerIds) {
  // Two faces of P share an edge, one with −0.0 where the other has +0.0; Q is far away and
  // has a degenerate triangle that gives nothing.
  const std::vector<Triangle9> p{{0, 0, 0, 1, 0, 0, 0, 1, 0}, {1, 0, 0, -0.0, 1, -0.0, 1, 1, 0}};
  const std::vector<Triangle9> q{{5, 5, 5, 6, 6, 6, 7, 7, 7}, {5, 5, 5, 6, 5, 5, 5, 6, 5}};
  const IntersectionGraph g = *intersection_graph::build(p, q, nullptr, nullptr, false);
  EXPECT_EQ(g.faces,
            (std::vector<GraphFace>{{0, {0, 1, 2}, 0}, {1, {1, 2, 3}, 0}, {1, {4, 5, 6}, 1}}));
  EXPECT_EQ(g.point_count(), 7u);

  // Empty operands: the other soup's usable faces, still cut by themselves.
  const std::vector<Triangle9> crossing{{0, 0, 0, 2, 0, 0, 0, 2, 0},
                                        {0.5, 0.5, -1, 0.5, 0.5, 1, 1.5, 0.5, 0}};
  for (const bool p_empty : {false, true}) {
    const std::vector<Triangle9> none;
    const IntersectionGraph e = *intersection_graph::build(
        p_empty ? none : crossing, p_empty ? crossing : none, nullptr, nullptr, false);
    EXPECT_GT(e.faces.size(), 2u);
    for (const GraphFace& f : e.faces) EXPECT_EQ(f.operand, p_empty ? 1 : 0);
  }
  const std::vector<Triangle9> flat{{0, 0, 0, 1, 1, 1, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 1, 0, 0}};
  EXPECT_TRUE(intersection_graph::build(flat, flat, nullptr, nullptr, false)->faces.empty());
}

TEST(IntersectionGraphBuild, PointsOnAnEdgeSplitBothFacesOnIt) {
  // A triangle of P cuts the cube's top face along a segment that ends on the top face's edge
  // with the +x face, which it touches in that one point only: the +x face must still be
  // split there, or the cube's surface would not close. Also with the +x face's corners
  // written with -0.0 for 0.0: its edge is the top face's edge all the same.
  for (const bool negative_zeros : {false, true}) {
    SCOPED_TRACE(negative_zeros ? "-0.0 in the +x face" : "as made");
    std::vector<Triangle9> cube = cube_soup(0, 0, 0, 2);
    if (negative_zeros)
      for (Triangle9& t : cube)
        if (t[0] == 2 && t[3] == 2 && t[6] == 2)
          for (double& v : t)
            if (v == 0) v = -0.0;
    const std::vector<Triangle9> p = joined(cube, {{2, 1, 2, 0, 0.5, 3, 0, 1.5, 1}});
    const IntersectionGraph g = *intersection_graph::build(p, {}, nullptr, nullptr, false);
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
    for (const GraphFace& f : g.faces)
      if (f.source < 12)
        for (int k = 0; k < 3; ++k) ++edges[{f.v[k], f.v[(k + 1) % 3]}];
    for (const auto& [e, count] : edges) {
      const auto it = edges.find({e.second, e.first});
      EXPECT_EQ(count, it == edges.end() ? 0 : it->second)
          << "open edge " << e.first << "-" << e.second;
    }
  }
}

struct NarrowRun {
  std::vector<FaceCuts> cuts_p, cuts_q;
  std::vector<CoplanarPair> coplanar;
  std::uint64_t counter = 0;
};

NarrowRun narrow(const std::vector<Triangle9>& p, const std::vector<Triangle9>& q) {
  const OperandRecords rp = intersection_graph::operand_records(p),
                       rq = intersection_graph::operand_records(q);
  NarrowRun r;
  r.cuts_p.resize(p.size());
  r.cuts_q.resize(q.size());
  EXPECT_EQ(intersection_graph::pair_narrow_phase(rp.view(p), rq.view(q), r.cuts_p, r.cuts_q,
                                                  r.coplanar, r.counter, nullptr, nullptr),
            PhaseOutcome::Done);
  return r;
}

void expect_same_cuts(const std::vector<FaceCuts>& a, const std::vector<FaceCuts>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t f = 0; f < a.size(); ++f) {
    ASSERT_EQ(a[f].points.size(), b[f].points.size()) << f;
    ASSERT_EQ(a[f].segments.size(), b[f].segments.size()) << f;
    for (std::size_t k = 0; k < a[f].points.size(); ++k) {
      EXPECT_EQ(a[f].points[k].point, b[f].points[k].point);
      EXPECT_EQ(a[f].points[k].tag, b[f].points[k].tag);
    }
    for (std::size_t k = 0; k < a[f].segments.size(); ++k) {
      EXPECT_EQ(a[f].segments[k].start, b[f].segments[k].start);
      EXPECT_EQ(a[f].segments[k].end, b[f].segments[k].end);
      EXPECT_EQ(a[f].segments[k].tag, b[f].segments[k].tag);
    }
  }
}

void expect_same_run(const NarrowRun& a, const NarrowRun& b) {
  EXPECT_EQ(a.counter, b.counter);
  expect_same_cuts(a.cuts_p, b.cuts_p);
  expect_same_cuts(a.cuts_q, b.cuts_q);
  ASSERT_EQ(a.coplanar.size(), b.coplanar.size());
  for (std::size_t k = 0; k < a.coplanar.size(); ++k) {
    EXPECT_EQ(a.coplanar[k].p_face, b.coplanar[k].p_face);
    EXPECT_EQ(a.coplanar[k].q_face, b.coplanar[k].q_face);
    EXPECT_EQ(a.coplanar[k].polygon, b.coplanar[k].polygon);
  }
}

// Every P-Q pair through process_pair, P's triangles in order and each against Q's in order,
// recorded as the narrow phase records its hits: what it must find, whatever part of Q its box
// hierarchy holds.
NarrowRun every_pair(const std::vector<Triangle9>& p, const std::vector<Triangle9>& q) {
  NarrowRun r;
  r.cuts_p.resize(p.size());
  r.cuts_q.resize(q.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    for (std::size_t j = 0; j < q.size(); ++j) {
      PairIntersection hit = intersection_graph::process_pair(p[i], q[j]);
      const std::uint64_t tag = r.counter;
      switch (hit.kind) {
        case PairIntersection::Kind::Empty:
          continue;
        case PairIntersection::Kind::Point:
          r.cuts_p[i].points.push_back({hit.points[0], tag});
          r.cuts_q[j].points.push_back({hit.points[0], tag});
          break;
        case PairIntersection::Kind::Segment:
          r.cuts_p[i].segments.push_back({hit.points[0], hit.points[1], tag});
          r.cuts_q[j].segments.push_back({hit.points[0], hit.points[1], tag});
          break;
        case PairIntersection::Kind::Coplanar:
          for (std::size_t m = 0; m < hit.points.size(); ++m) {
            const ExactPoint3& a = hit.points[m];
            const ExactPoint3& c = hit.points[(m + 1) % hit.points.size()];
            r.cuts_p[i].segments.push_back({a, c, tag});
            r.cuts_q[j].segments.push_back({a, c, tag});
          }
          r.coplanar.push_back({i, j, hit.points});
          break;
      }
      ++r.counter;
    }
  }
  return r;
}

TEST(IntersectionGraphBuild, NarrowPhaseRecordsPointsSegmentsAndCoplanarPairs) {
  // Corner-only contact: one cut point in each face, one tag.
  const NarrowRun corner_only =
      narrow({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, {{0, 0, 0, 0, -1, 1, -1, 0, 1}});
  ASSERT_EQ(corner_only.cuts_p[0].points.size(), 1u);
  ASSERT_EQ(corner_only.cuts_q[0].points.size(), 1u);
  EXPECT_EQ(corner_only.cuts_p[0].points[0].point, p3(0, 0, 0));
  EXPECT_EQ(corner_only.cuts_q[0].points[0].point, p3(0, 0, 0));
  EXPECT_EQ(corner_only.cuts_p[0].points[0].tag, corner_only.cuts_q[0].points[0].tag);
  EXPECT_EQ(corner_only.counter, 1u);

  // Coplanar overlap: one pair, its polygon's edges in both faces with one tag.
  const NarrowRun flat = narrow({{0, 0, 0, 4, 0, 0, 0, 4, 0}}, {{1, 1, 0, 5, 1, 0, 1, 5, 0}});
  ASSERT_EQ(flat.coplanar.size(), 1u);
  const std::vector<ExactPoint3>& poly = flat.coplanar[0].polygon;
  ASSERT_EQ(flat.cuts_p[0].segments.size(), poly.size());
  for (std::size_t m = 0; m < poly.size(); ++m)
    for (const auto* cuts : {&flat.cuts_p[0], &flat.cuts_q[0]}) {
      EXPECT_EQ(cuts->segments[m].start, poly[m]);
      EXPECT_EQ(cuts->segments[m].end, poly[(m + 1) % poly.size()]);
      EXPECT_EQ(cuts->segments[m].tag, 0u);
    }

  // A Q with exactly one usable triangle still meets P: one segment in each, and the pair's
  // tags follow P's order.
  const NarrowRun single = narrow({{0, 0, 0, 4, 0, 0, 0, 4, 0}, {0, 0, 2, 4, 0, 2, 0, 4, 2}},
                                  {{0, 0, 0, 1, 1, 1, 2, 2, 2}, {1, 1, -1, 1, 1, 3, 2, 1, 1}});
  ASSERT_EQ(single.cuts_p[0].segments.size(), 1u);
  ASSERT_EQ(single.cuts_p[1].segments.size(), 1u);
  ASSERT_EQ(single.cuts_q[1].segments.size(), 2u);
  EXPECT_EQ(single.cuts_q[1].segments[1].tag, 1u);
  EXPECT_TRUE(single.cuts_q[0].empty());
}

TEST(IntersectionGraphBuild, NarrowPhaseRecordsAreTheSameOnOneAndManyThreads) {
  // Rows of cubes against shifted and coplanar-touching ones: points, segments and coplanar
  // pairs from many P triangles, merged in P order whatever ran them.
  std::vector<Triangle9> p, q;
  for (int k = 0; k < 8; ++k) {
    p = joined(p, cube_soup(2.0 * k, 0, 0));
    q = joined(q, cube_soup(2.0 * k + 0.5, 0.25 * (k % 3), k % 2 == 0 ? 0.0 : 0.5, 1.25));
  }
  std::vector<NarrowRun> runs;
  for (const int threads : {1, 32}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    runs.push_back(narrow(p, q));
  }
  ASSERT_GT(runs[0].counter, 8u);
  ASSERT_FALSE(runs[0].coplanar.empty());
  expect_same_run(runs[0], runs[1]);
  expect_same_run(runs[0], every_pair(p, q));
}

TEST(IntersectionGraphBuild, NarrowPhaseFindsEveryPairWhenMostOfQIsFarFromP) {
  // P: two unit cubes with a gap. Q, near ones listed among far ones: a cube crossing the first,
  // one touching P's box only in the plane x = 4 (coplanar faces), one inside P's box but in
  // the gap, and cubes beyond P's box on every side, some a hair beyond its faces.
  const std::vector<Triangle9> p = joined(cube_soup(0, 0, 0), cube_soup(3, 0, 0));
  std::vector<Triangle9> q;
  for (int k = 0; k < 6; ++k) {
    const double d = 10.0 + 2 * k;
    for (const auto& far : {cube_soup(d, 0, 0), cube_soup(-d, 0, 0), cube_soup(0, d, 0),
                            cube_soup(0, -d, 0), cube_soup(0, 0, d), cube_soup(0, 0, -d)})
      q = joined(q, far);
    if (k == 1) q = joined(q, cube_soup(0.5, 0.25, 0.5));
    if (k == 3) q = joined(q, cube_soup(4, 0.25, 0.25, 0.5));
    if (k == 4) q = joined(q, cube_soup(1.5, 0.25, 0.25, 0.5));
  }
  q = joined(q, cube_soup(4.000000000000001, 0, 0));
  q = joined(q, cube_soup(0, 0, -1.0000000000000002));
  const NarrowRun found = narrow(p, q);
  ASSERT_FALSE(found.coplanar.empty());
  ASSERT_GT(found.counter, 8u);
  expect_same_run(found, every_pair(p, q));
}

TEST(IntersectionGraphBuild, CancelAndProgress) {
  const auto p = cube_soup();
  const auto q = cube_soup(0.5, 0.5, 0.5);
  CancelFlag flag;
  flag.cancel();
  std::vector<std::pair<ProgressStage, std::optional<double>>> reports;
  ProgressReporter progress(
      [&](ProgressStage s, std::optional<double> f) { reports.emplace_back(s, f); });
  EXPECT_FALSE(intersection_graph::build(p, q, &flag, &progress, false));
  EXPECT_EQ(progress.done(), 0u);  // cancelled before the first P triangle

  reports.clear();
  ASSERT_TRUE(intersection_graph::build({}, q, nullptr, &progress, false));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0], std::make_pair(ProgressStage{0}, std::optional<double>{}));
  std::vector<ProgressStage> stages;
  for (const auto& [s, f] : reports)
    if (stages.empty() || stages.back() != s) stages.push_back(s);
  EXPECT_EQ(stages, (std::vector<ProgressStage>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace ov::kernel::robust
