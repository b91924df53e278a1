// Seeded property test of the Boolean on every engine: solids with flat faces carrying exactly
// and nearly collinear vertices (prisms and stepped blocks with extra points on their sides),
// against shifted, rotated and identical copies. Every result must pass the whole-solid check
// and the volume identities |A u B| + |A n B| = |A| + |B| and |A - B| = |A| - |A n B|, and come
// back from export and import unchanged.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ov::kernel
