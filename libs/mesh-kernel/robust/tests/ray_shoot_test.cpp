#include "mesh-kernel/robust/ray_shoot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "graph_fixtures.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust {
namespace {

ExactPoint3 p3(double x, double y, double z) { return rational::point3_from_f64(x, y, z); }

// A soup as the three parallel lists the ray queries read.
struct Soup {
  std::vector<Triangle9> soup;
  std::vector<ExactTriangle> exact;
  std::vector<TriangleBox> boxes;
  WindingIndex index;

  explicit Soup(std::vector<Triangle9> s) : soup(std::move(s)) {
    std::vector<Box> leaves;
    for (std::size_t i = 0; i < soup.size(); ++i) {
      const Triangle9& t = soup[i];
      exact.push_back({p3(t[0], t[1], t[2]), p3(t[3], t[4], t[5]), p3(t[6], t[7], t[8])});
      boxes.push_back(TriangleBox::of(t));
      index.order.push_back(i);
      Box b;
      b.min = {boxes[i].min[0], boxes[i].min[1], boxes[i].min[2]};
      b.max = {boxes[i].max[0], boxes[i].max[1], boxes[i].max[2]};
      leaves.push_back(b);
    }
    index.collider = Collider(std::move(leaves), std::vector<std::uint32_t>(soup.size(), 0));
  }
  std::int32_t winding(const ExactPoint3& o, const ExactPoint3& n, WindingStats* stats = nullptr,
                       bool indexed = false) const {
    std::vector<std::uint64_t> scratch;
    return ray_shoot::winding_number(o, n, exact, soup, boxes, indexed ? &index : nullptr, scratch,
                                     stats);
  }
};

// A closed tetrahedron with consistently oriented faces.
std::vector<Triangle9> tetra(const Point3d& a, const Point3d& b, const Point3d& c,
                             const Point3d& d) {
  auto tri = [](const Point3d& p, const Point3d& q, const Point3d& r) {
    return Triangle9{p[0], p[1], p[2], q[0], q[1], q[2], r[0], r[1], r[2]};
  };
  return {tri(a, c, b), tri(a, b, d), tri(b, c, d), tri(a, d, c)};
}

TEST(RayShoot, Orient3dExact) {
  const ExactPoint3 o = p3(0, 0, 0), x = p3(1, 0, 0), y = p3(0, 1, 0), z = p3(0, 0, 1);
  EXPECT_EQ(ray_shoot::orient3d_exact(o, x, y, z), Sign::Positive);
  EXPECT_EQ(ray_shoot::orient3d_exact(o, x, z, y), Sign::Negative);
  EXPECT_EQ(ray_shoot::orient3d_exact(o, x, y, p3(3, -7, 0)), Sign::Zero);
  // Non-dyadic coordinates: a third off the plane, either way.
  const ExactPoint3 third{Rational(), Rational(), Rational::from_fraction(1, 3)};
  EXPECT_EQ(ray_shoot::orient3d_exact(o, x, y, third), Sign::Positive);
  EXPECT_EQ(ray_shoot::orient3d_exact(third, x, y, o), Sign::Negative);
  EXPECT_EQ(
      ray_shoot::triangle_centroid(o, x, y),
      (ExactPoint3{Rational::from_fraction(1, 3), Rational::from_fraction(1, 3), Rational()}));
}

TEST(RayShoot, LineMeetsTriangle) {
  const ExactPoint3 p = p3(0, 0, 0), q = p3(0, 0, 1);  // the z axis
  struct Case {
    const char* name;
    Triangle9 t;
    bool meets;
  };
  const Case cases[] = {
      {"pierced inside", {-1, -1, 5, 1, -1, 5, 0, 1, 5}, true},
      {"through an edge (+, 0, +)", {-1, 0, 5, 1, 0, 5, 0, 1, 5}, true},
      {"on an edge's extension (+, 0, -)", {1, 0, 5, 2, 0, 5, 1, 1, 5}, false},
      {"in the plane", {0, -1, 0, 0, 1, 0, 0, 0, 3}, true},
      {"missed", {2, 2, 5, 3, 2, 5, 2, 3, 5}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        ray_shoot::line_meets_triangle(p, q, p3(c.t[0], c.t[1], c.t[2]), p3(c.t[3], c.t[4], c.t[5]),
                                       p3(c.t[6], c.t[7], c.t[8])),
        c.meets)
        << c.name;
}

TEST(RayShoot, CubeFaceInwardIsOneOutwardIsZero) {
  const Soup cube(test::cube_soup());
  // Centroid of the top triangle (0,0,1), (1,0,1), (1,1,1).
  const ExactPoint3 o = ray_shoot::triangle_centroid(p3(0, 0, 1), p3(1, 0, 1), p3(1, 1, 1));
  for (const bool indexed : {false, true}) {
    WindingStats stats;
    EXPECT_EQ(cube.winding(o, p3(0, 0, -1), &stats, indexed), 1);
    EXPECT_EQ(cube.winding(o, p3(0, 0, 1), &stats, indexed), 0);
    EXPECT_EQ(cube.winding(o, p3(0.25, -1, -1), &stats, indexed), 1);
    EXPECT_EQ(stats.queries, 3u);
    // ±x, ±y are skipped for a z normal and −z decides; the tilted normal tries +x and −y
    // first, both in the top face's plane, so abandoned.
    EXPECT_EQ(stats.directions, 5u);
    EXPECT_EQ(stats.indexed_directions, indexed ? 5u : 0u);
    EXPECT_EQ(stats.linear_triangles, 60u);
  }
  // Below a vertical cube edge the box query holds 8 of 12 triangles: the linear scan runs.
  WindingStats wide;
  EXPECT_EQ(cube.winding(p3(1, 1, -1), p3(0, 0, 1), &wide, true), 0);
  EXPECT_LT(wide.indexed_directions, wide.directions);
  EXPECT_EQ(wide.candidate_triangles, wide.linear_triangles);
  EXPECT_EQ(cube.winding(p3(0.5, 0.25, 0.125), p3(1, 1, 1), nullptr, true), 1);

  const Soup empty({});
  EXPECT_EQ(empty.winding(o, p3(0, 0, 1)), 0);
  EXPECT_THROW(cube.winding(o, p3(0, 0, 0)), InternalError);
}

TEST(RayShoot, GrazingDirectionsAreSkipped) {
  // The origin lies on a triangle at z = 0 (its own face); another triangle's edge crosses the
  // z axis above it, so +z is abandoned and +(1,1,1) decides.
  const Triangle9 own{0, 0, 0, 3, 0, 0, 0, 3, 0};
  const ExactPoint3 o = p3(1, 1, 0), up = p3(0, 0, 1);
  WindingStats stats;
  EXPECT_EQ(Soup({own, {0, 1, 5, 2, 1, 5, 1, 3, 5}}).winding(o, up, &stats), 0);
  EXPECT_EQ(stats.directions, 2u);
  // A triangle whose box reaches behind the origin is tested too: its corner on the z axis
  // below the origin abandons +z, then +(1,1,1) decides: it enters that triangle through its
  // front (normal (−10, −10, 1)) at t = 5/19.
  WindingStats behind;
  EXPECT_EQ(Soup({own, {1, 1, -5, 2, 1, 5, 1, 2, 5}}).winding(o, up, &behind), -1);
  EXPECT_EQ(behind.directions, 2u);
  // On the extension of an edge only: the triangle is passed over, +z decides.
  WindingStats kept;
  EXPECT_EQ(Soup({own, {2, 1, 5, 3, 1, 5, 2, 2, 5}}).winding(o, up, &kept), 0);
  EXPECT_EQ(kept.directions, 1u);
  // The own face alone: the ray always leaves it on the displaced point's side.
  EXPECT_EQ(Soup({own}).winding(o, p3(0, 0, -1)), 0);
  EXPECT_EQ(Soup({own}).winding(o, up), 0);
}

TEST(RayShoot, DirectionsBeyondTheTable) {
  EXPECT_EQ(ray_shoot::candidate_direction(0), (RayDirection{1, 0, 0}));
  EXPECT_EQ(ray_shoot::candidate_direction(1), (RayDirection{-1, 0, 0}));
  EXPECT_EQ(ray_shoot::candidate_direction(23), (RayDirection{-13, -6, -5}));
  std::set<RayDirection> seen;
  for (std::size_t k = 0; k < ray_shoot::direction_count(); k += 2) {
    const RayDirection d = ray_shoot::candidate_direction(k);
    EXPECT_NE(d, (RayDirection{0, 0, 0}));
    EXPECT_TRUE(seen.insert(d).second);
    EXPECT_EQ(ray_shoot::candidate_direction(k + 1), (RayDirection{-d[0], -d[1], -d[2]}));
  }
  EXPECT_GT(ray_shoot::direction_count(), ray_shoot::k_table_directions);

  // Inside a closed cube, a small closed tetrahedron sits on every table direction's line
  // from the origin with an edge through it, so all 24 candidates are abandoned; a further
  // direction still finds the winding number 1.
  std::vector<Triangle9> soup = test::cube_soup(0, 0, 0, 8);
  const Point3d o{5, 3, 8};
  const double s = 1.0 / 64, u = 1.0 / 256;
  for (std::size_t k = 0; k < ray_shoot::k_table_directions; k += 2) {
    const RayDirection d = ray_shoot::candidate_direction(k);
    if (d[2] == 0) continue;  // parallel to the face: never used
    const Point3d x{o[0] - s * static_cast<double>(d[0]), o[1] - s * static_cast<double>(d[1]),
                    o[2] - s * static_cast<double>(d[2])};
    const auto t = tetra({x[0] - u, x[1] + u / 2, x[2]}, {x[0] + u, x[1] - u / 2, x[2]},
                         {x[0], x[1] + u, x[2] + u / 4}, {x[0] + u / 2, x[1], x[2] - u});
    soup.insert(soup.end(), t.begin(), t.end());
  }
  const Soup model(soup);
  WindingStats stats;
  EXPECT_EQ(model.winding(p3(o[0], o[1], o[2]), p3(0, 0, -1), &stats), 1);
  EXPECT_GT(stats.directions, 10u);
  EXPECT_EQ(model.winding(p3(o[0], o[1], o[2]), p3(0, 0, -1), nullptr, true), 1);
}

TEST(RayShoot, ExactCacheGivesTheSameAnswersAndConvertsOnlyOpenCases) {
  // A cube of 12 triangles and a far tetrahedron the rays never meet: the queries through one
  // shared cache answer as with all triangles exact, and the cache converts only the
  // triangles the floating filters left open (those in the origin's plane), each once.
  std::vector<Triangle9> soup = test::cube_soup();
  const auto far = tetra({9, 9, 9}, {10, 9, 9}, {9, 10, 9}, {9, 9, 10});
  soup.insert(soup.end(), far.begin(), far.end());
  const Soup all(soup);
  ExactTriangleCache cache(all.soup);
  const ExactPoint3 top = ray_shoot::triangle_centroid(p3(0, 0, 1), p3(1, 0, 1), p3(1, 1, 1));
  const std::pair<ExactPoint3, ExactPoint3> queries[] = {
      {top, p3(0, 0, -1)},         {top, p3(0, 0, 1)},
      {top, p3(0.25, -1, -1)},     {p3(0.5, 0.25, 0.125), p3(1, 1, 1)},
      {p3(1, 1, -1), p3(0, 0, 1)}, {top, p3(0, 0, -1)}};
  for (const bool indexed : {false, true}) {
    for (const auto& [o, n] : queries) {
      WindingStats a, b;
      std::vector<std::uint64_t> scratch;
      const std::int32_t lazy = ray_shoot::winding_number(
          o, n, cache, all.soup, all.boxes, indexed ? &all.index : nullptr, scratch, &b);
      EXPECT_EQ(lazy, all.winding(o, n, &a, indexed));
      EXPECT_EQ(a.directions, b.directions);
      EXPECT_EQ(a.candidate_triangles, b.candidate_triangles);
    }
  }
  EXPECT_GT(cache.made(), 0u);
  EXPECT_LT(cache.made(), 12u);
  EXPECT_EQ(cache.at(3), all.exact[3]);
  EXPECT_THROW(cache.at(soup.size()), InternalError);
  const std::vector<Triangle9> bad = {{0, 0, 0, 1, 0, 0, 0, INFINITY, 0}};
  ExactTriangleCache bad_cache(bad);
  EXPECT_THROW(bad_cache.at(0), InternalError);
}

}  // namespace
}  // namespace ov::kernel::robust
