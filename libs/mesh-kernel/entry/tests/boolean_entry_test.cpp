// The fast Boolean end to end: volumes, topology and closure on boxes in general, coplanar,
// touching, nested and disjoint positions; shortcuts, cancellation and flags of the entry.

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <cstring>
#include <map>
#include <set>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

using test::box_solid;
using test::unit_box;

constexpr BooleanOp kUnion = BooleanOp::Union;
constexpr BooleanOp kDiff = BooleanOp::Difference;
constexpr BooleanOp kInter = BooleanOp::Intersection;

void expect_closed(const Solid& s) {
  test::expect_valid_solid(s);
  for (const Halfedge& h : s.halfedge) EXPECT_GE(h.start_vert, 0);
  EXPECT_TRUE(test::is_whole_solid(s));
}

struct Case {
  const char* name;
  Vec3 q_lo, q_hi;
  BooleanOp op;
  double volume;
  std::int64_t euler;  // of a non-empty result
};

TEST(BooleanFast, VolumesAndTopologyOfBoxPairs) {
  const Case cases[] = {
      {"offset union", {0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}, kUnion, 1.875, 2},
      {"offset intersection", {0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}, kInter, 0.125, 2},
      {"offset difference", {0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}, kDiff, 0.875, 2},
      {"coplanar union", {0.5, 0, 0}, {1.5, 1, 1}, kUnion, 1.5, 2},
      {"coplanar intersection", {0.5, 0, 0}, {1.5, 1, 1}, kInter, 0.5, 2},
      {"coplanar difference", {0.5, 0, 0}, {1.5, 1, 1}, kDiff, 0.5, 2},
      {"through hole", {0.25, 0.25, -1}, {0.75, 0.75, 2}, kDiff, 0.75, 0},
      {"touching union", {1, 0, 0}, {2, 1, 1}, kUnion, 2.0, 2},
      {"touching difference", {1, 0, 0}, {2, 1, 1}, kDiff, 1.0, 2},
      {"nested union", {0.25, 0.25, 0.25}, {0.75, 0.75, 0.75}, kUnion, 1.0, 2},
      {"nested intersection", {0.25, 0.25, 0.25}, {0.75, 0.75, 0.75}, kInter, 0.125, 2},
      {"nested difference", {0.25, 0.25, 0.25}, {0.75, 0.75, 0.75}, kDiff, 0.875, 4},
      {"disjoint difference", {3, 0, 0}, {4, 1, 1}, kDiff, 1.0, 2},
  };
  const Solid p = unit_box();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Solid q = box_solid(c.q_lo, c.q_hi);
    const Solid r = Solid::boolean_fast(p, q, c.op);
    EXPECT_EQ(r.status, SolidStatus::NoError);
    EXPECT_NEAR(test::signed_volume(r), c.volume, 1e-9);
    EXPECT_NEAR(r.volume_or_area(Measure::Volume), c.volume, 1e-9);
    expect_closed(r);
    EXPECT_EQ(test::euler_characteristic(r), c.euler);
  }
}

