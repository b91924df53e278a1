#include "mesh-kernel/edge_op.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <random>
#include <set>

#include "edge_op_detail.hpp"
#include "mesh-kernel/face_op.hpp"
#include "mesh-kernel/robust/exact/degenerate_triangle.hpp"
#include "mesh-kernel/sort.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

using test::Tris;

// Gives a fixture solid the epsilon, tolerance and normals an import would.
Solid prepared(Solid s, double epsilon, double tolerance) {
  s.epsilon = epsilon;
  s.tolerance = tolerance;
  face_op::calculate_normals(s);
  return s;
}

// No fan holds two outgoing halfedges to the same vertex.
void expect_no_duplicate_edges(const Solid& s) {
  std::set<std::pair<std::int32_t, std::int32_t>> edges;
  for (const Halfedge& h : s.halfedge) {
    if (h.start_vert < 0) continue;
    EXPECT_TRUE(edges.insert({h.start_vert, h.end_vert}).second)
        << h.start_vert << " -> " << h.end_vert;
  }
}

const std::vector<Vec3> kTetraPos = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const Tris kTetra = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};

// Two tetrahedra sharing only vertex 0; the second is the first reflected through the origin.
std::pair<std::vector<Vec3>, Tris> two_cones() {
  std::vector<Vec3> pos = kTetraPos;
  pos.insert(pos.end(), {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}});
  Tris t = kTetra;
  // Point reflection keeps orientation only with a turn: map (x,y,z) -> (-x,-y,-z) and swap.
  for (const auto& f : kTetra) {
    auto m = [](std::uint32_t v) { return v == 0 ? 0u : v + 3; };
    t.push_back({m(f[0]), m(f[2]), m(f[1])});
  }
  return {pos, t};
}

// The second tetrahedron touches the first along edge 0-1; its face holding 0 -> 1 comes
// before the first one's, so the pairing crosses between the two bodies.
std::pair<std::vector<Vec3>, Tris> crossed_tetrahedra() {
  std::vector<Vec3> pos = kTetraPos;
  pos.insert(pos.end(), {{0, -1, 0}, {0, 0, -1}});
  return {pos,
          {{0, 2, 1}, {0, 1, 5}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}, {0, 4, 1}, {1, 4, 5}, {0, 5, 4}}};
}

TEST(EdgeOpPinched, TwoConesTouchingAtTheirTipsSplitIntoTwoVertices) {
  const auto [pos, t] = two_cones();
  Solid s = test::make_solid(pos, t);
  EXPECT_EQ(test::topology(s).euler(), 3);
  edge_op::split_pinched_verts(s);
  ASSERT_EQ(s.vert_pos.size(), 8u);
  EXPECT_EQ(s.vert_pos[7], (Vec3{0, 0, 0}));
  test::expect_closed(s, 2, 2.0 / 6.0, 1e-15);
  // The fan met first (the first tetrahedron's faces) keeps vertex 0.
  for (std::size_t h = 0; h < 12; ++h) EXPECT_NE(s.halfedge[h].start_vert, 7);
  for (std::size_t h = 12; h < 24; ++h) EXPECT_NE(s.halfedge[h].start_vert, 0);
}

TEST(EdgeOpDedupe, TwoTetrahedraCrossPairedAlongAnEdgeSeparate) {
  const auto [pos, t] = crossed_tetrahedra();
  Solid s = test::make_solid(pos, t);
  test::expect_valid_solid(s);
  edge_op::dedupe_edges(s);
  // The twin edges become two edges joined by two flat triangles: one closed sphere. The
  // pinched start vertex is split at its own position, so the volume stays.
  test::expect_closed(s, 1, 2.0 / 6.0, 1e-15);
  EXPECT_EQ(s.num_faces(), 10u);
  expect_no_duplicate_edges(s);
}

