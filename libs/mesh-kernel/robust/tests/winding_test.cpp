// Winding numbers of cells and face selection on small cut surfaces built by the graph stages.

#include "mesh-kernel/robust/winding.hpp"

#include <gtest/gtest.h>

#include <set>

#include "graph_fixtures.hpp"
#include "mesh-kernel/robust/cells_extract.hpp"
#include "mesh-kernel/robust/intersection_graph_build.hpp"

namespace ov::kernel::robust {
namespace {

struct Pipeline {
  std::vector<Triangle9> p, q;
  IntersectionGraph graph;
  CellComplex complex;
  CellWinding winding;
  Pipeline(std::vector<Triangle9> p_soup, std::vector<Triangle9> q_soup)
      : p(std::move(p_soup)), q(std::move(q_soup)) {
    graph = *intersection_graph::build(p, q, nullptr, nullptr, false);
    complex = *cells::build_cell_complex(graph, nullptr, nullptr);
    winding = cells::compute_winding(graph, complex, p, q);
  }
};

TEST(Winding, WordHoldsPInTheLowAndQInTheHighHalf) {
  const std::uint64_t w = winding_word(-1, 2);
  EXPECT_EQ(w & 0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(w >> 32, 2u);
  EXPECT_EQ(winding_p(w), -1);
  EXPECT_EQ(winding_q(w), 2);
}

TEST(Winding, NestedCubesGetDepthsAndEveryFacedCellIsDetermined) {
  // P: a big cube; Q: a small cube inside it and a second copy of the small cube.
  std::vector<Triangle9> q = test::cube_soup(1, 1, 1);
  const std::vector<Triangle9> copy = test::cube_soup(1, 1, 1);
  q.insert(q.end(), copy.begin(), copy.end());
  const Pipeline run(test::cube_soup(0, 0, 0, 3), q);
  ASSERT_EQ(run.complex.cell_count, run.winding.windings.size());
  std::set<std::pair<std::int32_t, std::int32_t>> seen;
  for (std::size_t f = 0; f < run.graph.faces.size(); ++f)
    for (std::size_t s = 0; s < 2; ++s) {
      const std::uint32_t c = run.complex.side_cells[2 * f + s];
      ASSERT_EQ(run.winding.determined[c], 1);
      seen.insert({winding_p(run.winding.windings[c]), winding_q(run.winding.windings[c])});
    }
  const std::set<std::pair<std::int32_t, std::int32_t>> expected = {{0, 0}, {1, 0}, {1, 2}};
  EXPECT_EQ(seen, expected);
}

TEST(Winding, ManyCellsKeepTheirWindingsWhenTheLinksAreCutBack) {
  // 3,000 cubes of P, each inside one of Q: some 140,000 adjacency links, past the first cut
  // back to the distinct ones. Every cube's inside is (1, 1), its shell (0, 1), the rest (0, 0);
  // shells apart are not joined, so each has two cells of its own.
  std::vector<Triangle9> p, q;
  for (int i = 0; i < 3000; ++i) {
    const double x = 3.0 * (i % 15), y = 3.0 * ((i / 15) % 15), z = 3.0 * (i / 225);
    const std::vector<Triangle9> inner = test::cube_soup(x + 0.25, y + 0.25, z + 0.25, 0.5);
    const std::vector<Triangle9> outer = test::cube_soup(x, y, z, 1);
    p.insert(p.end(), inner.begin(), inner.end());
    q.insert(q.end(), outer.begin(), outer.end());
  }
  const Pipeline run(p, q);
  std::set<std::pair<std::int32_t, std::int32_t>> seen;
  for (std::size_t c = 0; c < run.winding.windings.size(); ++c) {
    ASSERT_EQ(run.winding.determined[c], 1) << c;
    seen.insert({winding_p(run.winding.windings[c]), winding_q(run.winding.windings[c])});
  }
  const std::set<std::pair<std::int32_t, std::int32_t>> expected = {{0, 0}, {0, 1}, {1, 1}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(run.complex.cell_count, 4u * 3000u);
}

TEST(Winding, EmptyComplexGivesEmptyLists) {
  const Pipeline run({}, {});
  EXPECT_TRUE(run.winding.windings.empty());
  EXPECT_TRUE(run.winding.determined.empty());
}

TEST(FaceSelection, KeepsBoundaryFacesOfEachRuleFacingOut) {
  // The doubled small cube has Q winding 2 inside: kept by the non-zero and positive rules
  // alike, and its faces are met twice but kept once.
  std::vector<Triangle9> q = test::cube_soup(1, 1, 1);
  const std::vector<Triangle9> copy = test::cube_soup(1, 1, 1);
  q.insert(q.end(), copy.begin(), copy.end());
  const Pipeline run(test::cube_soup(0, 0, 0, 3), q);
  struct Case {
    BooleanOp op;
    std::size_t faces;
    double volume;
  };
  const std::vector<Case> cases = {{BooleanOp::Union, 12, 27},
                                   {BooleanOp::Intersection, 12, 1},
                                   {BooleanOp::Difference, 24, 26}};
  for (const Case& c : cases)
    for (const WindingRule rule : {WindingRule::Positive, WindingRule::NonZero}) {
      const auto kept =
          cells_extract::select_faces(run.graph.faces, run.complex, run.winding, c.op, rule);
      EXPECT_EQ(kept.size(), c.faces);
      double volume = 0;
      for (const GraphFace& f : kept) {
        const auto& a = run.graph.points_f64[f.v[0]];
        const auto& b = run.graph.points_f64[f.v[1]];
        const auto& d = run.graph.points_f64[f.v[2]];
        volume += (a[0] * (b[1] * d[2] - b[2] * d[1]) - a[1] * (b[0] * d[2] - b[2] * d[0]) +
                   a[2] * (b[0] * d[1] - b[1] * d[0])) /
                  6;
      }
      EXPECT_NEAR(volume, c.volume, 1e-12) << static_cast<int>(c.op);
    }
}

TEST(FaceSelection, UndeterminedCellsKeepNothing) {
  Pipeline run(test::cube_soup(), {});
  std::fill(run.winding.determined.begin(), run.winding.determined.end(), 0);
  EXPECT_TRUE(cells_extract::select_faces(run.graph.faces, run.complex, run.winding,
                                          BooleanOp::Union, WindingRule::Positive)
                  .empty());
}

}  // namespace
}  // namespace ov::kernel::robust