// Boxes on a coarse integer grid share faces, edges and corners in every way; each triple of
// results must be closed and satisfy U + I = P + Q and D = P - I.
TEST(BooleanFast, GridBoxPairsKeepInclusionExclusion) {
  std::uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>((state >> 16) % 4);
  };
  int pairs = 0;
  while (pairs < 60) {
    Vec3 lo[2], hi[2];
    bool flat = false;
    for (int k = 0; k < 2; ++k) {
      const Vec3 a{next(), next(), next()}, b{next(), next(), next()};
      lo[k] = {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
      hi[k] = {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
      flat = flat || lo[k].x == hi[k].x || lo[k].y == hi[k].y || lo[k].z == hi[k].z;
    }
    if (flat) continue;
    ++pairs;
    const Solid p = box_solid(lo[0], hi[0]);
    const Solid q = box_solid(lo[1], hi[1]);
    double v[3];
    for (int op = 0; op < 3; ++op) {
      const Solid r = Solid::boolean_fast(p, q, static_cast<BooleanOp>(op));
      SCOPED_TRACE(::testing::Message() << "pair " << pairs << " op " << op);
      expect_closed(r);
      EXPECT_EQ(test::euler_characteristic(r) % 2, 0);
      v[op] = test::signed_volume(r);
    }
    const double vp = test::signed_volume(p), vq = test::signed_volume(q);
    EXPECT_NEAR(v[0] + v[2], vp + vq, 1e-9) << "pair " << pairs;
    EXPECT_NEAR(v[1], vp - v[2], 1e-9) << "pair " << pairs;
  }
}

TEST(BooleanFast, TouchingIntersectionIsEmpty) {
  const Solid r = Solid::boolean_fast(unit_box(), unit_box({1, 0, 0}), kInter);
  EXPECT_EQ(r.status, SolidStatus::NoError);
  EXPECT_NEAR(test::signed_volume(r), 0.0, 1e-12);
  EXPECT_EQ(r.num_faces(), 0u);
}

TEST(BooleanFast, EmptyOperandsAndCancellation) {
  const Solid p = unit_box();
  const Solid none;
  CancelFlag set;
  set.cancel();
  struct Row {
    const Solid* a;
    const Solid* b;
    BooleanOp op;
    const CancelFlag* cancel;
    SolidStatus status;
    std::size_t faces;  // 12: a copy of the box, 0: empty
  };
  const Row rows[] = {
      {&none, &p, kUnion, nullptr, SolidStatus::NoError, 12},
      {&none, &p, kDiff, nullptr, SolidStatus::NoError, 0},
      {&none, &p, kInter, nullptr, SolidStatus::NoError, 0},
      {&p, &none, kUnion, nullptr, SolidStatus::NoError, 12},
      {&p, &none, kDiff, nullptr, SolidStatus::NoError, 12},
      {&p, &none, kInter, nullptr, SolidStatus::NoError, 0},
      {&none, &none, kUnion, &set, SolidStatus::Cancelled, 0},
      {&p, &p, kInter, &set, SolidStatus::Cancelled, 0},
  };
  for (const Row& row : rows) {
    const Solid r = Solid::boolean_fast(*row.a, *row.b, row.op, row.cancel);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.num_faces(), row.faces);
  }
}

TEST(BooleanFast, DisjointBoxesComposeIntersectEmptyAndDifferenceKeepsP) {
  const Solid p = unit_box();
  const Solid q = unit_box({3, 0, 0});
  const Solid u = Solid::boolean_fast(p, q, kUnion);
  EXPECT_EQ(u.vert_pos.size(), 16u);
  EXPECT_EQ(u.num_faces(), 24u);
  expect_closed(u);
  ASSERT_EQ(u.relations.size(), 2u);
  const std::int32_t first = u.relations.begin()->first;
  EXPECT_EQ(std::next(u.relations.begin())->first, first + 1);
  EXPECT_GT(first, q.relations.begin()->first);
  EXPECT_NEAR(test::signed_volume(u), 2.0, 1e-12);
  EXPECT_EQ(Solid::boolean_fast(p, q, kInter).num_faces(), 0u);
  const Solid d = Solid::boolean_fast(p, q, kDiff);
  EXPECT_NEAR(test::signed_volume(d), 1.0, 1e-12);
  EXPECT_EQ(d.vert_pos.size(), 8u);
}

