/*
 * Checks how a solid is turned into a triangle soup and how it answers whether its surface crosses
 * itself. Small builders make soups, solid_of wraps them in a solid without a collider, and the
 * answer is compared with a hand-written expectation or with a brute-force search over pairs.
 * Solids finished by sort::finish carry their own hierarchy, so both ways of searching are
 * compared. The answer is cached in the solid, so tests that must search again start from a fresh
 * solid or from a clone taken before anything was asked.
 */
#include "mesh-kernel/robust/soup.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <limits>
#include <random>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/robust/exact/degenerate_triangle.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"
#include "mesh-kernel/sort.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel::robust {
namespace {

using test::unit_cube;

// A solid whose halfedges start at the given triangles' corners (three vertices per triangle;
// no pairing: the test reads only positions).
Solid solid_of(const TriangleSoup& tris) {
  // Each triangle gets three vertices of its own, so halfedge 3 * t + c starts at vertex 3 * t + c
  // and positions shared between triangles are not merged. The pair is left at -1, and the
  // collider stays empty.
  Solid s;
  for (const Triangle9& t : tris) {
    const auto base = static_cast<std::int32_t>(s.vert_pos.size());
    for (int c = 0; c < 3; ++c) {
      s.vert_pos.push_back({t[3 * c], t[3 * c + 1], t[3 * c + 2]});
      s.halfedge.push_back({base + c, base + (c + 1) % 3, -1, base + c});
    }
  }
  return s;
}

// Scales first and shifts afterwards, so the offset is in final units: cube({-1, -1, -1}, 3.0)
// takes a coordinate 0 to -1 and a coordinate 1 to 2.
TriangleSoup cube(Vec3 offset = {}, double scale = 1.0) {
  TriangleSoup tris = soup::triangles_of(unit_cube(false));
  for (Triangle9& t : tris)
    for (int c = 0; c < 3; ++c) {
      t[3 * c] = t[3 * c] * scale + offset.x;
      t[3 * c + 1] = t[3 * c + 1] * scale + offset.y;
      t[3 * c + 2] = t[3 * c + 2] * scale + offset.z;
    }
  return tris;
}

// A tetrahedron with outward faces.
TriangleSoup tetra(Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
  // The four faces run along each shared edge once in each direction, so the surface is closed and
  // consistently wound. They face outward when d lies on the side to which the normal of a, b, c
  // points.
  const auto tri = [](Vec3 p, Vec3 q, Vec3 r) {
    return Triangle9{p.x, p.y, p.z, q.x, q.y, q.z, r.x, r.y, r.z};
  };
  return {tri(a, c, b), tri(a, b, d), tri(b, c, d), tri(a, d, c)};
}

// The triangles of b keep their order and come last, which a caller can use to place a crossing
// pair at the end of the list.
TriangleSoup joined(TriangleSoup a, const TriangleSoup& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Halfedge h belongs to corner h % 3 of triangle h / 3, in the soup as in the property rows;
// halfedge 7, for example, is corner 1 of triangle 2.
TEST(Soup, TrianglesFollowHalfedgesAndPropertiesFollowCorners) {
  Solid s = unit_cube();
  const TriangleSoup tris = soup::triangles_of(s);
  ASSERT_EQ(tris.size(), 12u);
  for (std::size_t h = 0; h < s.halfedge.size(); ++h) {
    const Vec3 v = s.vert_pos[s.halfedge[h].start_vert];
    EXPECT_EQ((Point3d{tris[h / 3][3 * (h % 3)], tris[h / 3][3 * (h % 3) + 1],
                       tris[h / 3][3 * (h % 3) + 2]}),
              (Point3d{v.x, v.y, v.z}));
  }
  EXPECT_TRUE(soup::corner_properties_of(s).empty());
  // Row v holds the pair (v, -v), so the values read back for a corner name the property row they
  // came from. A mix-up between start_vert and prop_vert, or between the two columns, would show.
  s.num_prop = 2;
  for (std::size_t v = 0; v < s.vert_pos.size(); ++v) {
    s.properties.push_back(static_cast<double>(v));
    s.properties.push_back(-static_cast<double>(v));
  }
  const std::vector<double> rows = soup::corner_properties_of(s);
  ASSERT_EQ(rows.size(), 3 * 12 * 2u);
  for (std::size_t h = 0; h < s.halfedge.size(); ++h) {
    EXPECT_EQ(rows[2 * h], s.halfedge[h].prop_vert);
    EXPECT_EQ(rows[2 * h + 1], -s.halfedge[h].prop_vert);
  }
  // One value short, the list no longer fills its last row of two, and the call must throw instead
  // of reading past the end.
  s.properties.pop_back();
  EXPECT_THROW(soup::corner_properties_of(s), InternalError);
}

TEST(SelfIntersects, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Swapping the first two corners of triangle 0 turns its winding round and leaves its position
  // alone; that triangle is the one used below.
  TriangleSoup flipped_face = cube();
  std::swap(flipped_face[0][0], flipped_face[0][3]);
  std::swap(flipped_face[0][1], flipped_face[0][4]);
  std::swap(flipped_face[0][2], flipped_face[0][5]);
  struct Case {
    const char* name;
    TriangleSoup tris;
    bool want;
  };
  // The cases fix what counts as a crossing. Sharing edges or corners and touching in a single
  // point do not; touching along a segment that is no shared edge, coplanar overlap and a repeated
  // face of either winding do. A non-finite coordinate gives true even for triangles far apart,
  // but one triangle alone has no pair and gives false. In the last case the line x = y = 1 passes
  // through the inside of the middle triangle, yet collinear triangles are skipped.
  const Case cases[] = {
      {"empty", {}, false},
      {"one triangle with NaN", {{nan, 0, 0, 1, 0, 0, 0, 1, 0}}, false},
      {"two triangles, one infinite coordinate",
       {{inf, 0, 0, 1, 0, 0, 0, 1, 0}, {5, 5, 5, 6, 5, 5, 5, 6, 5}},
       true},
      {"closed cube", cube(), false},
      {"two disjoint solids", joined(cube(), cube({3, 0, 0})), false},
      {"nested cubes: boxes overlap, surfaces apart", joined(cube({-1, -1, -1}, 3.0), cube()),
       false},
      {"overlapping volumes", joined(cube(), cube({0.5, 0.5, 0.5})), true},
      {"touch in a single point",
       joined(cube(), tetra({0.5, 0.5, 1}, {0, 0, 2}, {1, 0, 2}, {0.5, 1, 2})), false},
      {"touch along a segment that is not a shared edge",
       joined(cube(), tetra({0.25, 0.5, 1}, {0.75, 0.5, 1}, {0.5, 0.25, 2}, {0.5, 0.75, 2})), true},
      {"coplanar overlap", joined(cube(), cube({0.5, 0.5, 1})), true},
      {"repeated face", joined(cube(), {cube()[3]}), true},
      {"repeated face, flipped", joined(cube(), {flipped_face[0]}), true},
      {"collinear triangles are ignored",
       {{0, 0, -1, 0, 0, 1, 0, 0, 2}, {0, 0, 0, 4, 0, 0, 0, 4, 0}, {1, 1, -1, 1, 1, 1, 1, 1, 2}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Solid s = solid_of(c.tris);
    EXPECT_EQ(s.self_intersects(), c.want);
    EXPECT_EQ(s.self_intersection.get(), std::optional<bool>(c.want));
  }
}

// A cancelled search has no real answer, so it reports true as the cautious one and stores
// nothing. The later call without the flag must therefore search and find false.
TEST(SelfIntersects, CancelAnswersTrueWithoutCaching) {
  const Solid s = solid_of(cube());
  CancelFlag cancel;
  cancel.cancel();
  EXPECT_TRUE(s.self_intersects(&cancel));
  EXPECT_FALSE(s.self_intersection.get().has_value());
  EXPECT_FALSE(s.self_intersects());
  EXPECT_TRUE(s.self_intersection.get().has_value());
  EXPECT_FALSE(s.self_intersects(&cancel));  // cached: the flag changes nothing
}

// The first clone is taken before any question and has an empty cache; the second is taken after
// the answer was stored and carries it along.
TEST(SelfIntersects, CachedAnswerTravelsWithClone) {
  const Solid s = solid_of(joined(cube(), cube({0.5, 0.5, 0.5})));
  EXPECT_FALSE(s.clone().self_intersection.get().has_value());
  ASSERT_TRUE(s.self_intersects());
  const Solid c = s.clone();
  EXPECT_EQ(c.self_intersection.get(), std::optional<bool>(true));
}

TEST(SelfIntersects, SolidsOwnColliderGivesTheSameAnswer) {
  // The three offsets give overlapping volumes, cubes well apart, and a cube standing on the
  // other's top face with a coplanar overlap. Only the offset with x = 3 leaves the surfaces
  // uncrossed.
  for (const Vec3 offset : {Vec3{0.5, 0.5, 0.5}, Vec3{3, 0, 0}, Vec3{0.5, 0.5, 1}}) {
    Solid s = test::unit_cube();
    Solid other = test::unit_cube(false, offset);
    // Indices of the second cube are shifted by the vertex count of the first, because its
    // positions are appended behind them.
    const auto base = static_cast<std::uint32_t>(s.vert_pos.size());
    std::vector<impl_mesh::TriangleVerts> tris;
    for (std::size_t f = 0; f < s.num_faces(); ++f)
      tris.push_back({static_cast<std::uint32_t>(s.halfedge[3 * f].start_vert),
                      static_cast<std::uint32_t>(s.halfedge[3 * f + 1].start_vert),
                      static_cast<std::uint32_t>(s.halfedge[3 * f + 2].start_vert)});
    for (std::size_t f = 0; f < other.num_faces(); ++f)
      tris.push_back({base + other.halfedge[3 * f].start_vert,
                      base + other.halfedge[3 * f + 1].start_vert,
                      base + other.halfedge[3 * f + 2].start_vert});
    std::vector<Vec3> positions = s.vert_pos;
    positions.insert(positions.end(), other.vert_pos.begin(), other.vert_pos.end());
    Solid both = test::make_solid(positions, tris);
    sort::finish(both);
    ASSERT_EQ(both.collider.leaf_count(), both.num_faces());
    const bool with_own = both.self_intersects();
    // Same triangles, read back from the finished solid, but with no collider leaves, so this
    // search cannot use the hierarchy that the first one had.
    const Solid fresh = solid_of(soup::triangles_of(both));
    EXPECT_EQ(fresh.collider.leaf_count(), 0u);
    EXPECT_EQ(fresh.self_intersects(), with_own);
    EXPECT_EQ(with_own, offset.x != 3);
  }
}

TEST(SelfIntersects, LargeSolidsGiveTheSameAnswerOnOneAndManyThreads) {
  // Spheres of about 4,800 triangles, large enough for the pool; the crossing box is added
  // last, so its one crossing pair lies in the last chunk.
  const Solid sphere = test::sphere_solid({0, 0, 0}, 1, 40, 60);
  const TriangleSoup round = soup::triangles_of(sphere);
  // Keeps the sphere from shrinking unnoticed to a size at which the parallel search would no
  // longer be tested.
  ASSERT_GE(round.size(), 4096u);
  struct Case {
    const char* name;
    TriangleSoup tris;
    bool want;
  };
  const Case cases[] = {
      {"clean sphere", round, false},
      {"box inside, apart", joined(round, cube({-0.1, -0.1, -0.1}, 0.2)), false},
      {"box through the surface", joined(round, cube({0.9, -0.05, -0.05}, 0.2)), true},
  };
  // The limit lasts for one pass of the loop body and ends with the control object. It is an upper
  // bound: 32 allows that many threads but does not promise them.
  for (const std::size_t threads : {std::size_t{1}, std::size_t{32}}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    // Asking a clone leaves the cache of the sphere itself empty, so the second thread count
    // searches again instead of reading the first answer.
    EXPECT_FALSE(sphere.clone().self_intersects()) << threads;  // the solid's own hierarchy
    for (const Case& c : cases) {
      EXPECT_EQ(solid_of(c.tris).self_intersects(), c.want)
          << c.name << " on " << threads << " threads";
      // A new solid is needed here: a cached answer would be returned before the flag matters.
      const Solid s = solid_of(c.tris);
      CancelFlag cancel;
      cancel.cancel();
      EXPECT_TRUE(s.self_intersects(&cancel)) << c.name;
      EXPECT_FALSE(s.self_intersection.get().has_value()) << c.name;
    }
  }
}

// The answer of the search by brute force: every pair of usable triangles whose exact boxes
// overlap put to the exact pair test, the lower index first; a non-finite coordinate answers
// true.
bool every_pair_exactly(const TriangleSoup& tris) {
  // Runs before the box and degeneracy tests, so those see finite numbers. A lone triangle with
  // NaN gives true here but false in the table above; both callers pass at least two finite
  // triangles.
  for (const Triangle9& t : tris)
    for (const double v : t)
      if (!std::isfinite(v)) return true;
  const auto box = [](const Triangle9& t) {
    Box b;
    for (int c = 0; c < 9; c += 3) b.unite(Vec3{t[c], t[c + 1], t[c + 2]});
    return b;
  };
  // Corners match in any order, so a reversed copy counts as well. Looking in one direction is
  // enough because degenerate triangles are filtered out first: three distinct corners of m, each
  // found in p, use up all corners of p.
  const auto coincident = [](const Triangle9& m, const Triangle9& p) {
    for (int i = 0; i < 9; i += 3) {
      bool found = false;
      for (int j = 0; j < 9 && !found; j += 3)
        found = m[i] == p[j] && m[i + 1] == p[j + 1] && m[i + 2] == p[j + 2];
      if (!found) return false;
    }
    return true;
  };
  std::vector<bool> usable(tris.size());
  std::vector<Box> boxes(tris.size());
  for (std::size_t t = 0; t < tris.size(); ++t) {
    usable[t] = !graph_geom::triangle_is_degenerate(tris[t]);
    boxes[t] = box(tris[t]);
  }
  NarrowPhaseCounters counters;
  for (std::size_t i = 0; i < tris.size(); ++i)
    for (std::size_t j = i + 1; j < tris.size(); ++j) {
      // Pairs with a degenerate member or with boxes apart are dropped before the costly exact
      // test.
      if (!usable[i] || !usable[j] || !boxes[i].overlaps(boxes[j])) continue;
      if (coincident(tris[i], tris[j]) ||
          intersection_graph::triangle_pair_intersects(tris[i], tris[j], counters).has_value())
        return true;
    }
  return false;
}

// Small soups whose corners come from a few grid values (shared corners and edges, pairs that
// only just touch, coplanar overlaps, repeated corners), some moved far out or shrunk: the
// search answers as every pair tested exactly, on one thread and on many.
TEST(SelfIntersects, SmallSoupsAnswerAsEveryPairTestedExactly) {
  // The fixed seed repeats the same soups on each run, so a trial number in a failure message is
  // enough to find the case again.
  std::mt19937_64 rng(97);
  std::uniform_int_distribution<int> grid(0, 3), count(2, 24), kind(0, 3);
  std::size_t crossing = 0, clean = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    TriangleSoup tris(static_cast<std::size_t>(count(rng)));
    const int k = kind(rng);
    for (std::size_t t = 0; t < tris.size(); ++t)
      for (std::size_t c = 0; c < 9; ++c) {
        double& v = tris[t][c];
        v = grid(rng);
        if (k == 1) v = v * 1e8 + 0.5;                               // far out, unit features
        if (k == 2) v = v * 1e-9 - 3e-9;                             // tiny
        // Triangle t covers x from 2t to at most 2t + 3, so it can meet triangle t + 1 but not t +
        // 2, which starts at 2t + 4. This gives long soups with few candidate pairs.
        if (k == 3 && c % 3 == 0) v += 2.0 * static_cast<double>(t);  // spread along x
      }
    const bool want = every_pair_exactly(tris);
    (want ? crossing : clean) += 1;
    for (const std::size_t threads : {std::size_t{1}, std::size_t{32}}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      ASSERT_EQ(solid_of(tris).self_intersects(), want) << "trial " << trial;
    }
  }
  // Both answers must come up often, or agreement with the brute-force search would say little.
  EXPECT_GT(crossing, 100u);
  EXPECT_GT(clean, 100u);
}

// Closed spheres with their own face hierarchy, with vertices jittered (some crossings, some
// not), two vertices pinched to one position, or a corner moved far out: the search answers as
// every pair tested exactly; the largest are searched on the pool.
TEST(SelfIntersects, JitteredAndPinchedSpheresAnswerAsEveryPairTestedExactly) {
  std::mt19937_64 rng(5);
  std::size_t crossing = 0, clean = 0;
  for (int trial = 0; trial < 60; ++trial) {
    // Trials 9, 19, 29 and so on are large. As trial % 4 is 1 or 3 for these, the large spheres
    // get the pinch or the slight jitter, not the other two changes.
    const bool large = trial % 10 == 9;
    const Solid sphere = large ? test::sphere_solid({0, 0, 0}, 1, 40, 62)
                               : test::sphere_solid({0, 0, 0}, 1, 7, 9 + trial % 5);
    std::vector<Vec3> positions = sphere.vert_pos;
    // The faces keep the sphere's connectivity while positions move, so the result stays closed
    // even where it folds through itself.
    std::vector<impl_mesh::TriangleVerts> faces;
    for (std::size_t f = 0; f < sphere.num_faces(); ++f)
      faces.push_back({static_cast<std::uint32_t>(sphere.halfedge[3 * f].start_vert),
                       static_cast<std::uint32_t>(sphere.halfedge[3 * f + 1].start_vert),
                       static_cast<std::uint32_t>(sphere.halfedge[3 * f + 2].start_vert)});
    std::uniform_int_distribution<std::size_t> vertex(0, positions.size() - 1);
    std::uniform_real_distribution<double> jitter(-1, 1);
    switch (trial % 4) {
      case 0:  // a few vertices jittered by up to a third of the radius
        for (int m = 0; m < 3; ++m) {
          Vec3& p = positions[vertex(rng)];
          p = p + Vec3{jitter(rng), jitter(rng), jitter(rng)} * 0.35;
        }
        break;
      case 1:  // two vertices at one position
        // The two draws are independent and may pick the same vertex, which leaves the sphere
        // unchanged.
        positions[vertex(rng)] = positions[vertex(rng)];
        break;
      case 2:  // a corner far out
        positions[vertex(rng)] = positions[vertex(rng)] * 1.25e8;
        break;
      default:  // every vertex jittered a little: mostly clean, thin folds now and then
        for (Vec3& p : positions) p = p + Vec3{jitter(rng), jitter(rng), jitter(rng)} * 0.02;
        break;
    }
    Solid s = test::make_solid(positions, faces);
    sort::finish(s);
    // Taken from the finished solid, so the expectation and both searches below work on the same
    // triangles.
    const bool want = every_pair_exactly(soup::triangles_of(s));
    (want ? crossing : clean) += 1;
    for (const std::size_t threads : {std::size_t{1}, std::size_t{32}}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      // The solid s is never asked directly, so each clone starts without a cached answer and
      // searches its own tree.
      EXPECT_EQ(s.clone().self_intersects(), want) << "trial " << trial << " own tree";
      EXPECT_EQ(solid_of(soup::triangles_of(s)).self_intersects(), want)
          << "trial " << trial << " built tree";
    }
  }
  EXPECT_GT(crossing, 5u);
  EXPECT_GT(clean, 5u);
}

}  // namespace
}  // namespace ov::kernel::robust