// The small fixture's triangles beside a large grid cube (far away), so that the passes take
// their paths for large solids.
Solid beside_large_cube(std::vector<Vec3> pos, Tris tris) {
  const Solid cube = test::grid_cube(40);
  const auto base = static_cast<std::uint32_t>(pos.size());
  for (const Vec3& p : cube.vert_pos) pos.push_back(p + Vec3{100, 0, 0});
  for (std::size_t f = 0; f < cube.num_faces(); ++f) {
    std::array<std::uint32_t, 3> t;
    for (std::size_t k = 0; k < 3; ++k)
      t[k] = base + static_cast<std::uint32_t>(cube.halfedge[3 * f + k].start_vert);
    tris.push_back(t);
  }
  return test::make_solid(std::move(pos), tris);
}

TEST(EdgeOpLarge, PinchedAndDuplicateEdgesAreFoundOnAnyThreadCount) {
  const Solid cube = beside_large_cube({}, {});
  const Solid a = std::apply(beside_large_cube, two_cones());
  const Solid b = std::apply(beside_large_cube, crossed_tetrahedra());
  ASSERT_GT(cube.halfedge.size(), 50000u);
  for (const std::size_t threads : {std::size_t{1}, std::size_t{32}}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    Solid clean = cube.clone();
    edge_op::split_pinched_verts(clean);
    edge_op::dedupe_edges(clean);
    EXPECT_EQ(clean.halfedge, cube.halfedge);
    EXPECT_EQ(clean.vert_pos.size(), cube.vert_pos.size());
    Solid split = a.clone();
    edge_op::split_pinched_verts(split);
    EXPECT_EQ(split.vert_pos.size(), a.vert_pos.size() + 1) << threads << " threads";
    test::expect_closed(split, 3, 2.0 / 6.0 + 64000.0, 1e-6);
    Solid separated = b.clone();
    edge_op::dedupe_edges(separated);
    EXPECT_EQ(separated.num_faces(), b.num_faces() + 2) << threads << " threads";
    test::expect_closed(separated, 2, 2.0 / 6.0 + 64000.0, 1e-6);
    expect_no_duplicate_edges(separated);
  }
}

// The cleanup checks every fan first and skips both passes when they would change nothing; it
// must leave every solid as the two passes leave it: clean ones untouched, pinched vertices
// split and duplicate edges separated, small and large, on any thread count.
TEST(EdgeOpCleanup, SameAsSplittingPinchedVerticesThenSeparatingDuplicateEdges) {
  const auto [cone_pos, cone_tris] = two_cones();
  const auto [cross_pos, cross_tris] = crossed_tetrahedra();
  const std::pair<const char*, Solid> cases[] = {
      {"tetrahedron", test::make_solid(kTetraPos, kTetra)},
      {"two cones", test::make_solid(cone_pos, cone_tris)},
      {"crossed tetrahedra", test::make_solid(cross_pos, cross_tris)},
      {"large cube", beside_large_cube({}, {})},
      {"two cones beside a large cube", beside_large_cube(cone_pos, cone_tris)},
      {"crossed tetrahedra beside a large cube", beside_large_cube(cross_pos, cross_tris)},
  };
  for (const auto& [name, solid] : cases) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{32}}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      Solid expected = solid.clone();
      edge_op::split_pinched_verts(expected);
      edge_op::dedupe_edges(expected);
      Solid got = solid.clone();
      edge_op::cleanup_topology(got);
      EXPECT_EQ(got.halfedge, expected.halfedge) << name << " on " << threads << " threads";
      EXPECT_EQ(got.vert_pos, expected.vert_pos) << name << " on " << threads << " threads";
    }
  }
}

// The tetrahedron with vertex 4 on edge 0-1 at distance len from vertex 0.
Solid tetra_with_short_edge(double len) {
  std::vector<Vec3> pos = kTetraPos;
  pos.push_back({len, 0, 0});
  return test::make_solid(pos, {{0, 2, 4}, {4, 2, 1}, {0, 4, 3}, {4, 1, 3}, {1, 2, 3}, {0, 3, 2}});
}

