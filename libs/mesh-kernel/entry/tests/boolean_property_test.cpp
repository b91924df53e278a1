// Seeded property test of the Boolean on every engine: solids with flat faces carrying exactly
// and nearly collinear vertices (prisms and stepped blocks with extra points on their sides),
// against shifted, rotated and identical copies. Every result must pass the whole-solid check
// and the volume identities |A u B| + |A n B| = |A| + |B| and |A - B| = |A| - |A n B|, and come
// back from export and import unchanged. The same solids also with a pinch (two vertices at one
// position), a far spike (one corner at 1e8) or a large import tolerance (0.01 to 0.5).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mesh-kernel/boolean_entry.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

// A ring through the corners with `extra` points on every side at multiples of 1/8 (exactly
// collinear), each moved off its side by `wobble` when that is not zero (nearly collinear).
Polygon ring_with_side_points(const std::vector<Vec2>& corners, std::mt19937& rng, double wobble) {
  Polygon ring;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const Vec2 a = corners[i], b = corners[(i + 1) % corners.size()];
    ring.push_back(a);
    const int extra = static_cast<int>(rng() % 3);
    for (int k = 1; k <= extra; ++k) {
      const double t = static_cast<double>(k) / static_cast<double>(extra + 1);
      const Vec2 d = b - a;
      ring.push_back({a.x + t * d.x - wobble * d.y, a.y + t * d.y + wobble * d.x});
    }
  }
  return ring;
}

// A prism over a rectangle or a stepped (L-shaped) block, with side points, height in 1/4;
// near_planar moves the side points 1e-12 (relative) off their sides.
Solid generated_solid(std::mt19937& rng, bool near_planar) {
  const double w = 1 + static_cast<double>(rng() % 4) / 4,
               h = 1 + static_cast<double>(rng() % 4) / 4;
  std::vector<Vec2> corners;
  if (rng() % 2 == 0)
    corners = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  else
    corners = {{0, 0}, {w, 0}, {w, h / 2}, {w / 2, h / 2}, {w / 2, h}, {0, h}};
  const double wobble = near_planar ? 1e-12 : 0.0;
  const double height = 0.5 + static_cast<double>(rng() % 4) / 4;
  return Solid::extrude({ring_with_side_points(corners, rng, wobble)}, height, 0, 0, 1, 1);
}

// The solid with every position mapped by `f`, imported again.
template <class Map>
Solid moved(const Solid& s, Map f) {
  KernelMesh m = s.to_kernel_mesh(-1);
  for (std::size_t v = 0; v + 2 < m.vert_properties.size(); v += m.num_prop) {
    const Vec3 p =
        f(Vec3{m.vert_properties[v], m.vert_properties[v + 1], m.vert_properties[v + 2]});
    m.vert_properties[v] = p.x;
    m.vert_properties[v + 1] = p.y;
    m.vert_properties[v + 2] = p.z;
  }
  return Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
}

TEST(BooleanProperty, FlatFacesWithCollinearPointsOnEveryEngine) {
  std::mt19937 rng(20261218);
  for (int shape = 0; shape < 6; ++shape) {
    // Every third shape has nearly collinear side points. The fast engine alone cannot order
    // faces that are coplanar to within the merge precision (it may fold them); Automatic
    // detects that and answers with the exact engine.
    const bool near_planar = shape % 3 == 2;
    const Solid a = generated_solid(rng, near_planar);
    ASSERT_TRUE(test::is_whole_solid(a)) << "shape " << shape;
    const double dx = static_cast<double>(rng() % 5) / 8, dy = static_cast<double>(rng() % 5) / 8;
    const double turn = 0.1 + static_cast<double>(rng() % 7) / 10;
    const Solid shifted = moved(a, [&](Vec3 p) { return Vec3{p.x + dx, p.y + dy, p.z + 0.25}; });
    const Solid rotated = moved(a, [&](Vec3 p) {
      return Vec3{p.x * std::cos(turn) - p.y * std::sin(turn) + 0.3,
                  p.x * std::sin(turn) + p.y * std::cos(turn), p.z};
    });
    const Solid same = a.clone();
    const double va = test::signed_volume(a);
    for (const Solid* b : {&shifted, &rotated, &same}) {
      const double vb = test::signed_volume(*b);
      for (const BooleanEngine engine :
           {BooleanEngine::Fast, BooleanEngine::Robust, BooleanEngine::Automatic}) {
        if (near_planar && engine == BooleanEngine::Fast && b != &same) continue;
        SCOPED_TRACE(::testing::Message() << "shape " << shape << " operand "
                                          << (b == &shifted   ? "shifted"
                                              : b == &rotated ? "rotated"
                                                              : "identical")
                                          << " engine " << static_cast<int>(engine));
        const Solid u = Solid::boolean(a, *b, BooleanOp::Union, engine);
        const Solid i = Solid::boolean(a, *b, BooleanOp::Intersection, engine);
        const Solid d = Solid::boolean(a, *b, BooleanOp::Difference, engine);
        EXPECT_TRUE(test::is_whole_solid(u)) << "union";
        EXPECT_TRUE(test::is_whole_solid(i)) << "intersection";
        EXPECT_TRUE(test::is_whole_solid(d)) << "difference";
        // A result the kernel produced needs no clean-up: export then import gives back the
        // same positions and faces. The robust engine's output is already swapped clean, so its
        // triangles come back one for one; the fast engine may leave a nearly collinear sliver on
        // a flat face, whose diagonal the import's swap turns within that plane.
        for (const Solid* r : {&u, &i, &d}) {
          const KernelMesh out = r->to_kernel_mesh(-1);
          const Solid back = Solid::from_kernel_mesh(out, SoupPolicy::Refuse, SwapPolicy::Swap);
          const KernelMesh again = back.to_kernel_mesh(-1);
          EXPECT_EQ(again.vert_properties, out.vert_properties);
          EXPECT_EQ(back.num_faces(), r->num_faces());
          EXPECT_EQ(test::signed_volume(back), test::signed_volume(*r));
          if (engine == BooleanEngine::Robust) {
            EXPECT_EQ(again.tri_verts, out.tri_verts);
          }
        }
        const double vu = test::signed_volume(u), vi = test::signed_volume(i);
        EXPECT_NEAR(vu + vi, va + vb, 1e-9);
        EXPECT_NEAR(test::signed_volume(d), va - vi, 1e-9);
        if (b == &same) {
          EXPECT_EQ(d.num_faces(), 0u);
          EXPECT_NEAR(vu, va, 1e-12);
          EXPECT_NEAR(vi, va, 1e-12);
        }
      }
    }
  }
}

