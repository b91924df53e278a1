/*
 * Exercises the step that puts a solid into its final order: marked vertices and faces are
 * dropped, the rest is sorted by Morton code, unused property rows go, and a collider is built
 * over the faces. Most tests run the whole sequence through sort::finish, while the others call
 * the vertex sort, face sort or property compaction alone with hand-made input. Since elements
 * move and are renumbered, tests often store an element's old index or position in its own data
 * and read it back afterwards.
 */
#include "mesh-kernel/sort.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "mesh-kernel/face_collider.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

// A vertex with this as a coordinate counts as removed and is dropped by finish.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SortFinish, CubeComesOutInMortonOrderWithItsCollider) {
  Solid s = test::unit_cube();
  s.vert_normal.assign(8, {});
  for (std::size_t v = 0; v < 8; ++v) s.vert_normal[v] = s.vert_pos[v];  // tags
  sort::finish(s);
  test::expect_valid_solid(s);
  ASSERT_EQ(s.vert_pos.size(), 8u);
  // Neighbours may share a code, so the order is non-decreasing rather than strict.
  for (std::size_t v = 1; v < 8; ++v)
    EXPECT_LE(collider::morton_code(s.vert_pos[v - 1], s.bbox),
              collider::morton_code(s.vert_pos[v], s.bbox));
  EXPECT_EQ(s.vert_normal, s.vert_pos);  // permuted alongside
  EXPECT_EQ(s.collider.leaf_count(), 12u);
  // Both numbers must be the new ones; a stale prop_vert would still hold the position from before
  // the sort.
  for (const Halfedge& h : s.halfedge) EXPECT_EQ(h.prop_vert, h.start_vert);
  EXPECT_DOUBLE_EQ(s.volume_or_area(Measure::Volume), 1.0);
}

// The finished solid's Collider keeps no leaf boxes; queries through the faces' boxes find
// exactly the faces whose box overlaps.
TEST(SortFinish, FaceColliderQueriesMatchTheFaceBoxes) {
  Solid s = test::sphere_solid({0.1, 0.2, 0.3}, 1.0, 12, 24);
  sort::finish(s);
  ASSERT_GT(s.num_faces(), 100u);
  EXPECT_FALSE(s.collider.keeps_leaf_boxes());
  EXPECT_EQ(s.collider.leaf_count(), s.num_faces());
  // Every seventh face serves as a query, which keeps the comparison with the brute-force scan
  // short.
  for (std::size_t f = 0; f < s.num_faces(); f += 7) {
    const Box q = face_box(s, f);
    std::vector<std::uint32_t> found;
    query_faces(s, q, [&](std::uint32_t g) { found.push_back(g); });
    std::vector<std::uint32_t> expected;
    for (std::size_t g = 0; g < s.num_faces(); ++g)
      if (face_box(s, g).overlaps(q)) expected.push_back(static_cast<std::uint32_t>(g));
    // Neither list is sorted first, so the query must also report faces in ascending order.
    EXPECT_EQ(found, expected) << f;
  }
}

TEST(SortFinish, RemovedVerticesAndFacesDisappear) {
  Solid s = test::unit_cube();
  // An unused vertex marked removed, and the two bottom faces marked removed.
  s.vert_pos.push_back({kNaN, 0, 0});
  // Each face owns three consecutive halfedges, so 0 and 3 are the first ones of faces 0 and 1.
  // Marking that one halfedge with -1 is enough to remove the whole face.
  s.halfedge[0].paired_halfedge = -1;
  s.halfedge[3].paired_halfedge = -1;
  sort::finish(s);
  EXPECT_EQ(s.vert_pos.size(), 8u);
  ASSERT_EQ(s.halfedge.size(), 30u);
  EXPECT_EQ(s.tri_ref.size(), 10u);
  EXPECT_EQ(s.collider.leaf_count(), 10u);
  int open = 0;
  for (std::size_t h = 0; h < s.halfedge.size(); ++h) {
    const std::int32_t p = s.halfedge[h].paired_halfedge;
    if (p < 0) {
      ++open;
      continue;
    }
    EXPECT_EQ(s.halfedge[p].paired_halfedge, static_cast<std::int32_t>(h));
  }
  // Halfedges of surviving faces that pointed into a removed face must now read -1. The diagonal
  // between the two removed triangles vanishes with them, leaving the four sides of the square.
  EXPECT_EQ(open, 4);  // the bottom rim
}