TEST(EdgeOpShort, AnEdgeExactlyEpsilonLongIsKeptAndAShorterOneCollapses) {
  const double len = 0.0009765625;  // 2^-10: its square is exact
  for (const double epsilon : {len, 2 * len}) {
    Solid s = prepared(tetra_with_short_edge(len), epsilon, epsilon);
    edge_op::collapse_short_edges(s, 0);
    sort::finish(s);
    test::expect_closed(s, 1, 1.0 / 6.0, 1e-15);
    EXPECT_EQ(s.vert_pos.size(), epsilon == len ? 5u : 4u) << epsilon;
  }
}

TEST(EdgeOpShort, OldEdgesAreProtectedAndNewToOldEdgesUseTheTolerance) {
  const double len = 0.0009765625;
  struct Case {
    std::int32_t first_new_vert;
    double epsilon, tolerance;
    std::size_t verts_left;
  };
  const Case cases[] = {
      {5, 1.0, 1.0, 5},       // both ends old: never flagged
      {4, 1e-9, 2 * len, 4},  // 4 -> 0 is new to old: the tolerance threshold applies
      {4, 1e-9, len / 2, 5},  // ... and is too small here
  };
  for (const Case& c : cases) {
    Solid s = prepared(tetra_with_short_edge(len), c.epsilon, c.tolerance);
    edge_op::collapse_short_edges(s, c.first_new_vert);
    sort::finish(s);
    test::expect_closed(s, 1, 1.0 / 6.0, 1e-15);
    EXPECT_EQ(s.vert_pos.size(), c.verts_left) << c.first_new_vert << " " << c.tolerance;
  }
}

TEST(EdgeOpSameFace, VerticesInsideFacesAndOnStraightEdgesGoCornersStay) {
  Solid s = prepared(test::grid_cube(2), 1e-12, 1e-9);
  ASSERT_EQ(s.vert_pos.size(), 26u);
  edge_op::collapse_same_face_edges(s, 0);
  sort::finish(s);
  EXPECT_EQ(s.vert_pos.size(), 8u);
  EXPECT_EQ(s.num_faces(), 12u);
  test::expect_closed(s, 1, 8.0, 1e-12);
  for (const Vec3& p : s.vert_pos) {
    EXPECT_TRUE(p.x == 0 || p.x == 2);
    EXPECT_TRUE(p.y == 0 || p.y == 2);
    EXPECT_TRUE(p.z == 0 || p.z == 2);
  }
}

// The vertex fans' face counts are worked out once per fan (on the pool by the fan's smallest
// halfedge); a fan that does not close is asked halfedge by halfedge. Flat faces collapse and
// curved ones stay, small and large, with an edge cut open too, alike on any thread count.
TEST(EdgeOpSameFace, FlatFacesCollapseCurvedOnesStayOnAnyThreadCount) {
  const auto cut_open = [](Solid s) {
    // Halfedge 0 and its pair lose their pairing: the fans at both ends no longer close.
    const std::int32_t p = s.halfedge[0].paired_halfedge;
    s.halfedge[0].paired_halfedge = -1;
    s.halfedge[static_cast<std::size_t>(p)].paired_halfedge = -1;
    return s;
  };
  struct Case {
    const char* name;
    Solid solid;
    std::size_t verts_left;  // vertices that start a live halfedge afterwards; 0: all stay
  };
  const Solid large_cube = test::grid_cube(40);
  const Solid large_sphere = test::sphere_solid({0, 0, 0}, 1, 100, 100);
  ASSERT_GT(large_cube.halfedge.size(), 50000u);
  ASSERT_GT(large_sphere.halfedge.size(), 50000u);
  Case cases[] = {
      {"grid cube", test::grid_cube(2), 8},
      {"large grid cube", large_cube.clone(), 8},
      {"sphere cut open", cut_open(test::sphere_solid({0, 0, 0}, 1, 8, 8)), 0},
      {"large sphere cut open", cut_open(large_sphere.clone()), 0},
  };
  for (Case& c : cases) {
    const Solid input = prepared(c.solid.clone(), 1e-12, 1e-9);
    Solid first;
    for (const std::size_t threads : {std::size_t{1}, std::size_t{32}}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      Solid s = input.clone();
      edge_op::collapse_same_face_edges(s, 0);
      std::set<std::int32_t> used;
      for (const Halfedge& h : s.halfedge)
        if (h.start_vert >= 0) used.insert(h.start_vert);
      if (c.verts_left > 0) {
        EXPECT_EQ(used.size(), c.verts_left) << c.name;
      } else {
        EXPECT_EQ(s.halfedge, input.halfedge) << c.name;
      }
      if (threads == 1) {
        first = std::move(s);
        continue;
      }
      EXPECT_EQ(s.halfedge, first.halfedge) << c.name;
      EXPECT_EQ(s.vert_pos.size(), first.vert_pos.size()) << c.name;
    }
  }
}