// The solid's exchange mesh with `tolerance`, imported again: the import merges and collapses
// within it, and the Booleans decide coplanarity within it.
Solid with_tolerance(const Solid& s, double tolerance) {
  KernelMesh m = s.to_kernel_mesh(-1);
  m.tolerance = tolerance;
  return Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
}

// The solid with its first vertex of largest x pulled out to x = 1e8 and 1/8 down in y: a
// spike of unit width 1e8 long whose faces lean out of the solid's planes.
Solid with_far_spike(const Solid& s) {
  KernelMesh m = s.to_kernel_mesh(-1);
  std::size_t far = 0;
  for (std::size_t v = 0; v < m.vert_properties.size(); v += m.num_prop)
    if (m.vert_properties[v] > m.vert_properties[far]) far = v;
  m.vert_properties[far] = 1e8;
  m.vert_properties[far + 1] -= 0.125;
  return Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
}

// The solid and a unit box that meets it only at its lowest corner: one solid with two
// vertices at one position.
Solid with_pinch(const Solid& s) {
  const Vec3 c = s.bbox.min;
  const Solid box = test::box_solid(c - Vec3{1, 1, 1}, c);
  return Solid::compose_vec({&s, &box});
}

// Pinches, far spikes and large tolerances: every result on every engine is a whole solid, or
// the fast engine's status saying it would not be one; whole results keep the volume
// identities (to the merge precision, which a spike 1e8 long makes 1e-4).
// Operands: a shifted copy, a unit cube over the solid's top corner (they share a compact
// corner 0.5 wide, a few merge precisions of a large tolerance; the spike starts there) and
// the solid itself. A large-tolerance solid is a plain box: its shifted copy would make
// features below the tolerance, where the fast engine may move the surface by up to it.
TEST(BooleanProperty, PinchesFarSpikesAndLargeTolerancesOnEveryEngine) {
  std::mt19937 rng(20261219);
  const double tolerances[] = {0.01, 0.05, 0.125, 0.25, 0.5};
  for (int shape = 0; shape < 12; ++shape) {
    const int kind = shape % 3;
    const Solid plain = kind == 2
                            ? test::box_solid({0, 0, 0}, {1 + static_cast<double>(rng() % 5) / 4,
                                                          1 + static_cast<double>(rng() % 5) / 4,
                                                          1 + static_cast<double>(rng() % 5) / 4})
                            : generated_solid(rng, false);
    const Solid a = kind == 0   ? with_pinch(plain)
                    : kind == 1 ? with_far_spike(plain)
                                : with_tolerance(plain, tolerances[rng() % 5]);
    SCOPED_TRACE(::testing::Message() << "shape " << shape << " kind " << kind);
    ASSERT_TRUE(test::is_whole_solid(a));
    const double dx = static_cast<double>(rng() % 5) / 8, dy = static_cast<double>(rng() % 5) / 8;
    const Solid shifted = moved(a, [&](Vec3 p) { return Vec3{p.x + dx, p.y + dy, p.z + 0.25}; });
    const Solid cube = test::unit_box(plain.bbox.max - Vec3{0.5, 0.5, 0.5});
    const double va = test::signed_volume(a);
    for (const Solid* b : {&shifted, &cube, &a}) {
      if (kind == 2 && b == &shifted) continue;
      const double vb = test::signed_volume(*b);
      // A spike 1e8 long makes the merge precision 1e8 x 1e-12: the clean-up may move each
      // vertex by that much, along faces 1e8 long.
      const double scale =
          1e-9 * std::max(1.0, std::fabs(va) + std::fabs(vb)) +
          (kind == 1 ? std::max(a.epsilon, b->epsilon) *
                           (a.volume_or_area(Measure::Area) + b->volume_or_area(Measure::Area))
                     : 0.0);
      for (const BooleanEngine engine :
           {BooleanEngine::Fast, BooleanEngine::Robust, BooleanEngine::Automatic}) {
        SCOPED_TRACE(::testing::Message() << (b == &shifted ? "shifted"
                                              : b == &cube  ? "cube"
                                                            : "identical")
                                          << " engine " << static_cast<int>(engine));
        bool whole = true;
        double v[3];
        for (int op = 0; op < 3; ++op) {
          const Solid r = Solid::boolean(a, *b, static_cast<BooleanOp>(op), engine);
          if (engine == BooleanEngine::Fast && r.status == SolidStatus::SelfIntersectingResult) {
            whole = false;
            continue;
          }
          EXPECT_TRUE(test::is_whole_solid(r)) << "op " << op;
          v[op] = test::signed_volume(r);
        }
        if (!whole) continue;
        EXPECT_NEAR(v[0] + v[2], va + vb, scale);
        EXPECT_NEAR(v[1], va - v[2], scale);
      }
    }
  }
}

}  // namespace
}  // namespace ov::kernel
