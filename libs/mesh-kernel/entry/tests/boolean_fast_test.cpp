// The fast Boolean gives whole solids or a status, never a result that folds over or passes
// through itself; Automatic then answers with the exact engine. Fixtures: a box imported with
// a large tolerance against the unit cube (coplanar faces the fast engine cannot order, a
// compact result the size of a few merge precisions), boxes a hair above a cube face, an
// octahedron with one corner far out (a sliver 1.25e8 long that the fast engine rounds through
// a face) and coarse balls with pinches against their shifted copies (a cut sliver rounded flat).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "mesh-kernel/boolean_entry.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

constexpr BooleanEngine k_engines[] = {BooleanEngine::Fast, BooleanEngine::Robust,
                                       BooleanEngine::Automatic};
constexpr BooleanOp k_ops[] = {BooleanOp::Union, BooleanOp::Difference, BooleanOp::Intersection};

const char* name_of(BooleanEngine e) {
  return e == BooleanEngine::Fast ? "fast" : e == BooleanEngine::Robust ? "robust" : "automatic";
}

// A result every engine may give: a whole solid (with the expected volume when given), or,
// from the fast engine alone, the status that says it would not be whole.
void expect_whole_or_status(const Solid& r, BooleanEngine engine, std::optional<double> volume) {
  if (engine == BooleanEngine::Fast && r.status == SolidStatus::SelfIntersectingResult) {
    EXPECT_EQ(r.num_faces(), 0u);
    return;
  }
  test::Shape shape;
  shape.volume = volume;
  EXPECT_TRUE(test::is_whole_solid(r, shape));
}

// The box [lo, hi]^3 imported with `tolerance`, with a fourth vertex property when `extra`.
Solid tolerance_box(double lo, double hi, double tolerance, bool extra) {
  KernelMesh m = test::box_mesh({lo, lo, lo}, {hi, hi, hi});
  if (extra) {
    const double prop[8] = {-4, -4, 0.875, -3.625, -4, -4, -4, -4};
    KernelMesh wide;
    wide.num_prop = 4;
    for (std::size_t v = 0; v < 8; ++v) {
      wide.vert_properties.insert(wide.vert_properties.end(), m.vert_properties.begin() + 3 * v,
                                  m.vert_properties.begin() + 3 * v + 3);
      wide.vert_properties.push_back(prop[v]);
    }
    wide.tri_verts = m.tri_verts;
    m = wide;
  }
  m.tolerance = tolerance;
  return Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
}

TEST(BooleanFast, LargeToleranceBoxAgainstUnitCubeOnEveryEngine) {
  const Solid cube = test::unit_box();
  // |A| = 2.5^3, |B| = 1, |A n B| = 0.5^3.
  const double volume[3] = {15.625 + 1 - 0.125, 15.625 - 0.125, 0.125};
  for (const double tolerance : {0.375, 0.1, 0.05, 0.01}) {
    for (const bool extra : {false, true}) {
      const Solid a = tolerance_box(-2, 0.5, tolerance, extra);
      ASSERT_TRUE(test::is_whole_solid(a));
      for (const BooleanEngine engine : k_engines) {
        for (const BooleanOp op : k_ops) {
          SCOPED_TRACE(::testing::Message() << "tolerance " << tolerance << " extra " << extra
                                            << " " << name_of(engine) << " op " << int(op));
          const Solid r = Solid::boolean(a, cube, op, engine);
          expect_whole_or_status(r, engine, volume[static_cast<int>(op)]);
          if (engine != BooleanEngine::Fast) {
            EXPECT_EQ(r.status, SolidStatus::NoError);
          }
        }
      }
    }
  }
}