// A square pyramid whose front face is split at M, the midpoint of the base edge A-B, with
// the flat triangle (A, B, M) closing the gap to the base.
Solid pyramid_with_sliver() {
  const std::vector<Vec3> pos = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 2}, {1, 0, 0}};
  enum : std::uint32_t { A, B, C, D, E, M };
  return test::make_solid(
      pos,
      {{A, B, M}, {A, C, B}, {A, D, C}, {A, M, E}, {M, B, E}, {B, C, E}, {C, D, E}, {D, A, E}});
}

TEST(EdgeOpSwap, FlatTriangleSwapsItsLongestEdgeAndInterpolatesProperties) {
  Solid s = prepared(pyramid_with_sliver(), 1e-12, 1e-9);
  test::expect_closed(s, 1, 8.0 / 3.0, 1e-12);
  s.num_prop = 1;
  for (const Vec3& p : s.vert_pos) s.properties.push_back(p.x);
  const std::size_t rows = s.properties.size();
  edge_op::swap_degenerates(s, 0);
  test::expect_closed(s, 1, 8.0 / 3.0, 1e-12);
  for (std::size_t f = 0; f < s.num_faces(); ++f) {
    const Vec3 a = s.vert_pos[s.halfedge[3 * f].start_vert];
    const Vec3 b = s.vert_pos[s.halfedge[3 * f + 1].start_vert];
    const Vec3 c = s.vert_pos[s.halfedge[3 * f + 2].start_vert];
    EXPECT_GT(length2(cross(b - a, c - a)), 0.0) << "face " << f;
  }
  // The new row lies at alpha = |AM| / |AB| along the old edge: the x of M.
  ASSERT_EQ(s.properties.size(), rows + 1);
  EXPECT_EQ(s.properties.back(), 1.0);
}

// The collinear-face swaps as a plain sweep: every face in increasing order, each swap's two
// faces tested next.
std::size_t swap_collinear_faces_by_full_sweep(Solid& solid, double tolerance) {
  using edge_op::detail::half;
  if (solid.face_normal.size() != solid.num_faces()) return 0;
  const auto point = [&](std::int32_t h) {
    return solid.vert_pos[static_cast<std::size_t>(half(solid, h).start_vert)];
  };
  const auto sliver_edge = [&](std::int32_t f) {
    return edge_op::detail::sliver_edge(solid, f, tolerance);
  };
  const auto faces = static_cast<std::int32_t>(solid.num_faces());
  std::vector<std::int32_t> work;
  for (std::int32_t f = faces - 1; f >= 0; --f) work.push_back(f);
  std::size_t swaps = 0;
  const std::size_t budget = 2 * static_cast<std::size_t>(faces);
  while (!work.empty() && swaps < budget) {
    const std::int32_t f = work.back();
    work.pop_back();
    const std::int32_t e = sliver_edge(f);
    if (e < 0) continue;
    const std::int32_t p = half(solid, e).paired_halfedge;
    if (p < 0 || half(solid, p).start_vert < 0) continue;
    const face_op::Projection proj =
        face_op::axis_aligned_projection(solid.face_normal[static_cast<std::size_t>(p / 3)]);
    edge_op::swap_edge(solid, e, proj.apply(point(e)), proj.apply(point(next_halfedge(e))),
                       proj.apply(point(prev_halfedge(e))));
    ++swaps;
    work.push_back(p / 3);
    work.push_back(f);
  }
  return swaps;
}

