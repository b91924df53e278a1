#include "mesh-kernel/robust/soup.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <limits>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/sort.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel::robust {
namespace {

using test::unit_cube;

// A solid whose halfedges start at the given triangles' corners (three vertices per triangle;
// no pairing: the test reads only positions).
Solid solid_of(const TriangleSoup& tris) {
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
  const auto tri = [](Vec3 p, Vec3 q, Vec3 r) {
    return Triangle9{p.x, p.y, p.z, q.x, q.y, q.z, r.x, r.y, r.z};
  };
  return {tri(a, c, b), tri(a, b, d), tri(b, c, d), tri(a, d, c)};
}

TriangleSoup joined(TriangleSoup a, const TriangleSoup& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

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
  s.properties.pop_back();
  EXPECT_THROW(soup::corner_properties_of(s), InternalError);
}

TEST(SelfIntersects, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TriangleSoup flipped_face = cube();
  std::swap(flipped_face[0][0], flipped_face[0][3]);
  std::swap(flipped_face[0][1], flipped_face[0][4]);
  std::swap(flipped_face[0][2], flipped_face[0][5]);
  struct Case {
    const char* name;
    TriangleSoup tris;
    bool want;
  };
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

TEST(SelfIntersects, CachedAnswerTravelsWithClone) {
  const Solid s = solid_of(joined(cube(), cube({0.5, 0.5, 0.5})));
  EXPECT_FALSE(s.clone().self_intersection.get().has_value());
  ASSERT_TRUE(s.self_intersects());
  const Solid c = s.clone();
  EXPECT_EQ(c.self_intersection.get(), std::optional<bool>(true));
}

TEST(SelfIntersects, SolidsOwnColliderGivesTheSameAnswer) {
  for (const Vec3 offset : {Vec3{0.5, 0.5, 0.5}, Vec3{3, 0, 0}, Vec3{0.5, 0.5, 1}}) {
    Solid s = test::unit_cube();
    Solid other = test::unit_cube(false, offset);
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
  for (const std::size_t threads : {std::size_t{1}, std::size_t{32}}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    EXPECT_FALSE(sphere.clone().self_intersects()) << threads;  // the solid's own hierarchy
    for (const Case& c : cases) {
      EXPECT_EQ(solid_of(c.tris).self_intersects(), c.want)
          << c.name << " on " << threads << " threads";
      const Solid s = solid_of(c.tris);
      CancelFlag cancel;
      cancel.cancel();
      EXPECT_TRUE(s.self_intersects(&cancel)) << c.name;
      EXPECT_FALSE(s.self_intersection.get().has_value()) << c.name;
    }
  }
}

}  // namespace
}  // namespace ov::kernel::robust