TEST(BooleanEntry, EngineChoiceAndFaceSource) {
  Solid p = unit_box();
  p.face_source = true;
  const Solid q = unit_box({0.5, 0.5, 0.5});
  Solid soup = q.clone();
  soup.soup = true;
  // The fast engine refuses soup operands; the automatic choice sends them to the exact engine.
  EXPECT_EQ(Solid::boolean(p, soup, kUnion, BooleanEngine::Fast).status, SolidStatus::NotManifold);
  EXPECT_EQ(Solid::boolean_fast(soup, p, kInter).status, SolidStatus::NotManifold);
  for (const Solid* other : {static_cast<const Solid*>(&soup), &q}) {
    const Solid exact = Solid::boolean(
        p, *other, kUnion, other->soup ? BooleanEngine::Automatic : BooleanEngine::Robust);
    EXPECT_EQ(exact.status, SolidStatus::NoError);
    EXPECT_NEAR(test::signed_volume(exact), 1.875, 1e-12);
    EXPECT_TRUE(exact.face_source);
  }
  // Face source: set whenever either operand has it, shortcuts included.
  const Solid r = Solid::boolean(p, q, kUnion, BooleanEngine::Automatic);
  EXPECT_TRUE(r.face_source);
  EXPECT_NEAR(test::signed_volume(r), 1.875, 1e-9);
  EXPECT_TRUE(Solid::boolean(Solid{}, p, kInter, BooleanEngine::Fast).face_source);
  EXPECT_TRUE(Solid::boolean(q, p, kDiff, static_cast<BooleanEngine>(7)).face_source);
}

TEST(BooleanEntry, AutomaticStopsAtTheFirstSelfIntersectingOperand) {
  const Solid a = unit_box();
  const Solid b = unit_box({0.5, 0, 0});
  const Solid overlapping = Solid::compose_vec({&a, &b});
  ASSERT_EQ(overlapping.num_faces(), 24u);
  const Solid other = unit_box({0.2, 0.2, 0.2});
  // The exact engine resolves the overlap: [0,1.5]x[0,1]^2 united with [0.2,1.2]^3.
  const Solid r = Solid::boolean(overlapping, other, kUnion, BooleanEngine::Automatic);
  EXPECT_EQ(r.status, SolidStatus::NoError);
  EXPECT_NEAR(test::signed_volume(r), 1.5 + 1.0 - 0.64, 1e-12);
  EXPECT_EQ(overlapping.self_intersection.get(), std::optional<bool>(true));
  EXPECT_FALSE(other.self_intersection.get().has_value());
}

// Q's faces in P - Q are Q's turned inside out; properties at source corners are exact.
TEST(BooleanFast, DifferenceTurnsQAndCarriesPropertiesExactly) {
  KernelMesh m = unit_box().to_kernel_mesh(-1);
  // Two extra properties per vertex: a function of the position.
  const std::size_t rows = m.vert_properties.size() / 3;
  std::vector<double> props;
  for (std::size_t i = 0; i < rows; ++i) {
    const double* v = &m.vert_properties[3 * i];
    props.insert(props.end(), {v[0], v[1], v[2], v[0] + 2 * v[1] + 0.1, 7.0 * v[2]});
  }
  m.vert_properties = props;
  m.num_prop = 5;
  const Solid p = Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
  ASSERT_EQ(p.status, SolidStatus::NoError);
  const Solid q = box_solid({0.25, 0.25, 0.25}, {0.75, 0.75, 0.75});
  const Solid r = Solid::boolean_fast(p, q, kDiff);
  ASSERT_EQ(r.num_prop, 2u);
  std::size_t inner = 0;
  for (std::size_t f = 0; f < r.num_faces(); ++f) {
    Vec3 c{};
    for (int k = 0; k < 3; ++k) c = c + r.vert_pos[r.halfedge[3 * f + k].start_vert] / 3.0;
    const bool cavity = c.x > 0.2 && c.x < 0.8 && c.y > 0.2 && c.y < 0.8 && c.z > 0.2 && c.z < 0.8;
    if (!cavity) continue;
    ++inner;
    EXPECT_LT(dot(r.face_normal[f], c - Vec3{0.5, 0.5, 0.5}), 0.0) << "face " << f;
  }
  EXPECT_EQ(inner, 12u);
  // Every corner of the outer box sits on a source corner of P: its values are P's exactly,
  // and all its corners share the one property vertex.
  std::map<std::int32_t, std::set<std::int32_t>> rows_of;
  for (const Halfedge& h : r.halfedge) {
    const Vec3 v = r.vert_pos[h.start_vert];
    if (v.x != 0.0 && v.x != 1.0) continue;
    rows_of[h.start_vert].insert(h.prop_vert);
    const double* row = &r.properties[2 * static_cast<std::size_t>(h.prop_vert)];
    EXPECT_EQ(row[0], v.x + 2 * v.y + 0.1);
    EXPECT_EQ(row[1], 7.0 * v.z);
  }
  EXPECT_EQ(rows_of.size(), 8u);
  for (const auto& [v, vertex_rows] : rows_of) EXPECT_EQ(vertex_rows.size(), 1u) << "vertex " << v;
}

