/*
 * Checks that faces given as loops of halfedges are turned in place into triangles. A small
 * builder makes the polygonal input: it lists the halfedges face by face, records where each face
 * ends and pairs opposite edges. The tests hand that solid, its offsets and its references to the
 * triangulation, then inspect the rewritten halfedges, normals and pairing. They cover faces with
 * holes, quads, a lone triangle, equal results on one or many threads, cancellation and malformed
 * loops.
 */
#include "mesh-kernel/face_op_triangulate.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <map>

#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

// A solid of polygonal faces (each a list of loops of vertex ids) with its face offsets and
// one reference per halfedge (face_id = the face's number); halfedges are paired by edge.
struct PolySolid {
  Solid solid;
  // Face f owns halfedges face_edge[f] up to, not including, face_edge[f + 1]. The leading 0 makes
  // the list one entry longer than the number of faces.
  std::vector<std::uint32_t> face_edge{0};
  std::vector<TriRef> refs;
};

// Loops of one face are stored one after another with no marker between them, so only the
// end-to-start links tell an outer ring from a hole. Holes must wind opposite to the outer ring.
PolySolid poly_solid(std::vector<Vec3> pos,
                     const std::vector<std::pair<Vec3, std::vector<std::vector<int>>>>& faces) {
  PolySolid p;
  p.solid.vert_pos = std::move(pos);
  std::map<std::pair<int, int>, int> by_edge;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    for (const auto& loop : faces[f].second) {
      for (std::size_t i = 0; i < loop.size(); ++i) {
        const int s = loop[i], e = loop[(i + 1) % loop.size()];
        // The key is the directed edge, so a neighbour running the other way is found under the
        // swapped key. Should two loops hold the same directed edge, the later one replaces the
        // earlier.
        by_edge[{s, e}] = static_cast<int>(p.solid.halfedge.size());
        p.solid.halfedge.push_back({s, e, -1, s});
        p.refs.push_back({1, 1, static_cast<std::int32_t>(f), 0});
      }
    }
    p.face_edge.push_back(static_cast<std::uint32_t>(p.solid.halfedge.size()));
    p.solid.face_normal.push_back(faces[f].first);
  }
  // Pairing needs a second pass because the partner may belong to a face listed later. An edge
  // with no opposite keeps -1, which is how the single-face tests get an open rim.
  for (Halfedge& h : p.solid.halfedge) {
    const auto it = by_edge.find({h.end_vert, h.start_vert});
    if (it != by_edge.end()) h.paired_halfedge = it->second;
  }
  for (const Vec3& v : p.solid.vert_pos) p.solid.bbox.unite(v);
  p.solid.epsilon = 1e-12;
  return p;
}

// A 3 x 3 x 1 slab with a 1 x 1 square tunnel through it, offset by `at`.
PolySolid tunnel_slab(Vec3 at = {}) {
  // Vertices 0-3 are the outer corners and 4-7 the tunnel's at z = 0; adding 8 gives the same
  // corner at z = 1.
  std::vector<Vec3> pos;
  for (const double z : {0.0, 1.0}) {
    for (const Vec3 p : {Vec3{0, 0, 0}, Vec3{3, 0, 0}, Vec3{3, 3, 0}, Vec3{0, 3, 0}, Vec3{1, 1, 0},
                         Vec3{2, 1, 0}, Vec3{2, 2, 0}, Vec3{1, 2, 0}})
      pos.push_back(p + Vec3{0, 0, z} + at);
  }
  return poly_solid(pos, {
                             {{0, 0, 1}, {{8, 9, 10, 11}, {12, 15, 14, 13}}},
                             {{0, 0, -1}, {{0, 3, 2, 1}, {4, 5, 6, 7}}},
                             {{0, -1, 0}, {{0, 1, 9, 8}}},
                             {{1, 0, 0}, {{1, 2, 10, 9}}},
                             {{0, 1, 0}, {{2, 3, 11, 10}}},
                             {{-1, 0, 0}, {{3, 0, 8, 11}}},
                             {{0, 1, 0}, {{4, 12, 13, 5}}},
                             {{-1, 0, 0}, {{5, 13, 14, 6}}},
                             {{0, -1, 0}, {{6, 14, 15, 7}}},
                             {{1, 0, 0}, {{7, 15, 12, 4}}},
                         });
}