TEST(SortFinish, AllFacesRemovedLeavesNoHalfedges) {
  Solid s = test::unit_cube();
  for (std::size_t f = 0; f < 12; ++f) s.halfedge[3 * f].paired_halfedge = -1;
  const Box bbox = s.bbox;
  sort::finish(s);
  EXPECT_TRUE(s.halfedge.empty());
  EXPECT_TRUE(s.collider.empty());
  // Vertices are not dropped for having no faces left, so all eight corners stay and the box still
  // fits them.
  EXPECT_EQ(s.vert_pos.size(), 8u);
  EXPECT_EQ(s.bbox, bbox);
}

TEST(SortFinish, FlatSolidStillSorts) {
  // A closed tetrahedron pressed flat: vertex 3 lies inside the triangle of the other three, so
  // one large face is backed by three small ones and the box has no extent in z.
  Solid s = test::make_solid({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.2, 0.2, 0}},
                             {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}});
  sort::finish(s);
  test::expect_valid_solid(s);
  EXPECT_EQ(s.collider.leaf_count(), 4u);
  // The mask picks bits 0, 3, 6 and so on up to 27, ten in all. They must be set for each vertex
  // whatever its x and y, so the flat axis adds the same constant to each code and cannot affect
  // the order.
  for (const Vec3& p : s.vert_pos)
    EXPECT_EQ(collider::morton_code(p, s.bbox) & 0x09249249u, 0x09249249u);
}

TEST(SortVerts, EqualCodesKeepTheirOrder) {
  Solid s;
  s.vert_pos = {{1, 1, 1}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}};
  s.vert_normal = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
  // Morton codes are relative to the box, so it has to cover the points before the sort runs.
  s.bbox.unite(Vec3{0, 0, 0});
  s.bbox.unite(Vec3{1, 1, 1});
  sort::sort_verts(s);
  // The normals' x is the old index plus one. The origin has the lower code, so old vertices 1 and
  // 3 come first, then 0 and 2, each pair in its former order.
  EXPECT_EQ(s.vert_normal, (std::vector<Vec3>{{2, 0, 0}, {4, 0, 0}, {1, 0, 0}, {3, 0, 0}}));
}

TEST(SortFaces, ManyFacesWithFewDistinctCodesKeepTheirOrderOnAnyThreadCount) {
  // Face f starts at vertex f, so the new order can be read off the halfedges.
  constexpr std::size_t kFaces = 150000;
  // A fixed seed and the raw engine output give the same codes on each run and platform.
  std::mt19937 random(7);
  std::vector<std::uint32_t> codes(kFaces);
  for (std::uint32_t& c : codes) {
    const std::uint32_t r = static_cast<std::uint32_t>(random() % 1000);
    // About one face in a thousand gets NO_CODE and must disappear. The others share at most 109
    // codes, so ties are everywhere: r = 40 gives 3 shifted by 11, which is 6144. The shifts
    // spread the values over low, middle and high bits.
    c = r == 0 ? NO_CODE : (r % 37) << (r % 3 == 0 ? 0 : r % 3 == 1 ? 11 : 22);
  }
  std::vector<std::uint32_t> expected(kFaces);
  std::iota(expected.begin(), expected.end(), 0u);
  // This serial stable sort is the reference order. The loop after it strips removed faces from
  // the back only, so it relies on NO_CODE comparing above the other codes.
  std::stable_sort(expected.begin(), expected.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return codes[a] < codes[b]; });
  while (!expected.empty() && codes[expected.back()] == NO_CODE) expected.pop_back();
  for (const std::size_t threads : {std::size_t{1}, std::size_t{32}}) {
    // The limit holds only while this object lives, so each round runs under its own.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    Solid s;
    for (std::size_t f = 0; f < kFaces; ++f)
      for (int k = 0; k < 3; ++k) s.halfedge.push_back({static_cast<std::int32_t>(f), 0, -1, 0});
    std::vector<Box> boxes(kFaces);
    // sort_faces reorders and shortens the codes in place, so each round needs a fresh copy.
    std::vector<std::uint32_t> sorted = codes;
    sort::sort_faces(s, boxes, sorted);
    ASSERT_EQ(s.num_faces(), expected.size());
    ASSERT_EQ(sorted.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(s.halfedge[3 * i].start_vert, static_cast<std::int32_t>(expected[i])) << i;
      ASSERT_EQ(sorted[i], codes[expected[i]]) << i;
    }
  }
}