// Q's first three properties are negated in a Difference only when its relation keeps fixed
// normals.
TEST(BooleanFast, FixedNormalsOfQAreNegatedInADifference) {
  for (const bool fixed : {false, true}) {
    KernelMesh m = box_solid({0.25, 0.25, 0.25}, {0.75, 0.75, 0.75}).to_kernel_mesh(-1);
    std::vector<double> rows;
    for (std::size_t i = 0; i < m.vert_properties.size(); i += 3)
      rows.insert(rows.end(), {m.vert_properties[i], m.vert_properties[i + 1],
                               m.vert_properties[i + 2], 1.0, 2.0, 3.0});
    m.vert_properties = rows;
    m.num_prop = 6;
    m.run_index = {0};
    m.run_original_id = {0};
    m.run_flags = {static_cast<std::uint8_t>(fixed ? 2 : 0)};
    const Solid q = Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
    ASSERT_EQ(q.status, SolidStatus::NoError);
    ASSERT_EQ(q.relations.begin()->second.fixed_normals, fixed);
    const Solid r = Solid::boolean_fast(unit_box(), q, kDiff);
    ASSERT_EQ(r.num_prop, 3u);
    const double sign = fixed ? -1.0 : 1.0;
    std::size_t cavity = 0;
    for (const Halfedge& h : r.halfedge) {
      const Vec3 v = r.vert_pos[h.start_vert];
      if (v.x != 0.25 && v.x != 0.75) continue;
      ++cavity;
      const double* row = &r.properties[3 * static_cast<std::size_t>(h.prop_vert)];
      EXPECT_EQ(row[0], sign * 1.0);
      EXPECT_EQ(row[1], sign * 2.0);
      EXPECT_EQ(row[2], sign * 3.0);
    }
    EXPECT_EQ(cavity, 36u);
  }
}

// The exported result is the same byte for byte on one thread and on many, for meshes large
// enough to take every parallel path.
TEST(BooleanFast, SameExportForAnyThreadCount) {
  const Solid a = test::sphere_solid({0, 0, 0}, 1.0, 100, 100);
  const Solid b = test::sphere_solid({0.5, 0.1, 0.05}, 1.0, 100, 100);
  ASSERT_GE(a.num_faces(), 19000u);
  auto run = [&](std::size_t threads, BooleanOp op) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    return Solid::boolean_fast(a, b, op).to_kernel_mesh(-1);
  };
  for (BooleanOp op : {kUnion, kDiff}) {
    const KernelMesh one = run(1, op);
    const KernelMesh many = run(32, op);
    EXPECT_GT(one.tri_verts.size(), 0u);
    EXPECT_EQ(one.tri_verts, many.tri_verts);
    EXPECT_EQ(one.run_index, many.run_index);
    ASSERT_EQ(one.vert_properties.size(), many.vert_properties.size());
    EXPECT_EQ(std::memcmp(one.vert_properties.data(), many.vert_properties.data(),
                          one.vert_properties.size() * sizeof(double)),
              0);
  }
  const Solid u = Solid::boolean_fast(a, b, kUnion);
  expect_closed(u);
  EXPECT_EQ(test::euler_characteristic(u), 2);
}