// Boxes 1.8e-12 above the unit cube's face y = 0, one corner moved onto it or just above it:
// faces within the merge precision (about 1e-12) of the cube's, which the fast engine folded
// or let cross in that plane.
TEST(BooleanFast, BoxesAHairAboveTheCubeFaceOnEveryEngine) {
  constexpr double t = 1.8e-12;
  struct Case {
    Vec3 lo, hi;
    double corner_y;  // y of the corner at lo
    bool cube_first;
    BooleanOp op;
  };
  const Case cases[] = {
      {{0.5, t, 0.5}, {3.5, 0.5, 3.5}, 0.0, true, BooleanOp::Difference},
      {{-0.5, t, 0.25}, {0.5, 0.5, 0.5}, 2 * t, false, BooleanOp::Union},
      {{-0.5, t, 0.25}, {0.5, 0.5, 0.5}, 2 * t, true, BooleanOp::Difference},
  };
  const Solid cube = test::unit_box();
  for (const Case& c : cases) {
    KernelMesh m = test::box_mesh(c.lo, c.hi);
    m.vert_properties[1] = c.corner_y;
    const Solid a = Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
    ASSERT_TRUE(test::is_whole_solid(a));
    for (const BooleanEngine engine : k_engines) {
      SCOPED_TRACE(::testing::Message() << "box from " << c.lo.x << " " << c.lo.z << ", "
                                        << name_of(engine) << " op " << int(c.op));
      const Solid r = c.cube_first ? Solid::boolean(cube, a, c.op, engine)
                                   : Solid::boolean(a, cube, c.op, engine);
      expect_whole_or_status(r, engine, std::nullopt);
      if (engine != BooleanEngine::Fast) {
        EXPECT_EQ(r.status, SolidStatus::NoError);
      }
    }
  }
}

// The octahedron around (0.75, 0.75, 0.75) with its +x corner pulled out to 1.25e8.
Solid far_spike() {
  KernelMesh m;
  const double corners[6][3] = {{125000000, 0.875, 0.74999999999818101},
                                {-0.25000000000181899, 0.74999999999818101, 0.74999999999818101},
                                {0.74999999999818101, 1.749999999998181, 0.74999999999818101},
                                {0.74999999999818101, -0.25, 0.75},
                                {0.75, 0.75, 1.75},
                                {0.75, 0.75, -0.25}};
  for (const auto& c : corners) m.vert_properties.insert(m.vert_properties.end(), c, c + 3);
  m.tri_verts = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
  return Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
}

// The cube [-0.25, 1.25]^3 turned by 0.3 about z, then about x.
Solid turned_cube() {
  KernelMesh m = test::box_mesh({-0.25, -0.25, -0.25}, {1.25, 1.25, 1.25});
  const double ca = std::cos(0.3), sa = std::sin(0.3);
  for (std::size_t v = 0; v < m.vert_properties.size(); v += 3) {
    const double x = m.vert_properties[v], y = m.vert_properties[v + 1],
                 z = m.vert_properties[v + 2];
    const double x2 = ca * x - sa * y, y2 = sa * x + ca * y;
    m.vert_properties[v] = x2;
    m.vert_properties[v + 1] = ca * y2 - sa * z;
    m.vert_properties[v + 2] = sa * y2 + ca * z;
  }
  return Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
}

TEST(BooleanFast, FarSpikeAgainstCubesOnEveryEngine) {
  const Solid spike = far_spike();
  ASSERT_TRUE(test::is_whole_solid(spike));
  ASSERT_FALSE(spike.self_intersects());
  const Solid unit = test::unit_box(), turned = turned_cube();
  for (const Solid* cube : {&unit, &turned}) {
    for (const bool spike_first : {true, false}) {
      for (const BooleanEngine engine : k_engines) {
        for (const BooleanOp op : k_ops) {
          SCOPED_TRACE(::testing::Message() << (cube == &unit ? "unit" : "turned")
                                            << " cube, spike " << (spike_first ? "first" : "second")
                                            << ", " << name_of(engine) << " op " << int(op));
          const Solid r = spike_first ? Solid::boolean(spike, *cube, op, engine)
                                      : Solid::boolean(*cube, spike, op, engine);
          expect_whole_or_status(r, engine, std::nullopt);
          if (engine != BooleanEngine::Fast) {
            EXPECT_EQ(r.status, SolidStatus::NoError);
          }
        }
      }
    }
  }
}

