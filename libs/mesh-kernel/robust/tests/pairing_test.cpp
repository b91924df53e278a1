// Halfedge pairing: fans split exactly where closed sheets share an edge.

#include "mesh-kernel/robust/pairing.hpp"

#include <gtest/gtest.h>

#include "graph_fixtures.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/point_pool.hpp"

namespace ov::kernel::robust {
namespace {

// Interns triangle soups into one point pool, so corners at equal positions get the same id even
// when they come from different cubes, and passes the id triples with the pool's two point lists
// to pair_halfedges. The tests read the answer as one fan number per triangle corner, expect no
// answer at all where there is no edge to split, and expect an exception for an id that the lists
// do not hold.
struct Indexed {
  PointPool pool;
  std::vector<pairing::PointTriple> tris;
  void add(const std::vector<Triangle9>& soup) {
    for (const Triangle9& t : soup)
      tris.push_back({pool.intern_f64(t[0], t[1], t[2]), pool.intern_f64(t[3], t[4], t[5]),
                      pool.intern_f64(t[6], t[7], t[8])});
  }
  std::optional<std::vector<std::uint32_t>> pair() const {
    return pairing::pair_halfedges(tris, pool.exact_points(), pool.f64_points());
  }
};

TEST(Pairing, CubesSharingAnEdgeSplitTheEdgeVerticesByCube) {
  {
    Indexed m;
    m.add(test::cube_soup(0, 0, 0));
    m.add(test::cube_soup(1, 1, 0));
    const auto fans = m.pair();
    ASSERT_TRUE(fans.has_value());
    ASSERT_EQ(fans->size(), m.tris.size() * 3);
    const std::uint32_t e0 = m.pool.intern_f64(1, 1, 0), e1 = m.pool.intern_f64(1, 1, 1);
    for (std::size_t k = 0; k < fans->size(); ++k) {
      const std::uint32_t v = m.tris[k / 3][k % 3];
      // A cube is 12 triangles of 3 corners, so 36 entries, in the order of the add calls: k = 40
      // is corner 1 of triangle 13, in cube 1.
      const std::size_t cube = k / 36;
      if (v == e0 || v == e1) {
        // The first cube holds the lowest corner of each shared vertex, so fan 0.
        EXPECT_EQ((*fans)[k], cube == 0 ? 0u : 1u) << k;
      } else {
        EXPECT_EQ((*fans)[k], 0u) << k;
      }
    }
  }
}

TEST(Pairing, AnswersNothingWithoutASeparableEdge) {
  struct Case {
    const char* name;
    std::vector<pairing::PointTriple> tris;
  };
  Indexed closed;
  closed.add(test::cube_soup());
  Indexed corner;  // two cubes touching at one vertex only
  corner.add(test::cube_soup());
  corner.add(test::cube_soup(1, 1, 1));
  Indexed
      coincident;  // the second cube's face lies on the first one's: four faces, two per half-plane
  coincident.add(test::cube_soup());
  coincident.add(test::cube_soup(1, 0, 0));
  EXPECT_FALSE(closed.pair().has_value());
  EXPECT_FALSE(corner.pair().has_value());
  EXPECT_FALSE(coincident.pair().has_value());

  // Ids 0 to 4 all exist in the closed cube's eight points, so the connectivity alone decides
  // these cases.
  const std::vector<Case> broken = {
      {"repeated id", {{0, 1, 0}}},
      {"open edge", {{0, 1, 2}}},
      {"three faces on one edge", {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}}},
      {"same direction", {{0, 1, 2}, {0, 1, 3}}},
  };
  for (const Case& c : broken)
    EXPECT_FALSE(
        pairing::pair_halfedges(c.tris, closed.pool.exact_points(), closed.pool.f64_points()))
        << c.name;
}

TEST(Pairing, PointIdOutsideTheListsIsAnInternalError) {
  Indexed m;
  m.add(test::cube_soup());
  // The cube's ids run from 0 to 7, so 99 is past the end of both lists.
  m.tris[0][0] = 99;
  EXPECT_THROW(m.pair(), InternalError);
}

}  // namespace
}  // namespace ov::kernel::robust