// A failed operand is not an empty one: every engine hands its status on, a's first.
TEST(Boolean, FailedOperandCarriesItsStatus) {
  KernelMesh bad = test::box_mesh({0, 0, 0}, {1, 1, 1});
  bad.vert_properties[4] = std::nan("");
  const Solid failed = Solid::from_kernel_mesh(bad, SoupPolicy::Refuse, SwapPolicy::Swap);
  ASSERT_EQ(failed.status, SolidStatus::NonFiniteVertex);
  const Solid box = test::unit_box();
  const Solid not_closed = Solid::invalid(SolidStatus::NotClosed);
  for (const BooleanEngine engine :
       {BooleanEngine::Fast, BooleanEngine::Robust, BooleanEngine::Automatic}) {
    for (const BooleanOp op : {kUnion, kDiff, kInter}) {
      SCOPED_TRACE(::testing::Message()
                   << "engine " << static_cast<int>(engine) << " op " << static_cast<int>(op));
      EXPECT_EQ(Solid::boolean(failed, box, op, engine).status, SolidStatus::NonFiniteVertex);
      EXPECT_EQ(Solid::boolean(box, failed, op, engine).status, SolidStatus::NonFiniteVertex);
      EXPECT_EQ(Solid::boolean(not_closed, failed, op, engine).status, SolidStatus::NotClosed);
    }
  }
}

// One solid twice, as one object or as two equal ones: A - A is empty, A u A and A n A are A,
// on every engine.
TEST(Boolean, OneSolidTwice) {
  const Solid sphere = test::sphere_solid({0.1, 0.2, 0.3}, 1.0, 12, 16);
  const Solid copy = sphere.clone();
  const double volume = test::signed_volume(sphere);
  for (const Solid* second : {&sphere, &copy}) {
    for (const BooleanEngine engine :
         {BooleanEngine::Fast, BooleanEngine::Robust, BooleanEngine::Automatic}) {
      SCOPED_TRACE(::testing::Message() << "engine " << static_cast<int>(engine)
                                        << (second == &copy ? " copy" : " same object"));
      const Solid d = Solid::boolean(sphere, *second, kDiff, engine);
      EXPECT_EQ(d.status, SolidStatus::NoError);
      EXPECT_EQ(d.num_faces(), 0u);
      for (const BooleanOp op : {kUnion, kInter}) {
        const Solid r = Solid::boolean(sphere, *second, op, engine);
        EXPECT_TRUE(test::is_whole_solid(r, {.euler = 2, .volume = volume, .tolerance = 1e-12}));
      }
    }
  }
}