// A ball of radius 1 snapped to a grid of 1/16 so coarse that four pairs of its vertices fell on
// one position each (pinches; it does not cross itself), against its copy shifted by
// (0.25, 0.125, 0): the fast difference cut a face through another one.
Solid pinched_ball(Vec3 shift) {
  const int grid[26][3] = {
      {0, -16, -8}, {0, -16, 0},  {0, -8, -16}, {0, -16, 0}, {0, -16, 8}, {0, -8, 16}, {-16, 0, -8},
      {-16, 0, 0},  {-8, 0, -16}, {-16, 0, 0},  {-16, 0, 8}, {-8, 0, 16}, {0, 0, -16}, {0, 8, -16},
      {8, 0, -16},  {0, 16, -8},  {0, -8, -16}, {16, 0, -8}, {16, 0, 0},  {0, 0, 16},  {0, 8, 16},
      {8, 0, 16},   {0, 16, 0},   {0, 16, 8},   {16, 0, 0},  {16, 0, 8}};
  const std::uint64_t triangles[48][3] = {
      {7, 6, 0},    {9, 7, 1},    {7, 0, 1},    {6, 2, 0},    {6, 8, 2},    {8, 12, 2},
      {10, 9, 3},   {9, 1, 3},    {10, 3, 4},   {11, 10, 4},  {11, 4, 5},   {19, 11, 5},
      {16, 6, 7},   {15, 8, 6},   {13, 12, 8},  {15, 13, 8},  {16, 15, 6},  {22, 16, 7},
      {22, 7, 9},   {23, 9, 10},  {20, 10, 11}, {20, 23, 10}, {19, 20, 11}, {23, 22, 9},
      {1, 0, 17},   {3, 1, 18},   {0, 2, 14},   {2, 12, 14},  {0, 14, 17},  {1, 17, 18},
      {4, 3, 24},   {19, 5, 21},  {5, 4, 25},   {5, 25, 21},  {3, 18, 24},  {4, 24, 25},
      {14, 12, 13}, {17, 14, 13}, {17, 13, 15}, {18, 15, 16}, {18, 17, 15}, {24, 18, 16},
      {19, 21, 20}, {21, 23, 20}, {21, 25, 23}, {24, 16, 22}, {25, 22, 23}, {25, 24, 22}};
  KernelMesh m;
  for (const auto& p : grid)
    m.vert_properties.insert(m.vert_properties.end(),
                             {p[0] / 16.0 + shift.x, p[1] / 16.0 + shift.y, p[2] / 16.0 + shift.z});
  for (const auto& t : triangles) m.tri_verts.insert(m.tri_verts.end(), t, t + 3);
  return Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
}

TEST(BooleanFast, PinchedBallAgainstItsShiftedCopyOnEveryEngine) {
  const Solid a = pinched_ball({0, 0, 0});
  const Solid b = pinched_ball({0.25, 0.125, 0});
  ASSERT_TRUE(test::is_whole_solid(a));
  ASSERT_FALSE(a.self_intersects());
  for (const BooleanEngine engine : k_engines) {
    for (const BooleanOp op : k_ops) {
      SCOPED_TRACE(::testing::Message() << name_of(engine) << " op " << int(op));
      const Solid r = Solid::boolean(a, b, op, engine);
      expect_whole_or_status(r, engine, std::nullopt);
      if (engine != BooleanEngine::Fast) {
        EXPECT_EQ(r.status, SolidStatus::NoError);
      }
    }
  }
}

// Boxes sharing only an edge touch without crossing: the fast union keeps them, though the
// clean-result proof, which counts a contact in a segment, cannot prove it.
TEST(BooleanFast, BoxesSharingAnEdgeStayWhole) {
  const Solid p = test::box_solid({1, 1, 2}, {2, 3, 3});
  const Solid q = test::box_solid({0, 0, 1}, {1, 1, 3});
  const Solid u = Solid::boolean_fast(p, q, BooleanOp::Union);
  EXPECT_EQ(u.status, SolidStatus::NoError);
  test::Shape shape;
  shape.volume = 4.0;
  EXPECT_TRUE(test::is_whole_solid(u, shape));
}

// A coarse ball on a grid of 1/2 (a jittered UV sphere snapped so coarsely that some of its
// vertices share a position: pinches, without crossings), shifted by `shift`.
struct CoarseBall {
  std::vector<std::array<int, 3>> grid;
  std::vector<std::array<std::uint64_t, 3>> triangles;
  Vec3 shift;
  BooleanOp op;  // the operation whose fast result kept a face of zero area
};