TEST(TriangulateFaces, SlabWithTunnelBecomesAClosedTriangleSolid) {
  PolySolid p = tunnel_slab();
  // Copied first because the call replaces the per-face normals with one per triangle.
  const std::vector<Vec3> face_normals = p.solid.face_normal;
  ASSERT_TRUE(face_op_triangulate::triangulate_faces(p.solid, p.face_edge, p.refs, false, nullptr));
  // Top and bottom each have 8 corners and one hole, giving 8 + 2 - 2 = 8 triangles; the 8 side
  // quads give 2 each, so 16 + 16 = 32.
  ASSERT_EQ(p.solid.halfedge.size(), 3u * 32u);
  test::expect_valid_solid(p.solid);
  // The volume is 3 * 3 - 1 = 8. The area adds two caps of 8, an outer wall of 12 and a tunnel
  // wall of 4.
  EXPECT_DOUBLE_EQ(p.solid.volume_or_area(Measure::Volume), 8.0);
  EXPECT_DOUBLE_EQ(p.solid.volume_or_area(Measure::Area), 2 * 8.0 + 12.0 + 4.0);
  // Each triangle's face_id still names its source polygon, so it must carry exactly that
  // polygon's normal.
  for (std::size_t t = 0; t < 32; ++t)
    EXPECT_EQ(p.solid.face_normal[t],
              face_normals[static_cast<std::size_t>(p.solid.tri_ref[t].face_id)]);
  // Reordering must put the lowest start vertex first in each triangle and keep the pairing valid,
  // hence the second check.
  face_op::reorder_halfedges(p.solid);
  test::expect_valid_solid(p.solid);
  for (std::size_t t = 0; t < 32; ++t) {
    EXPECT_LE(p.solid.halfedge[3 * t].start_vert, p.solid.halfedge[3 * t + 1].start_vert);
    EXPECT_LE(p.solid.halfedge[3 * t].start_vert, p.solid.halfedge[3 * t + 2].start_vert);
  }
}

TEST(TriangulateFaces, ManyFacesInParallelGiveTheSameResult) {
  PolySolid all;
  for (int k = 0; k < 60; ++k) {
    // Slabs are 3 wide and set 4 apart, so they stay disjoint.
    PolySolid one = tunnel_slab({4.0 * k, 0, 0});
    const auto shift = static_cast<std::int32_t>(all.solid.vert_pos.size());
    const auto he_shift = static_cast<std::int32_t>(all.solid.halfedge.size());
    all.solid.vert_pos.insert(all.solid.vert_pos.end(), one.solid.vert_pos.begin(),
                              one.solid.vert_pos.end());
    // Shifting paired_halfedge without testing for -1 works because the slab is closed and every
    // halfedge has a partner.
    for (Halfedge h : one.solid.halfedge)
      all.solid.halfedge.push_back({h.start_vert + shift, h.end_vert + shift,
                                    h.paired_halfedge + he_shift, h.prop_vert + shift});
    // Starts at 1 because each slab's leading 0 equals the previous slab's end, already in the
    // list.
    for (std::size_t f = 1; f < one.face_edge.size(); ++f)
      all.face_edge.push_back(one.face_edge[f] + static_cast<std::uint32_t>(he_shift));
    all.solid.face_normal.insert(all.solid.face_normal.end(), one.solid.face_normal.begin(),
                                 one.solid.face_normal.end());
    all.refs.insert(all.refs.end(), one.refs.begin(), one.refs.end());
  }
  all.solid.epsilon = 1e-12;
  // 60 slabs of 10 faces give 601 offsets, which keeps the input above the size this test depends
  // on.
  ASSERT_GE(all.face_edge.size(), 513u);
  // The call rewrites its solid, so each run needs its own copy of the same input.
  Solid a = all.solid.clone(), b = all.solid.clone();
  tbb::task_arena(1).execute([&] {
    ASSERT_TRUE(face_op_triangulate::triangulate_faces(a, all.face_edge, all.refs, false, nullptr));
  });
  tbb::task_arena(32).execute([&] {
    ASSERT_TRUE(face_op_triangulate::triangulate_faces(b, all.face_edge, all.refs, false, nullptr));
  });
  EXPECT_EQ(a.halfedge, b.halfedge);
  test::expect_valid_solid(b);
}