// Two boxes sharing an edge with one corner at x = 4e-270 (a fold of 1e-270), cut from a rotated
// cube: beyond what the fast engine's products resolve (it returned 2.0261 for 2.1286), so
// Automatic answers with the exact engine and B - A keeps |B| - |B n A|.
TEST(Boolean, AutomaticRoutesTinyCoordinatesToTheExactEngine) {
  const double tiny = 4.0242265179009604e-270;
  KernelMesh m;
  m.num_prop = 6;
  m.vert_properties = {0,   0,   0,      -4,  -4,  -4,  4.5, 0,   0,   -4,  -4,  0,  tiny, 4.5,
                       3.5, -4,  -3.625, -4,  0,   4.5, 0,   -4,  -4,  -4,  0,   0,  4.5,  -4,
                       -4,  -4,  4.5,    0,   4.5, -4,  -4,  -4,  4.5, 4.5, 4.5, -4, -4,   -4,
                       0,   4.5, 4.5,    -4,  -4,  -4,  4.5, 4.5, 0,   -4,  -4,  -4, 9,    4.5,
                       0,   -4,  -4,     -4,  9,   9,   0,   -4,  -4,  -4,  4.5, 9,  0,    -4,
                       -4,  -4,  4.5,    4.5, 4.5, -4,  -4,  -4,  9,   4.5, 4.5, -4, -4,   -4,
                       9,   9,   4.5,    -4,  -4,  -4,  4.5, 9,   4.5, -4,  -4,  -4};
  m.tri_verts = {0, 2,  1,  0, 3,  2,  4,  5,  6,  4,  6,  7,  0,  1, 5,  0,  5,  4,
                 1, 2,  6,  1, 6,  5,  2,  3,  7,  2,  7,  6,  3,  0, 4,  3,  4,  7,
                 8, 10, 9,  8, 11, 10, 12, 13, 14, 12, 14, 15, 8,  9, 13, 8,  13, 12,
                 9, 10, 14, 9, 14, 13, 10, 11, 15, 10, 15, 14, 11, 8, 12, 11, 12, 15};
  const Solid a = Solid::from_kernel_mesh(m, SoupPolicy::Weld, SwapPolicy::Skip);
  ASSERT_EQ(a.status, SolidStatus::NoError);
  KernelMesh c;
  const double corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const double ca = std::cos(0.3), sa = std::sin(0.3);
  for (const auto& p : corners) {
    const double x = 1.5 * p[0] - 0.25, y = 1.5 * p[1] - 0.25, z = 1.5 * p[2] - 0.25;
    const double x2 = ca * x - sa * y, y2 = sa * x + ca * y;
    c.vert_properties.insert(c.vert_properties.end(), {x2, ca * y2 - sa * z, sa * y2 + ca * z});
  }
  c.tri_verts = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
  const Solid b = Solid::from_kernel_mesh(c, SoupPolicy::Refuse, SwapPolicy::Swap);
  const Solid exact_i = Solid::boolean(b, a, kInter, BooleanEngine::Robust);
  const Solid d = Solid::boolean(b, a, kDiff, BooleanEngine::Automatic);
  EXPECT_TRUE(test::is_whole_solid(d));
  EXPECT_NEAR(test::signed_volume(d), 2.1286, 1e-4);
  EXPECT_NEAR(test::signed_volume(d), test::signed_volume(b) - test::signed_volume(exact_i), 1e-9);
}

// Two imports of one gridded box whose x = 0 side is only nearly planar (corners off it by up
// to 1e-13, differently in each copy): A - B leaves nothing thicker than the merge precision,
// and every result is a valid solid (before, flat shells of crossing faces came back).
TEST(Boolean, NearlyPlanarSideOfTwoCopiesCancels) {
  auto copy = [](std::uint32_t seed) {
    KernelMesh m = test::grid_cube(4).to_kernel_mesh(-1);
    for (std::size_t v = 0; v < m.vert_properties.size(); v += m.num_prop) {
      if (m.vert_properties[v] != 0.0) continue;
      seed = seed * 1664525u + 1013904223u;
      m.vert_properties[v] = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 2e-13;
    }
    return Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
  };
  const Solid a = copy(1), b = copy(2);
  for (const BooleanEngine engine :
       {BooleanEngine::Fast, BooleanEngine::Robust, BooleanEngine::Automatic}) {
    SCOPED_TRACE(::testing::Message() << "engine " << static_cast<int>(engine));
    const Solid d = Solid::boolean(a, b, kDiff, engine);
    EXPECT_TRUE(test::is_whole_solid(d));
    EXPECT_NEAR(test::signed_volume(d), 0.0, 1e-11);
    for (const BooleanOp op : {kUnion, kInter}) {
      const Solid r = Solid::boolean(a, b, op, engine);
      EXPECT_TRUE(test::is_whole_solid(r, {.euler = 2, .volume = 64.0, .tolerance = 1e-10}));
    }
  }
}

}  // namespace
}  // namespace ov::kernel