Solid coarse_ball(const CoarseBall& c, Vec3 shift) {
  KernelMesh m;
  for (const auto& p : c.grid)
    m.vert_properties.insert(m.vert_properties.end(),
                             {p[0] / 2.0 + shift.x, p[1] / 2.0 + shift.y, p[2] / 2.0 + shift.z});
  for (const auto& t : c.triangles) m.tri_verts.insert(m.tri_verts.end(), t.begin(), t.end());
  return Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
}

// The fast engine rounded a sliver it cut between the pinches of these balls and their shifted
// copies flat: a face with three collinear corners, which the clean-result proof does not see
// (it meets nothing as a crossing counts it), so Fast and Automatic said NoError.
TEST(BooleanFast, CoarsePinchedBallsAgainstShiftedCopiesKeepNoFlatFace) {
  const CoarseBall balls[] = {
      {{{-1, -1, -1}, {-2, -1, -1}, {-1, -2, 1}, {-1, -1, 1}, {-2, 1, -1}, {-1, 1, -1}, {0, 0, -2},
        {-2, 1, 1},   {-1, 2, 1},   {0, 0, 2},   {0, -2, -1}, {1, -1, -1}, {0, -2, 1},  {2, -1, 1},
        {0, 2, -1},   {2, 0, -1},   {1, 1, -1},  {0, 2, 1},   {2, 0, 1},   {1, 1, 1}},
       {{3, 1, 0},    {1, 6, 0},    {0, 6, 10},   {2, 0, 10},   {3, 0, 2},    {7, 1, 3},
        {9, 3, 2},    {2, 10, 12},  {9, 2, 12},   {4, 6, 1},    {5, 6, 4},    {7, 4, 1},
        {8, 5, 4},    {14, 6, 5},   {17, 14, 5},  {9, 7, 3},    {9, 8, 7},    {8, 4, 7},
        {17, 5, 8},   {9, 17, 8},   {10, 6, 11},  {12, 10, 11}, {11, 6, 15},  {13, 11, 15},
        {9, 12, 13},  {12, 11, 13}, {13, 15, 18}, {9, 13, 18},  {16, 6, 14},  {15, 6, 16},
        {18, 15, 16}, {19, 16, 14}, {19, 14, 17}, {9, 19, 17},  {18, 16, 19}, {9, 18, 19}},
       {0, 0.125, 0.125},
       BooleanOp::Union},
      {{{-1, -1, -2}, {0, -1, -1}, {-2, -1, 0}, {-1, -1, 2}, {0, -2, 0}, {0, -1, 2},
        {-1, 0, -1},  {0, 0, -2},  {-1, 1, -1}, {-2, 1, 0},  {-1, 1, 2}, {0, 0, 2},
        {0, 2, 0},    {0, 1, 1},   {1, -1, -1}, {1, -1, 1},  {1, -1, 0}, {1, 1, -1},
        {1, 0, -2},   {1, 1, 2},   {2, 0, 0},   {1, 0, 1},   {1, 1, 0}},
       {{2, 1, 4},    {9, 0, 2},    {2, 0, 1},    {4, 1, 14},   {0, 7, 1},    {3, 2, 4},
        {10, 2, 3},   {3, 4, 5},    {11, 3, 5},   {9, 6, 0},    {12, 6, 9},   {6, 7, 0},
        {8, 7, 6},    {12, 8, 6},   {10, 9, 2},   {13, 9, 10},  {13, 12, 9},  {11, 10, 3},
        {11, 13, 10}, {19, 12, 13}, {4, 14, 16},  {1, 7, 14},   {14, 7, 18},  {16, 14, 18},
        {16, 18, 20}, {5, 4, 16},   {5, 16, 15},  {11, 5, 15},  {11, 15, 21}, {15, 16, 20},
        {15, 20, 21}, {17, 7, 8},   {18, 7, 17},  {22, 8, 12},  {22, 17, 8},  {20, 18, 17},
        {20, 17, 22}, {11, 19, 13}, {11, 21, 19}, {19, 22, 12}, {21, 22, 19}, {21, 20, 22}},
       {0.0625, 0.1875, 0.125},
       BooleanOp::Intersection},
  };
  for (const CoarseBall& c : balls) {
    const Solid a = coarse_ball(c, {0, 0, 0});
    const Solid b = coarse_ball(c, c.shift);
    ASSERT_TRUE(test::is_whole_solid(a));
    ASSERT_FALSE(a.self_intersects());
    for (const BooleanEngine engine : k_engines) {
      for (const BooleanOp op : k_ops) {
        SCOPED_TRACE(::testing::Message() << "ball of " << c.grid.size() << " vertices, "
                                          << name_of(engine) << " op " << int(op));
        const Solid r = Solid::boolean(a, b, op, engine);
        expect_whole_or_status(r, engine, std::nullopt);
        if (engine != BooleanEngine::Fast) {
          EXPECT_EQ(r.status, SolidStatus::NoError);
        }
        if (engine == BooleanEngine::Fast && op == c.op) {
          EXPECT_EQ(r.status, SolidStatus::SelfIntersectingResult);
        }
      }
    }
  }
}