// Listing only the slivers makes the swaps of the full sweep: gridded cube faces with their
// points moved about in their planes (many thin faces, swaps exposing more), at tolerances from
// none (exactly collinear corners only) to a third of a cell, on one thread and many.
TEST(EdgeOpCollinear, ListingOnlyTheSliversSwapsAsTheFullSweep) {
  std::mt19937_64 random(17);
  std::size_t total_swaps = 0;
  for (int trial = 0; trial < 12; ++trial) {
    const int k = 6 + trial % 5;
    Solid base = test::grid_cube(k);
    std::uniform_real_distribution<double> shift(-0.45, 0.45);
    std::bernoulli_distribution onto_line(0.3);
    for (Vec3& v : base.vert_pos) {
      const double kk = static_cast<double>(k);
      // Points inside the top face move in its plane; some land exactly on a grid line's
      // neighbour, so that corners are exactly collinear.
      if (v.z == kk && v.x > 0.0 && v.x < kk && v.y > 0.0 && v.y < kk) {
        if (onto_line(random)) {
          v.x += 0.5;
        } else {
          v.x += shift(random);
          v.y += shift(random);
        }
      }
    }
    for (const double tolerance : {0.0, 0.05, 0.2, 0.34}) {
      for (const std::size_t threads : {1u, 8u}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        Solid listed = prepared(base.clone(), 1e-12, tolerance);
        Solid swept = listed.clone();
        const std::size_t swaps = edge_op::swap_collinear_faces(listed, tolerance);
        EXPECT_EQ(swaps, swap_collinear_faces_by_full_sweep(swept, tolerance))
            << trial << " " << tolerance;
        EXPECT_EQ(listed.halfedge, swept.halfedge) << trial << " " << tolerance;
        EXPECT_EQ(listed.vert_pos, swept.vert_pos) << trial << " " << tolerance;
        EXPECT_EQ(listed.properties, swept.properties) << trial << " " << tolerance;
        total_swaps += swaps;
      }
    }
  }
  EXPECT_GT(total_swaps, std::size_t{100});
}

TEST(EdgeOpSwap, WithoutFaceNormalsNothingChanges) {
  Solid s = pyramid_with_sliver();
  s.tolerance = 1e-9;
  const std::vector<Halfedge> before = s.halfedge;
  edge_op::swap_degenerates(s, 0);
  EXPECT_EQ(s.halfedge, before);
}

TEST(EdgeOpFold, IsolatedFoldedPairVanishesWithItsVerticesOtherwiseNothing) {
  Solid s;
  s.vert_pos = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  s.halfedge = {{0, 1, 5, 0}, {1, 2, 4, 1}, {2, 0, 3, 2}, {0, 2, 2, 0}, {2, 1, 1, 2}, {1, 0, 0, 1}};
  edge_op::remove_if_folded(s, 0);
  for (const Halfedge& h : s.halfedge) EXPECT_EQ(h, (Halfedge{-1, -1, -1, -1}));
  for (const Vec3& p : s.vert_pos) EXPECT_TRUE(std::isnan(p.x));

  Solid t = test::make_solid(kTetraPos, kTetra);
  const std::vector<Halfedge> before = t.halfedge;
  for (std::int32_t h = 0; h < 12; ++h) edge_op::remove_if_folded(t, h);
  EXPECT_EQ(t.halfedge, before);
}

TEST(EdgeOpCollapse, NonShortEdgeCollapsesOnlyWithoutTurningATriangleOver) {
  // Vertex 4 sits inside the bottom face of the pyramid-like solid, far from every corner.
  const double eps = 1e-12;
  Solid s = prepared(pyramid_with_sliver(), eps, 1e-9);
  // Collapsing M (5) into A (0) along the base's straight edge keeps every triangle upright.
  std::vector<std::int32_t> buffer;
  std::int32_t m_to_a = -1;
  for (std::size_t h = 0; h < s.halfedge.size(); ++h)
    if (s.halfedge[h].start_vert == 5 && s.halfedge[h].end_vert == 0)
      m_to_a = static_cast<std::int32_t>(h);
  ASSERT_GE(m_to_a, 0);
  EXPECT_TRUE(edge_op::collapse_edge(s, m_to_a, buffer, -1.0, 0));
  sort::finish(s);
  test::expect_closed(s, 1, 8.0 / 3.0, 1e-12);
  EXPECT_EQ(s.vert_pos.size(), 5u);

  // Collapsing the apex into a base corner would turn triangles over: refused, unchanged.
  Solid u = prepared(test::unit_cube(), eps, 1e-9);
  const std::vector<Halfedge> before = u.halfedge;
  std::size_t refused = 0;
  for (std::int32_t h = 0; h < static_cast<std::int32_t>(before.size()); ++h) {
    Solid c = u.clone();
    buffer.clear();
    if (!edge_op::collapse_edge(c, h, buffer, -1.0, 0)) {
      ++refused;
      EXPECT_EQ(c.halfedge, before);
    }
  }
  EXPECT_EQ(refused, before.size());  // every cube corner joins three faces
}