// Quads: the split keeps both triangles counter-clockwise; equal diagonals split from the first
// loop entry's start vertex.
TEST(TriangulateFaces, QuadSplits) {
  struct Case {
    const char* name;
    std::vector<Vec3> corners;
    std::vector<std::array<std::int32_t, 3>> triangles;  // start vertices
  };
  // In "reflex at b" the diagonal 0-2 would make triangle 0, 1, 2 clockwise, so the split must use
  // 1-3. In "shorter b-d" both splits are valid, but the squared lengths are 32 for 0-2 and 8 for
  // 1-3, so the shorter wins.
  const Case cases[] = {
      {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}},
      {"reflex at b", {{4, 0, 0}, {1, 1, 0}, {0, 4, 0}, {0, 0, 0}}, {{1, 2, 3}, {0, 1, 3}}},
      {"reflex at c", {{0, 0, 0}, {4, 0, 0}, {1, 1, 0}, {0, 4, 0}}, {{0, 1, 2}, {0, 2, 3}}},
      {"shorter b-d", {{0, 0, 0}, {3, 1, 0}, {4, 4, 0}, {1, 3, 0}}, {{1, 2, 3}, {0, 1, 3}}},
  };
  for (const Case& c : cases) {
    PolySolid p = poly_solid(c.corners, {{{0, 0, 1}, {{0, 1, 2, 3}}}});
    ASSERT_TRUE(
        face_op_triangulate::triangulate_faces(p.solid, p.face_edge, p.refs, false, nullptr));
    ASSERT_EQ(p.solid.halfedge.size(), 6u) << c.name;
    for (std::size_t t = 0; t < 2; ++t)
      for (std::size_t j = 0; j < 3; ++j)
        EXPECT_EQ(p.solid.halfedge[3 * t + j].start_vert, c.triangles[t][j]) << c.name;
    // The diagonal is paired inside the quad; the rim stays open.
    int paired = 0;
    // Of the six halfedges only the diagonal's two have a partner; the four rim ones stay at -1.
    for (const Halfedge& h : p.solid.halfedge) paired += h.paired_halfedge >= 0;
    EXPECT_EQ(paired, 2) << c.name;
  }
}

TEST(TriangulateFaces, TriangleStoredOutOfOrder) {
  PolySolid p = poly_solid({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 0, 1}, {{0, 1, 2}}}});
  // The swap needs no repair of pair indices, since a lone triangle has none. The result must
  // follow the end-to-start links, not the stored order.
  std::swap(p.solid.halfedge[1], p.solid.halfedge[2]);  // 0->1, 2->0, 1->2
  ASSERT_TRUE(face_op_triangulate::triangulate_faces(p.solid, p.face_edge, p.refs, false, nullptr));
  EXPECT_EQ(p.solid.halfedge[0].start_vert, 0);
  EXPECT_EQ(p.solid.halfedge[1].start_vert, 1);
  EXPECT_EQ(p.solid.halfedge[2].start_vert, 2);
  EXPECT_EQ(p.solid.halfedge[2].end_vert, 0);
}

TEST(TriangulateFaces, CancelledBeforehandLeavesTheSolidAlone) {
  PolySolid p = tunnel_slab();
  // Cancellation must be noticed before anything is written: the call returns false and the
  // halfedges match this copy.
  const std::vector<Halfedge> before = p.solid.halfedge;
  CancelFlag cancel;
  cancel.cancel();
  EXPECT_FALSE(
      face_op_triangulate::triangulate_faces(p.solid, p.face_edge, p.refs, false, &cancel));
  EXPECT_EQ(p.solid.halfedge, before);
}

TEST(TriangulateFaces, MalformedFacesAreInternalErrors) {
  // The two halfedges 0->1 and 1->0 close a loop and even pair with each other, but a face needs
  // at least three.
  PolySolid two = poly_solid({{0, 0, 0}, {1, 0, 0}}, {{{0, 0, 1}, {{0, 1}}}});
  EXPECT_THROW(
      face_op_triangulate::triangulate_faces(two.solid, two.face_edge, two.refs, false, nullptr),
      InternalError);
  PolySolid open = poly_solid({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 2, 0}},
                              {{{0, 0, 1}, {{0, 1, 2, 3, 4}}}});
  open.solid.halfedge[4].end_vert = 2;  // 4 -> 2 leaves vertex 0 unreachable
  EXPECT_THROW(
      face_op_triangulate::triangulate_faces(open.solid, open.face_edge, open.refs, false, nullptr),
      InternalError);
}

}  // namespace
}  // namespace ov::kernel