// Octahedra with one corner far out along z or y (6.3e8 and 4.0e6), their other corners moved
// by 1e-9 to 1e-15 off an axis-aligned octahedron that reaches just past the unit cube: the
// fast difference with the cube keeps a sliver running out to the far corner that passes
// through a face it nearly touches, beside a corner (proved clean or crossing, never a fold).
// Automatic answers with the exact engine.
TEST(BooleanFast, FarSpikesCrossingBesideAVertexOnEveryEngine) {
  struct Spike {
    double corners[6][3];
  };
  const Spike spikes[] = {
      {{{0.99866033005533761, 0.99518497700563791, 630957344.48019433},
        {0.99866032974588237, 0.99805480454761197, -0.10264468537406916},
        {0.99866032990517506, 1.998054804570039, 0.89735531432896665},
        {0.99866032992167575, -0.0019451955990170688, 0.89735531456948958},
        {1.9986603299216759, 0.99805480440098293, 0.89735531441741179},
        {-0.001339670078324251, 0.99805480440098293, 0.89735531441741179}}},
      {{{1.0069107595033566, 3981071.7055349695, 0.98173978137133977},
        {0.98174113280173925, -0.19443372661241395, 0.98173978136152595},
        {1.9817411327969587, 0.80556627337739473, 0.98173978136228102},
        {-0.018258867205285911, 0.80556627338608122, 0.98173978136766515},
        {0.98174113279471409, 0.80556627338342113, 1.9817397813676652},
        {0.98174113279471409, 0.80556627338342113, -0.018260218632334846}}},
  };
  // The octahedron's faces; the corners above are mirrored (two axes swapped), so each face is
  // wound the other way.
  const std::uint64_t faces[8][3] = {{0, 4, 2}, {2, 4, 1}, {1, 4, 3}, {3, 4, 0},
                                     {2, 5, 0}, {1, 5, 2}, {3, 5, 1}, {0, 5, 3}};
  const Solid cube = test::unit_box();
  for (const Spike& spike : spikes) {
    KernelMesh m;
    for (const auto& c : spike.corners) m.vert_properties.insert(m.vert_properties.end(), c, c + 3);
    for (const auto& f : faces) m.tri_verts.insert(m.tri_verts.end(), f, f + 3);
    const Solid a = Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
    ASSERT_TRUE(test::is_whole_solid(a));
    ASSERT_FALSE(a.self_intersects());
    for (const bool spike_first : {true, false}) {
      for (const BooleanEngine engine : k_engines) {
        for (const BooleanOp op : k_ops) {
          SCOPED_TRACE(::testing::Message() << "spike to " << spike.corners[0][2] << ", spike "
                                            << (spike_first ? "first" : "second") << ", "
                                            << name_of(engine) << " op " << int(op));
          const Solid r = spike_first ? Solid::boolean(a, cube, op, engine)
                                      : Solid::boolean(cube, a, op, engine);
          expect_whole_or_status(r, engine, std::nullopt);
          if (engine != BooleanEngine::Fast) {
            EXPECT_EQ(r.status, SolidStatus::NoError);
          }
          if (engine == BooleanEngine::Fast && spike_first && op == BooleanOp::Difference) {
            EXPECT_EQ(r.status, SolidStatus::SelfIntersectingResult);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ov::kernel
