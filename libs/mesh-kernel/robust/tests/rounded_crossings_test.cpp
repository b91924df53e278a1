// Crossings made by rounding an exact result: the exact test of two faces, the assembly's check
// on a box and a tetrahedron whose apex, exactly outside the box, rounds into it, and unions
// through the engine whose rounded results crossed.

#include "mesh-kernel/robust/rounded_crossings.hpp"

#include <gtest/gtest.h>

#include <random>

#include "graph_fixtures.hpp"
#include "mesh-kernel/robust/assemble.hpp"
#include "mesh-kernel/robust/point_pool.hpp"
#include "mesh-kernel/robust/robust_boolean.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel::robust {
namespace {

TEST(RoundedCrossings, FacesCrossOnlyWhereOpenInteriorsMeet) {
  const Triangle9 base{0, 0, 0, 4, 0, 0, 0, 4, 0};
  struct Row {
    const char* name;
    Triangle9 other;
    bool cross;
  };
  const Row rows[] = {
      {"edge through the interior", {1, 1, -1, 1, 1, 1, 5, 5, 5}, true},
      {"coplanar overlap", {1, 1, 0, 3, 1, 0, 1, 3, 0}, true},
      {"same corners", {0, 0, 0, 4, 0, 0, 0, 4, 0}, true},
      {"shared edge, folded up", {0, 0, 0, 4, 0, 0, 1, 1, 3}, false},
      {"coplanar neighbour across an edge", {4, 0, 0, 0, 0, 0, 2, -3, 0}, false},
      {"corner touching the interior", {1, 1, 0, 2, 2, 3, 1, 3, 3}, false},
      {"apart", {0, 0, 1, 4, 0, 1, 0, 4, 1}, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(rounded_crossings::faces_cross(base, r.other), r.cross) << r.name;
    EXPECT_EQ(rounded_crossings::faces_cross(r.other, base), r.cross) << r.name;
  }
}

// The unit box and a tetrahedron (apex, r, s, w) outside it, as kept faces over one pool: the
// apex is interned exactly, every other corner as doubles.
struct BoxAndTetrahedron {
  PointPool pool;
  std::vector<GraphFace> faces;
  BoxAndTetrahedron(const ExactPoint3& apex, const Point3d& r, const Point3d& s, const Point3d& w) {
    for (const Triangle9& t : test::cube_soup())
      faces.push_back({faces.size(),
                       {pool.intern_f64(t[0], t[1], t[2]), pool.intern_f64(t[3], t[4], t[5]),
                        pool.intern_f64(t[6], t[7], t[8])},
                       0});
    const std::uint32_t p = pool.intern_exact(apex);
    const std::uint32_t ir = pool.intern_f64(r[0], r[1], r[2]);
    const std::uint32_t is = pool.intern_f64(s[0], s[1], s[2]);
    const std::uint32_t iw = pool.intern_f64(w[0], w[1], w[2]);
    for (const std::array<std::uint32_t, 3>& v : {std::array{p, is, ir}, std::array{p, iw, is},
                                                  std::array{p, ir, iw}, std::array{ir, is, iw}})
      faces.push_back({faces.size() - 12, v, 1});
  }
  Solid assemble(bool checked) const {
    return assemble::assemble_and_import(
        faces, pool.exact_points(), pool.f64_points(), nullptr,
        checked ? std::span(pool.rounded()) : std::span<const std::uint8_t>());
  }
};

// 1 + n / 2^k.
Rational one_plus(long n, unsigned k) {
  return Rational::from_fraction((mpz_class(1) << k) + n, mpz_class(1) << k);
}

TEST(RoundedCrossings, AssemblyMergesTheRoundedApexWithTheCornerItPassedThrough) {
  // Exactly, the apex lies beyond the corner (1, 1, 1) by 2^-53 / 16 in x + y + z, so the face
  // (apex, s, r) on the plane x + y + z = 3 passes outside the box. Rounded, the apex becomes
  // (1, 1 - 2^-53, 1) and the corner ends up inside the tetrahedron.
  const ExactPoint3 apex{one_plus(5, 56), one_plus(-9, 57), Rational(1)};
  const BoxAndTetrahedron fixture(apex, {1.5, 1.5, 0}, {0, 1.5, 1.5}, {2, 2, 2});
  ASSERT_EQ(fixture.pool.point_f64(fixture.faces[12].v[0])[1], 1 - 0x1p-53);
  EXPECT_FALSE(kernel::test::is_whole_solid(fixture.assemble(false)));
  // The apex is a near-duplicate of the corner: merged into it, the two shells touch there.
  const Solid merged = fixture.assemble(true);
  EXPECT_TRUE(
      kernel::test::is_whole_solid(merged, {.euler = 4, .volume = 1.375, .tolerance = 1e-12}));
}

TEST(RoundedCrossings, AssemblyReportsCrossingsWithoutNearDuplicates) {
  // The same over the middle of the box's edge x = z = 1, where no vertex is near: rounded to
  // (1 - 2^-53, 0.5, 1), the apex takes that edge inside the tetrahedron.
  const ExactPoint3 apex{one_plus(-9, 57), Rational::from_fraction(1, 2), one_plus(5, 56)};
  const BoxAndTetrahedron fixture(apex, {1.5, 0, 0.5}, {1.5, 1, 0.5}, {2, 0.5, 2});
  EXPECT_FALSE(kernel::test::is_whole_solid(fixture.assemble(false)));
  const Solid r = fixture.assemble(true);
  EXPECT_EQ(r.status, SolidStatus::SelfIntersectingResult);
  EXPECT_EQ(to_text(r.status), "Self-Intersecting Result");
  EXPECT_TRUE(r.halfedge.empty());
}

// A UV sphere whose coordinates each move by up to `amount` (uniform, from `rng`).
Solid rough_sphere(Vec3 centre, double r, std::uint32_t rings, std::uint32_t segments,
                   std::mt19937_64& rng, double amount) {
  KernelMesh m = kernel::test::sphere_solid(centre, r, rings, segments).to_kernel_mesh(-1);
  for (double& v : m.vert_properties)
    v += amount * (static_cast<double>(rng() >> 11) * 0x1p-52 - 1);
  return Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
}

// The solid turned about the z axis by a tiny angle, to first order: (x - a y, y + a x, z).
Solid turned(const Solid& s, double a) {
  KernelMesh m = s.to_kernel_mesh(-1);
  for (std::size_t i = 0; i + 2 < m.vert_properties.size(); i += m.num_prop) {
    const double x = m.vert_properties[i], y = m.vert_properties[i + 1];
    m.vert_properties[i] = x - a * y;
    m.vert_properties[i + 1] = y + a * x;
  }
  return Solid::from_kernel_mesh(m, SoupPolicy::Refuse, SwapPolicy::Swap);
}

TEST(RoundedCrossings, UnionWithANearlyCoincidentCopyIsAValidSolid) {
  // The union of a rough solid with a copy turned by 1e-9 or 1e-10 cuts both surfaces along
  // curves whose new points lie a hair apart; rounded to doubles as they were, some of their
  // faces crossed (two or three crossing pairs). One case is self-intersecting: two
  // rough spheres put together without a Boolean.
  struct Case {
    std::uint64_t seed;
    std::uint32_t rings, segments;
    bool second_sphere;
    double angle;
  };
  for (const Case& c : {Case{296, 5, 7, false, 1e-10}, Case{395, 4, 10, true, 1e-9}}) {
    std::mt19937_64 rng(c.seed);
    Solid a = rough_sphere({0, 0, 0}, 1, c.rings, c.segments, rng, 0.05);
    if (c.second_sphere) {
      const Solid b = rough_sphere({0.5, 0.3, 0.1}, 0.8, c.rings, c.segments, rng, 0.05);
      a = Solid::compose({&a, &b});
      ASSERT_TRUE(a.self_intersects());
    }
    const Solid r =
        boolean(a, turned(a, c.angle), BooleanOp::Union, WindingRule::Positive, nullptr, nullptr);
    EXPECT_TRUE(kernel::test::is_whole_solid(r)) << "seed " << c.seed;
  }
}

}  // namespace
}  // namespace ov::kernel::robust
