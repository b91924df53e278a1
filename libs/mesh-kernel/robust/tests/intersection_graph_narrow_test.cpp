#include <gtest/gtest.h>

#include "exact_print.hpp"
#include "mesh-kernel/robust/graph_geom_triangle.hpp"
#include "mesh-kernel/robust/internal_error.hpp"
#include "mesh-kernel/robust/intersection_graph.hpp"

namespace ov::kernel::robust {
namespace {

Rational q(long n, long d = 1) { return Rational::from_fraction(n, d); }
ExactPoint3 p(long x, long y, long z) { return {q(x), q(y), q(z)}; }

const Triangle9 k_base = {0, 0, 0, 4, 0, 0, 0, 4, 0};

// identical, edge_benign, vert_benign, full, none, point, seg_benign
std::array<std::uint64_t, 7> counts(const NarrowPhaseCounters& c) {
  return {c.identical, c.edge_benign, c.vert_benign, c.full, c.none, c.point, c.seg_benign};
}

TEST(TrianglePairIntersects, Table) {
  struct Case {
    const char* name;
    Triangle9 b;
    std::size_t segments;  // 0: absent
    std::array<std::uint64_t, 7> counts;
  };
  const Case cases[] = {
      {"identical, other corner order", {0, 4, 0, 0, 0, 0, 4, 0, 0}, 0, {1, 0, 0, 0, 0, 0, 0}},
      {"shared edge, folded", {4, 0, 0, 0, 0, 0, 2, -1, 3}, 0, {0, 1, 0, 0, 0, 0, 0}},
      {"shared edge, coplanar, opposite sides",
       {4, 0, 0, 0, 0, 0, 2, -1, 0},
       0,
       {0, 1, 0, 0, 0, 0, 0}},
      {"shared edge, coplanar, overlapping", {0, 0, 0, 4, 0, 0, 1, 1, 0}, 3, {0, 0, 0, 1, 0, 0, 0}},
      {"shared corner, B above", {0, 0, 0, -1, 0, 1, 0, -1, 1}, 0, {0, 0, 1, 0, 0, 0, 0}},
      {"shared corner, coplanar fan apart",
       {0, 0, 0, -1, -2, 0, -2, -1, 0},
       0,
       {0, 0, 1, 0, 0, 0, 0}},
      {"shared corner, B through A", {0, 0, 0, 1, 1, 1, 1, 1, -1}, 1, {0, 0, 0, 1, 0, 0, 0}},
      // B crosses A's plane beside A; A's free corners lie on one side of B's plane.
      {"shared corner, B crosses the plane beside A",
       {0, 0, 0, -1, 0, 1, -1, 2, -1},
       0,
       {0, 0, 1, 0, 0, 0, 0}},
      // Each crosses the other's plane, on opposite rays of the planes' common line: only the
      // apex, settled without the full path (B's crossing point leaves A's angle).
      {"shared corner, crossings on opposite rays",
       {0, 0, 0, -2, -2, 1, 0, 0, -1},
       0,
       {0, 0, 1, 0, 0, 0, 0}},
      {"shared corner, B crosses A along A's edge",
       {0, 0, 0, 2, 0, 1, 2, 0, -1},
       1,
       {0, 0, 0, 1, 0, 0, 0}},
      // B's free corner on the line of A's edge beyond the apex, B's other one below A: a fan of
      // a fine mesh whose rounded corners fall on one line.
      {"shared corner, B touches A's plane beyond the apex",
       {4, 0, 0, 6, 0, 0, 5, 1, -1},
       0,
       {0, 0, 1, 0, 0, 0, 0}},
      {"shared corner, A's middle corner, crossings on opposite rays",
       {4, 0, 0, 6, -1, 1, 6, 1, -1},
       0,
       {0, 0, 1, 0, 0, 0, 0}},
      {"corner of B inside A", {1, 1, 0, 2, 2, 1, 1, 2, 1}, 0, {0, 0, 0, 1, 0, 1, 0}},
      {"disjoint", {0, 0, 1, 1, 0, 1, 0, 1, 1}, 0, {0, 0, 0, 1, 1, 0, 0}},
      {"crossing", {1, 1, -1, 1, 1, 1, 1, 7, 1}, 1, {0, 0, 0, 1, 0, 0, 0}},
      {"coplanar overlap, no shared corner", {1, 1, 0, 5, 1, 0, 1, 5, 0}, 3, {0, 0, 0, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NarrowPhaseCounters counters;
    const auto got = intersection_graph::triangle_pair_intersects(k_base, c.b, counters);
    EXPECT_EQ(counts(counters), c.counts);
    ASSERT_EQ(got.has_value(), c.segments > 0);
    if (!got) continue;
    EXPECT_EQ(got->size(), c.segments);
    // A loop closes: each segment starts where the previous one ended.
    for (std::size_t i = 0; got->size() > 1 && i < got->size(); ++i)
      EXPECT_EQ((*got)[i].first, (*got)[(i + got->size() - 1) % got->size()].second);
  }
}

TEST(TrianglePairIntersects, SharedCornerShortcutsAgreeWithTheFullPath) {
  // Seeded pairs sharing exactly one corner, on a small integer grid so that touching,
  // coplanar and collinear configurations are common: cuts are reported exactly when the full
  // exact processing finds a segment or an overlap.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto coord = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(static_cast<int>((state >> 33) % 5) - 2);
  };
  const auto corner_index = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((state >> 33) % 3);
  };
  int tested = 0, settled = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    Triangle9 a, b;
    for (double& v : a) v = coord();
    for (double& v : b) v = coord();
    // The apex: a corner of each, at every position in either triangle.
    const std::size_t ka = corner_index(), kb = corner_index();
    for (std::size_t k = 0; k < 3; ++k) b[3 * kb + k] = a[3 * ka + k];
    if (graph_geom::triangle_is_degenerate(a) || graph_geom::triangle_is_degenerate(b)) continue;
    int shared = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        shared +=
            a[3 * i] == b[3 * j] && a[3 * i + 1] == b[3 * j + 1] && a[3 * i + 2] == b[3 * j + 2];
    if (shared != 1) continue;
    ++tested;
    NarrowPhaseCounters counters;
    const auto got = intersection_graph::triangle_pair_intersects(a, b, counters);
    settled += static_cast<int>(counters.vert_benign);
    const PairIntersection full = intersection_graph::process_pair(a, b);
    const bool cuts = full.kind == PairIntersection::Kind::Segment ||
                      full.kind == PairIntersection::Kind::Coplanar;
    ASSERT_EQ(got.has_value(), cuts) << "trial " << trial;
  }
  EXPECT_GT(tested, 1000);
  EXPECT_GT(settled, 100);
}

TEST(TrianglePairIntersects, SharedCornerCrossingGivesTheExactSegment) {
  NarrowPhaseCounters counters;
  const auto got =
      intersection_graph::triangle_pair_intersects(k_base, {0, 0, 0, 1, 1, 1, 1, 1, -1}, counters);
  ASSERT_TRUE(got);
  const ExactPoint3 a = p(0, 0, 0), b = p(1, 1, 0);
  EXPECT_TRUE(((*got)[0] == std::pair{a, b}) || ((*got)[0] == std::pair{b, a}));
  EXPECT_GE(counters.full_seconds, 0.0);
}

TEST(ApexLineSeparates, StrictSidesOnly) {
  const Point3d apex = {0, 0, 0};
  // The line through the apex and (1, 0) has r above and both w below.
  EXPECT_TRUE(intersection_graph::apex_line_separates(2, apex, {1, 0, 0}, {0, 1, 0},
                                                      {{{1, -1, 0}, {-1, -2, 0}}}));
  // A w on the line never separates; nor does r on the line, or a w on r's side.
  EXPECT_FALSE(intersection_graph::apex_line_separates(2, apex, {1, 0, 0}, {0, 1, 0},
                                                       {{{1, -1, 0}, {2, 0, 0}}}));
  EXPECT_FALSE(intersection_graph::apex_line_separates(2, apex, {1, 0, 0}, {3, 0, 0},
                                                       {{{1, -1, 0}, {1, -2, 0}}}));
  EXPECT_FALSE(intersection_graph::apex_line_separates(2, apex, {1, 0, 0}, {0, 1, 0},
                                                       {{{1, -1, 0}, {1, 2, 0}}}));
  // Axis 0 keeps (y, z).
  EXPECT_TRUE(intersection_graph::apex_line_separates(0, apex, {9, 1, 0}, {9, 0, 1},
                                                      {{{9, 1, -1}, {9, -1, -2}}}));
}

// A small soup: two crossing triangles, a degenerate one crossing both, and one far away.
struct SelfCutFixture {
  std::vector<Triangle9> tris = {k_base,
                                 {1, 1, -1, 1, 1, 1, 1, 7, 1},
                                 {0, 2, -5, 0, 2, 5, 0, 2, 0},
                                 {50, 50, 50, 51, 50, 50, 50, 51, 50}};
  std::vector<std::uint8_t> usable;
  std::vector<TriangleBox> boxes;
  std::vector<std::uint32_t> leaves;
  Collider collider;
  SelfCutFixture() {
    std::vector<Box> leaf_boxes;
    std::vector<std::uint32_t> codes;
    for (std::uint32_t i = 0; i < tris.size(); ++i) {
      usable.push_back(graph_geom::triangle_is_degenerate(tris[i]) ? 0 : 1);
      boxes.push_back(TriangleBox::of(tris[i]));
      if (!usable[i]) continue;
      leaves.push_back(i);
      Box b;
      b.min = {boxes[i].min[0], boxes[i].min[1], boxes[i].min[2]};
      b.max = {boxes[i].max[0], boxes[i].max[1], boxes[i].max[2]};
      leaf_boxes.push_back(b);
      codes.push_back(i);
    }
    collider = Collider(leaf_boxes, codes);
  }
  SelfCutInput input(std::size_t soup) const {
    return {usable, usable, soup, &collider, leaves, boxes, tris};
  }
};

TEST(SelfCutTask, FindsHigherPartnersOnly) {
  const SelfCutFixture f;
  ASSERT_EQ(f.usable, (std::vector<std::uint8_t>{1, 1, 0, 1}));
  const SelfCutItem first = intersection_graph::self_cut_task(f.input(0), 0);
  ASSERT_EQ(first.cuts.size(), 1u);
  EXPECT_EQ(first.cuts[0].first, 1u);
  EXPECT_EQ(first.cuts[0].second.size(), 1u);
  EXPECT_EQ(first.box_pairs, 1u);
  EXPECT_EQ(first.counters.full, 1u);
  const SelfCutItem second =
      intersection_graph::self_cut_task(f.input(1), 1);  // partner 0 is lower
  EXPECT_TRUE(second.cuts.empty());
  EXPECT_EQ(second.box_pairs, 0u);
  EXPECT_EQ(intersection_graph::self_cut_task(f.input(0), 2).box_pairs, 0u);  // unusable
  EXPECT_EQ(intersection_graph::self_cut_task(f.input(0), 3).box_pairs, 0u);  // alone
  EXPECT_THROW(intersection_graph::self_cut_task(f.input(2), 0), InternalError);
  EXPECT_THROW(intersection_graph::self_cut_task(f.input(0), 4), InternalError);
}

}  // namespace
}  // namespace ov::kernel::robust
