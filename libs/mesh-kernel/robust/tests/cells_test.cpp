#include "mesh-kernel/robust/cells.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "graph_fixtures.hpp"
#include "mesh-kernel/robust/intersection_graph_build.hpp"
#include "mesh-kernel/robust/ray_shoot.hpp"
#include "mesh-kernel/robust/soup.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel::robust {
namespace {

// A graph over the given points (as doubles) and faces (operand P unless given).
IntersectionGraph graph_of(const std::vector<Point3d>& pts,
                           const std::vector<std::array<std::uint32_t, 3>>& faces,
                           const std::vector<std::uint8_t>& operands = {}) {
  IntersectionGraph g;
  for (const Point3d& p : pts) g.points_f64.push_back(p);
  for (std::size_t f = 0; f < faces.size(); ++f)
    g.faces.push_back({f, faces[f], operands.empty() ? std::uint8_t{0} : operands[f]});
  return g;
}

// Edge 0 → 1 is the z axis; 2..5 lie toward +x, +y, −x, −y; 6 is on the axis; 7 is coplanar
// with the +x face on its side; 8 is the +x direction again, further out.
const std::vector<Point3d> k_star{{0, 0, 0},    {0, 0, 1}, {1, 0, 0.5},  {0, 1, 0.5}, {-1, 0, 0.5},
                                  {0, -1, 0.5}, {0, 0, 3}, {2, 0, 0.75}, {1, 0, 0.25}};

std::optional<RadialOrder> order_of(
    const std::vector<std::pair<std::uint64_t, std::uint32_t>>& faces) {
  static const IntersectionGraph g = graph_of(k_star, {});
  std::vector<EdgeIncidence> group;
  for (const auto& [face, opposite] : faces) group.push_back({0, 1, face, true, opposite});
  return cells::radial_order(0, 1, group, g.exact_points(), g.points_f64);
}

std::vector<std::uint64_t> faces_of(const RadialOrder& r) {
  std::vector<std::uint64_t> out;
  for (const RadialEntry& e : r.entries) out.push_back(e.face);
  return out;
}

using Runs = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(Cells, RadialOrderAroundTheZAxis) {
  // Faces 10..13 toward +x, +y, −x, −y, given in a scrambled order.
  const auto quad = order_of({{10, 2}, {12, 4}, {13, 5}, {11, 3}});
  ASSERT_TRUE(quad);
  EXPECT_EQ(faces_of(*quad), (std::vector<std::uint64_t>{10, 11, 12, 13}));
  EXPECT_EQ(quad->runs, (Runs{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
  // Another reference only rotates the cycle.
  EXPECT_EQ(faces_of(*order_of({{11, 3}, {10, 2}, {13, 5}, {12, 4}})),
            (std::vector<std::uint64_t>{11, 12, 13, 10}));

  // Degenerate faces are dropped; none left gives nothing.
  EXPECT_FALSE(order_of({{1, 6}, {2, 6}}));
  EXPECT_EQ(faces_of(*order_of({{1, 6}, {5, 3}, {4, 2}})), (std::vector<std::uint64_t>{5, 4}));

  // One half-plane: the same opposite point, a coplanar point on the same side, and a different
  // point of the same half-plane in an open half-space all form runs in face order.
  const auto same = order_of({{9, 2}, {4, 2}, {7, 7}, {3, 4}, {8, 8}});
  EXPECT_EQ(faces_of(*same), (std::vector<std::uint64_t>{4, 7, 8, 9, 3}));
  EXPECT_EQ(same->runs, (Runs{{0, 4}, {4, 5}}));
  const auto upper = order_of({{5, 4}, {9, 2}, {4, 8}, {6, 3}});  // +x pair in class 2 of −x
  EXPECT_EQ(faces_of(*upper), (std::vector<std::uint64_t>{5, 4, 9, 6}));
  EXPECT_EQ(upper->runs, (Runs{{0, 1}, {1, 3}, {3, 4}}));
}

// Plane keys only skip arithmetic: faces keyed into one plane (the star's y = 0 plane holds
// the opposite points 2, 4, 7 and 8) order and group as without keys.
TEST(Cells, RadialOrderWithPlaneKeysMatchesTheExactOrder) {
  static const IntersectionGraph g = graph_of(k_star, {});
  const std::vector<std::vector<std::pair<std::uint64_t, std::uint32_t>>> groups{
      {{10, 2}, {12, 4}, {13, 5}, {11, 3}},
      {{9, 2}, {4, 2}, {7, 7}, {3, 4}, {8, 8}},
      {{5, 4}, {9, 2}, {4, 8}, {6, 3}},
      {{1, 6}, {5, 3}, {4, 2}, {2, 7}},
  };
  for (const auto& faces : groups) {
    std::vector<EdgeIncidence> group;
    std::vector<std::uint64_t> planes;
    for (const auto& [face, opposite] : faces) {
      group.push_back({0, 1, face, true, opposite});
      const bool flat = opposite == 2 || opposite == 4 || opposite == 7 || opposite == 8;
      planes.push_back(flat ? 5 : cells::k_unknown_plane);
    }
    const auto plain = cells::radial_order(0, 1, group, g.exact_points(), g.points_f64);
    const auto keyed = cells::radial_order(0, 1, group, g.exact_points(), g.points_f64, planes);
    ASSERT_TRUE(plain && keyed);
    EXPECT_EQ(keyed->entries, plain->entries);
    EXPECT_EQ(keyed->runs, plain->runs);
    planes.pop_back();
    EXPECT_THROW(cells::radial_order(0, 1, group, g.exact_points(), g.points_f64, planes),
                 InternalError);
  }
}

// What plane keys rest on: every face the graph cuts from a source triangle has its points in
// that triangle's plane, rounded crossing points included.
TEST(Cells, FacesCutFromOneTriangleLieInItsPlane) {
  const TriangleSoup p = soup::triangles_of(kernel::test::sphere_solid({0, 0, 0}, 1, 8, 12));
  const TriangleSoup q = soup::triangles_of(kernel::test::sphere_solid({0.3, 0.2, 0.1}, 1, 8, 12));
  const IntersectionGraph g = *intersection_graph::build(p, q, nullptr, nullptr, false);
  ASSERT_FALSE(g.rounded_ids.empty());
  ASSERT_GT(g.faces.size(), p.size() + q.size());
  const ExactPointsView exact = g.exact_points();
  for (const GraphFace& f : g.faces) {
    const Triangle9& t = (f.operand == 0 ? p : q)[f.source];
    const ExactPoint3 a = rational::point3_from_f64(t[0], t[1], t[2]);
    const ExactPoint3 b = rational::point3_from_f64(t[3], t[4], t[5]);
    const ExactPoint3 c = rational::point3_from_f64(t[6], t[7], t[8]);
    for (const std::uint32_t id : f.v)
      ASSERT_EQ(ray_shoot::orient3d_exact(a, b, c, exact.at(id).get()), Sign::Zero) << id;
  }
}

// The cell of face f's front (back = false) or back side.
std::uint32_t cell(const CellComplex& c, std::size_t f, bool back) {
  return c.side_cells[2 * f + (back ? 1 : 0)];
}

// Two faces on the z axis edge: the shortcut answers as the radial order's runs do (one run:
// coincide; two: differ; a face dropped: no answer), for every pair of opposite points of the
// star, coplanar ones (+x with 7 and 8, +x with −x) included, in both orders.
TEST(Cells, TwoFacesCoincideAsTheirRadialOrderHasOneRun) {
  static const IntersectionGraph g = graph_of(k_star, {});
  int coincide = 0, differ = 0, dropped = 0;
  for (std::uint32_t u = 2; u < 9; ++u)
    for (std::uint32_t h = 2; h < 9; ++h)
      for (const bool forward : {true, false}) {
        SCOPED_TRACE(::testing::Message() << u << " " << h << " " << forward);
        const EdgeIncidence x{0, 1, 0, true, u}, y{0, 1, 1, forward, h};
        const std::vector<EdgeIncidence> group{x, y};
        const std::optional<RadialOrder> order =
            cells::radial_order(0, 1, group, g.exact_points(), g.points_f64);
        const std::optional<bool> got =
            cells::two_faces_coincide(0, 1, x, y, g.exact_points(), g.points_f64);
        if (!order || order->entries.size() < 2) {
          EXPECT_FALSE(got.has_value());
          ++dropped;
          continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, order->runs.size() == 1);
        ++(*got ? coincide : differ);
        const std::optional<bool> filtered =
            cells::two_faces_coincide_filtered(0, 1, u, h, g.points_f64);
        if (filtered) {
          EXPECT_EQ(*filtered, *got);
        }
      }
  // Face 6 lies on the axis; 2, 7 and 8 share a half-plane; the rest differ.
  EXPECT_EQ(dropped, 26);
  EXPECT_EQ(coincide, 2 * (9 + 3));
  EXPECT_EQ(differ, 2 * 36 - 2 * 9 - 2 * 3 - 0);
}

// The double-only answer for two faces on an edge far from the origin (where a filter bounded
// by the absolute coordinates is weakest): given exactly when it is certain, and then the exact
// answer; a coplanar fold onto one side, a degenerate face and a right angle are left open.
TEST(Cells, TwoFacesCoincideFilteredAgreesOrAbstains) {
  const double o = 4096.0 + 0.1;  // the edge runs from (o, o, o) along +z
  const std::vector<Point3d> pts{{o, o, o},           {o, o, o + 1},        {o + 1, o, o + 0.5},
                                 {o - 1, o, o + 0.5}, {o + 2, o, o + 0.25}, {o, o, o + 3},
                                 {o, o + 1, o + 0.5}, {o - 1, o + 1e-9, o}};
  const IntersectionGraph g = graph_of(pts, {});
  struct Case {
    const char* name;
    std::uint32_t u, h;
    std::optional<bool> filtered;
  };
  const Case cases[] = {
      {"flat across the edge", 2, 3, false},   {"bent a little", 2, 7, false},
      {"one opposite point", 2, 2, true},      {"folded flat onto one side", 2, 4, std::nullopt},
      {"degenerate face", 2, 5, std::nullopt}, {"right angle", 2, 6, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<bool> filtered =
        cells::two_faces_coincide_filtered(0, 1, c.u, c.h, g.points_f64);
    EXPECT_EQ(filtered, c.filtered) << c.name;
    const std::optional<bool> exact = cells::two_faces_coincide(
        0, 1, {0, 1, 0, true, c.u}, {0, 1, 1, false, c.h}, g.exact_points(), g.points_f64);
    if (filtered) {
      EXPECT_EQ(filtered, exact) << c.name;
    }
  }
}

// Rational points in the plane x + y + z = 1, whose doubles are rounded, so the filters leave
// the answers to exact arithmetic. Edge a → b; u, w and the sliver s (a hair from the edge's
// line) lie on one side of it, h on the other, d on its line, e a hair off the plane.
TEST(Cells, ExactTestsOnRoundedPointsInOnePlane) {
  const auto q = [](long n, long d) { return Rational::from_fraction(n, d); };
  const Rational tiny = Rational::from_f64(std::ldexp(1.0, -60));
  const ExactPoint3 a{q(1, 3), q(1, 3), q(1, 3)}, b{q(1, 7), q(2, 7), q(4, 7)};
  const ExactPoint3 u{q(1, 2), q(1, 5), q(3, 10)}, h{q(1, 6), q(7, 15), q(11, 30)};
  const ExactPoint3 w{q(9, 20), q(1, 4), q(3, 10)};
  const auto on_edge = [&](const Rational& t, const Rational& off) {
    return ExactPoint3{a.x + (b.x - a.x) * t + (u.x - a.x) * off,
                       a.y + (b.y - a.y) * t + (u.y - a.y) * off,
                       a.z + (b.z - a.z) * t + (u.z - a.z) * off};
  };
  const ExactPoint3 sliver = on_edge(q(1, 3), tiny), d = on_edge(q(1, 3), q(0, 1));
  const ExactPoint3 e{u.x + q(1, 3) * tiny * tiny, u.y, u.z};
  IntersectionGraph g;
  for (const ExactPoint3& p : {a, b, u, h, w, sliver, d, e}) {
    g.points_f64.push_back({rational::to_f64(p.x), rational::to_f64(p.y), rational::to_f64(p.z)});
    g.points_rounded.push_back(1);
    g.rounded_ids.push_back(static_cast<std::uint32_t>(g.rounded_ids.size()));
    g.rounded_exact.push_back(p);
  }
  const ExactPointsView exact = g.exact_points();
  struct Case {
    const char* name;
    std::uint32_t opposite;
    std::optional<bool> coincide;
    bool coplanar;
  };
  const Case cases[] = {
      {"across the edge in the plane", 3, false, true},
      {"beside u", 4, true, true},
      {"sliver beside u", 5, true, true},
      {"on the edge's line", 6, std::nullopt, true},
      {"a hair off the plane", 7, false, false},
  };
  const EdgeIncidence x{0, 1, 0, true, 2};
  for (const Case& c : cases) {
    const EdgeIncidence y{0, 1, 1, false, c.opposite};
    EXPECT_EQ(cells::two_faces_coincide(0, 1, x, y, exact, g.points_f64), c.coincide) << c.name;
    if (c.coplanar) {
      EXPECT_EQ(cells::two_faces_coincide(0, 1, x, y, exact, g.points_f64, true), c.coincide)
          << c.name;
    }
  }
  // All six faces on the edge: u, w and the sliver form one run, then e, then h; d is dropped.
  std::vector<EdgeIncidence> group;
  for (std::uint32_t k = 2; k < 8; ++k) group.push_back({0, 1, k, true, k});
  const std::vector<std::uint64_t> planes{9, 9, 9, 9, 9, cells::k_unknown_plane};
  for (const auto& keys : {std::vector<std::uint64_t>{}, planes}) {
    const auto order = cells::radial_order(0, 1, group, exact, g.points_f64, keys);
    ASSERT_TRUE(order);
    EXPECT_EQ(faces_of(*order), (std::vector<std::uint64_t>{2, 4, 5, 7, 3}));
    EXPECT_EQ(order->runs, (Runs{{0, 3}, {3, 4}, {4, 5}}));
  }
}

TEST(Cells, ShellsSheetsAndIsolatedFaces) {
  const CellComplex empty = *cells::build_cell_complex({}, nullptr, nullptr);
  EXPECT_TRUE(empty.side_cells.empty() && empty.distinct_faces.empty());
  EXPECT_EQ(empty.cell_count, 0u);

  // A closed tetrahedron: fronts (outside) in cell 0, backs in cell 1.
  const IntersectionGraph tet = graph_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                         {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}});
  const CellComplex t = *cells::build_cell_complex(tet, nullptr, nullptr);
  EXPECT_EQ(t.cell_count, 2u);
  EXPECT_EQ(t.side_cells, (std::vector<std::uint32_t>{0, 1, 0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(t.widest_edge, 2u);

  // An open, connected pair of triangles and an isolated one: two cells for the pair, two more.
  const IntersectionGraph open =
      graph_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {5, 5, 5}, {6, 5, 5}, {5, 6, 5}},
               {{0, 1, 2}, {2, 1, 3}, {4, 5, 6}});
  const CellComplex o = *cells::build_cell_complex(open, nullptr, nullptr);
  EXPECT_EQ(o.side_cells, (std::vector<std::uint32_t>{0, 1, 0, 1, 2, 3}));

  // The same pair pressed flat (both faces in the plane z = 0, on either side of their edge):
  // still one sheet with two sides. Folded onto one side instead, with the second face turned
  // so that its front faces the first's back: the two faces' sides pair up across the fold.
  const IntersectionGraph flat =
      graph_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
  EXPECT_EQ(cells::build_cell_complex(flat, nullptr, nullptr)->side_cells,
            (std::vector<std::uint32_t>{0, 1, 0, 1}));
  const IntersectionGraph folded =
      graph_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 2, 0}}, {{0, 1, 2}, {1, 0, 3}});
  EXPECT_EQ(cells::build_cell_complex(folded, nullptr, nullptr)->side_cells,
            (std::vector<std::uint32_t>{0, 1, 1, 0}));
  EXPECT_EQ(o.widest_edge, 2u);
  EXPECT_EQ(empty.widest_edge, 0u);

  // Two crossing sheets around the z axis (the planes y = 0 and x = 0): four wedges, each
  // bounded by one side of two neighbouring faces.
  const IntersectionGraph star = graph_of(k_star, {{0, 1, 2}, {0, 1, 3}, {0, 1, 4}, {0, 1, 5}});
  const CellComplex s = *cells::build_cell_complex(star, nullptr, nullptr);
  EXPECT_EQ(s.cell_count, 4u);
  EXPECT_EQ(s.widest_edge, 4u);  // the fan search must run for the faces of such an edge
  // The +x face's normal is z × x = +y, the +y face's z × y = −x: the wedge between them holds
  // the +x face's front and the +y face's back, and so on around the axis.
  EXPECT_EQ(cell(s, 0, false), cell(s, 1, true));
  EXPECT_EQ(cell(s, 1, false), cell(s, 2, true));
  EXPECT_EQ(cell(s, 2, false), cell(s, 3, true));
  EXPECT_EQ(cell(s, 3, false), cell(s, 0, true));
}

TEST(Cells, CoincidentFacesAndTheirJumps) {
  const std::vector<Point3d> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  struct Case {
    const char* name;
    std::vector<std::array<std::uint32_t, 3>> faces;
    std::vector<std::uint8_t> operands;
    std::array<std::int32_t, 2> jump;
    bool fronts_shared;  // same orientation: front with front; else front with back
  };
  const Case cases[] = {
      {"P and Q alike", {{0, 1, 2}, {1, 2, 0}}, {0, 1}, {1, 1}, true},
      {"P and Q opposite", {{0, 1, 2}, {0, 2, 1}}, {0, 1}, {1, -1}, false},
      {"P twice, opposite", {{2, 1, 0}, {0, 1, 2}}, {0, 0}, {0, 0}, false},
  };
  for (const Case& c : cases) {
    const CellComplex cx =
        *cells::build_cell_complex(graph_of(pts, c.faces, c.operands), nullptr, nullptr);
    EXPECT_EQ(cx.distinct_faces, (std::vector<DistinctFace>{{0, c.jump}})) << c.name;
    EXPECT_EQ(cx.cell_count, 2u) << c.name;
    EXPECT_EQ(cell(cx, 0, false) == cell(cx, 1, false), c.fronts_shared) << c.name;
    EXPECT_EQ(cell(cx, 0, false) == cell(cx, 1, true), !c.fronts_shared) << c.name;
  }
}

TEST(Cells, PointIdOutsideTheListsIsAnInternalError) {
  const IntersectionGraph g = graph_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  EXPECT_THROW(cells::build_cell_complex(g, nullptr, nullptr), InternalError);
}

// A face with a repeated point meets the edge its triple is read from twice (three times when
// all its points are one): it still counts once in its distinct face's steps.
TEST(Cells, DistinctFacesWithRepeatedPoints) {
  const IntersectionGraph g = graph_of({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
                                       {{0, 1, 1}, {1, 0, 1}, {2, 2, 2}, {2, 2, 2}}, {0, 1, 0, 0});
  EXPECT_EQ(cells::build_cell_complex(g, nullptr, nullptr)->distinct_faces,
            (std::vector<DistinctFace>{{0, {1, 1}}, {2, {2, 0}}}));
}

TEST(Cells, OverlappingCubesGiveFourCells) {
  const auto p = test::cube_soup();
  const auto q = test::cube_soup(0.5, 0.5, 0.5);
  const IntersectionGraph g = *intersection_graph::build(p, q, nullptr, nullptr, false);
  std::vector<std::optional<double>> reports;
  ProgressReporter progress([&](ProgressStage s, std::optional<double> f) {
    EXPECT_EQ(s, 5u);
    reports.push_back(f);
  });
  const CellComplex c = *cells::build_cell_complex(g, nullptr, &progress);
  EXPECT_EQ(c.cell_count, 4u);  // outside, P only, Q only, both
  EXPECT_EQ(progress.total(), 3 * g.faces.size());
  EXPECT_EQ(progress.done(), 3 * g.faces.size());
  EXPECT_EQ(reports.back(), 1.0);
  // Every face has P-or-Q outside on its front and inside on its back: different cells.
  for (std::size_t f = 0; f < g.faces.size(); ++f) EXPECT_NE(cell(c, f, false), cell(c, f, true));
  EXPECT_EQ(c.distinct_faces.size(), g.faces.size());

  CancelFlag flag;
  flag.cancel();
  EXPECT_FALSE(cells::build_cell_complex(g, &flag, nullptr));
  EXPECT_TRUE(cells::build_cell_complex({}, &flag, nullptr));
}

TEST(Cells, Orient3dIdsDecidesFromExactValuesNotRoundedDoubles) {
  // p, q, r span z = 1; s sits a hair off it, below the filter's reach. When the doubles are
  // the exact values the exact double predicate decides, otherwise the rationals do.
  const auto p3 = [](double x, double y, double z) { return rational::point3_from_f64(x, y, z); };
  const double up = 1 + std::ldexp(1.0, -52), down = 1 - std::ldexp(1.0, -53);
  const Rational third_above = Rational::from_f64(1) + Rational::from_fraction(1, 3) *
                                                           Rational::from_f64(std::ldexp(1.0, -60));
  struct Case {
    const char* name;
    ExactPoint3 s;
    Point3d s_double;
    Sign want;
  };
  const Case cases[] = {
      {"dyadic, above", p3(0.25, 0.25, up), {0.25, 0.25, up}, Sign::Positive},
      {"dyadic, below", p3(0.25, 0.25, down), {0.25, 0.25, down}, Sign::Negative},
      {"in the plane", p3(0.25, 0.25, 1), {0.25, 0.25, 1}, Sign::Zero},
      {"non-dyadic, doubles rounded to the plane",
       {Rational::from_f64(0.25), Rational::from_f64(0.25), third_above},
       {0.25, 0.25, 1},
       Sign::Positive},
  };
  for (const Case& c : cases) {
    const std::vector<ExactPoint3> exact = {p3(0, 0, 1), p3(1, 0, 1), p3(0, 1, 1), c.s};
    const std::vector<Point3d> doubles = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, c.s_double};
    EXPECT_EQ(cells::orient3d_ids(0, 1, 2, 3, exact, doubles), c.want) << c.name;
  }
}

}  // namespace
}  // namespace ov::kernel::robust