TEST(EdgeOpCollapse, PinchingANeckFormsALoopAndSplitsTheBody) {
  // Two triangular prisms stacked on the open neck triangle a, b, c (no face there).
  // Collapsing a into b closes the neck to the edge b-c, which four triangles would share;
  // the loop forming splits it so that two closed bodies remain.
  const std::vector<Vec3> pos = {{0, 0, 0}, {1, 0, 0},  {0, 1, 0},  {0, 0, 1}, {1, 0, 1},
                                 {0, 1, 1}, {0, 0, -1}, {1, 0, -1}, {0, 1, -1}};
  enum : std::uint32_t { a, b, c, a1, b1, c1, a2, b2, c2 };
  Solid s = prepared(test::make_solid(pos, {{a, b, b1},
                                            {a, b1, a1},
                                            {b, c, c1},
                                            {b, c1, b1},
                                            {c, a, a1},
                                            {c, a1, c1},
                                            {a1, b1, c1},
                                            {a, b2, b},
                                            {a, a2, b2},
                                            {b, c2, c},
                                            {b, b2, c2},
                                            {c, a2, a},
                                            {c, c2, a2},
                                            {a2, c2, b2}}),
                     2.0, 2.0);
  test::expect_closed(s, 1, 1.0, 1e-15);
  std::vector<std::int32_t> buffer;
  ASSERT_EQ(s.halfedge[0].start_vert, std::int32_t{a});
  ASSERT_EQ(s.halfedge[0].end_vert, std::int32_t{b});
  EXPECT_TRUE(edge_op::collapse_edge(s, 0, buffer, -1.0, 0));
  // Each prism loses the tetrahedron (a, b, c, apex): 1/2 - 1/6 left, two closed shells.
  test::expect_closed(s, 2, 2.0 / 3.0, 1e-15);
  EXPECT_EQ(s.vert_pos.size(), 11u);  // the loop added two vertices
  expect_no_duplicate_edges(s);
}

TEST(Simplify, ToleranceIsKeptAndCleanSolidsStay) {
  const Solid cube = prepared(test::grid_cube(2), 1e-12, 1e-6);
  for (const double t : {0.0, 1e-9, std::nan(""), 1e-3}) {
    const Solid r = cube.simplify(t);
    ASSERT_EQ(r.status, SolidStatus::NoError);
    EXPECT_EQ(r.tolerance, 1e-6) << t;
    EXPECT_FALSE(r.self_intersection.get().has_value());
    test::expect_closed(r, 1, 8.0, 1e-12);
    EXPECT_EQ(r.vert_pos.size(), 8u);
  }
  EXPECT_EQ(cube.vert_pos.size(), 26u);  // the argument is not changed
}

TEST(Simplify, SoupAndTinySolids) {
  Solid soup = test::unit_cube();
  soup.soup = true;
  EXPECT_EQ(soup.simplify(0.0).status, SolidStatus::NotManifold);
  Solid tiny;
  tiny.vert_pos = {{1, 2, 3}};
  tiny.tolerance = 0.5;
  const Solid r = tiny.simplify(1.0);
  EXPECT_EQ(r.vert_pos, tiny.vert_pos);
  EXPECT_EQ(r.tolerance, 0.5);
}

}  // namespace
}  // namespace ov::kernel