TEST(SortCompactProps, UnusedRowsAreDroppedAndLaterOnesShift) {
  Solid s = test::unit_cube();
  s.num_prop = 1;
  s.properties = {10, 11, 12};
  // Vertices 0 to 3 use row 0 and 4 to 7 use row 2, so nothing refers to row 1. Once it is
  // dropped, row 2 becomes row 1 and its halfedges must follow.
  for (Halfedge& h : s.halfedge) h.prop_vert = h.start_vert < 4 ? 0 : 2;
  sort::compact_props(s);
  EXPECT_EQ(s.properties, (std::vector<double>{10, 12}));
  for (const Halfedge& h : s.halfedge) EXPECT_EQ(h.prop_vert, h.start_vert < 4 ? 0 : 1);
}

// Properties, tangents and face data travel with their halfedges and faces.
TEST(SortFinish, PerHalfedgeAndPerFaceDataFollow) {
  Solid s = test::unit_cube();
  s.num_prop = 2;
  // Row v holds (10 v, 10 v + 1) for the 8 vertices; rows 8 and 9 are unused.
  for (int v = 0; v < 10; ++v) s.properties.insert(s.properties.end(), {10.0 * v, 10.0 * v + 1});
  for (std::size_t h = 0; h < s.halfedge.size(); ++h) {
    const Halfedge& e = s.halfedge[h];
    s.halfedge[h].prop_vert = e.start_vert;
    // Tags each halfedge with the old numbers of its two ends, to be looked up in the earlier
    // positions after the sort.
    s.halfedge_tangent.push_back({double(e.start_vert), double(e.end_vert), 0, 0});
  }
  for (std::size_t f = 0; f < 12; ++f) s.face_normal.push_back({double(f), 0, 0});
  // finish renumbers in place, so the tags can only be resolved against a copy taken beforehand.
  const Solid before = s.clone();
  sort::finish(s);
  test::expect_valid_solid(s);
  // Ten rows shrink to the eight in use, at two values each.
  ASSERT_EQ(s.properties.size(), 16u);
  ASSERT_EQ(s.halfedge_tangent.size(), 36u);
  for (std::size_t h = 0; h < 36; ++h) {
    const Halfedge& e = s.halfedge[h];
    const Vec3 start = s.vert_pos[e.start_vert];
    const Vec3 end = s.vert_pos[e.end_vert];
    // The tangent was tagged with the old vertex numbers of the same edge.
    EXPECT_EQ(before.vert_pos[static_cast<std::size_t>(s.halfedge_tangent[h][0])], start);
    EXPECT_EQ(before.vert_pos[static_cast<std::size_t>(s.halfedge_tangent[h][1])], end);
    // The property row still belongs to the halfedge's start vertex.
    const double row = s.properties[2 * static_cast<std::size_t>(e.prop_vert)] / 10.0;
    // A row's first value divided by ten is its old vertex: 30 leads back to vertex 3.
    EXPECT_EQ(before.vert_pos[static_cast<std::size_t>(row)], start);
  }
  for (std::size_t f = 0; f < 12; ++f) {
    const auto old_face = static_cast<std::size_t>(s.face_normal[f].x);
    EXPECT_EQ(s.tri_ref[f], before.tri_ref[old_face]);
  }
}

TEST(SortFinish, OutOfRangeIndexIsAnInternalError) {
  Solid s = test::unit_cube();
  // The cube has only vertices 0 to 7, so 99 must end in an exception rather than a read past the
  // vertex array.
  s.halfedge[5].start_vert = 99;
  EXPECT_THROW(sort::finish(s), InternalError);
}

}  // namespace
}  // namespace ov::kernel
