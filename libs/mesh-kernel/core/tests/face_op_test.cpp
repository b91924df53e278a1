#include "mesh-kernel/face_op.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

TEST(FaceNormals, CubeSidesGroupUnderTheirFirstTriangle) {
  Solid cube = test::unit_cube();
  cube.tolerance = 1e-6;
  face_op::calculate_normals(cube);
  ASSERT_EQ(cube.face_normal.size(), 12u);
  for (std::size_t f = 0; f < 12; ++f) {
    EXPECT_EQ(cube.tri_ref[f].coplanar_id, static_cast<std::int32_t>(f & ~std::size_t{1}));
    EXPECT_EQ(cube.face_normal[f], cube.face_normal[f & ~std::size_t{1}]);
  }
  EXPECT_EQ(cube.face_normal[0], (Vec3{0, 0, -1}));
  EXPECT_EQ(cube.face_normal[6], (Vec3{1, 0, 0}));

  Solid separate = test::unit_cube();
  separate.tolerance = -1.0;
  face_op::calculate_normals(separate);
  for (std::size_t f = 0; f < 12; ++f)
    EXPECT_EQ(separate.tri_ref[f].coplanar_id, static_cast<std::int32_t>(f));
}

TEST(FaceNormals, LargestTriangleSeedsItsGroup) {
  // A flat quad split into a small and a large triangle, closed by a tetrahedral cap.
  Solid s = test::make_solid({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {3.9, 0.1, 0}, {2, 2, 3}},
                             {{0, 3, 1}, {0, 2, 3}, {3, 2, 1}, {0, 1, 4}, {1, 2, 4}, {2, 0, 4}});
  s.tolerance = 1e-9;
  s.face_normal.resize(2);  // shorter than the face count: extended
  face_op::calculate_normals(s);
  ASSERT_EQ(s.face_normal.size(), 6u);
  // Faces 0, 1, 2 lie in z = 0; face 1 is the largest of them.
  for (std::size_t f : {0u, 1u, 2u}) {
    EXPECT_EQ(s.tri_ref[f].coplanar_id, 1);
    EXPECT_EQ(s.face_normal[f], (Vec3{0, 0, -1}));
  }
}

TEST(FaceNormals, DegenerateTriangleGetsUpNormal) {
  Solid s = test::make_solid({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}});
  for (Halfedge& h : s.halfedge) h.paired_halfedge = -1;
  face_op::calculate_normals(s);
  EXPECT_EQ(s.face_normal[0], (Vec3{0, 0, 1}));
  EXPECT_EQ(s.vert_normal[0], (Vec3{0, 0, 0}));  // open fan: nothing reached
}

TEST(VertexNormals, CubeCornersPointOutward) {
  Solid cube = test::unit_cube();
  cube.tolerance = 1e-6;
  face_op::calculate_normals(cube);
  const double k = 1.0 / std::sqrt(3.0);
  for (std::size_t v = 0; v < 8; ++v) {
    const Vec3 p = cube.vert_pos[v];
    const Vec3 expected{p.x == 0 ? -k : k, p.y == 0 ? -k : k, p.z == 0 ? -k : k};
    test::expect_near(cube.vert_normal[v], expected, 1e-15);
  }
}

TEST(VertexNormals, OpenFanStopsAtTheMissingPair) {
  // Two triangles sharing edge 0-2, folded so their normals differ.
  Solid s = test::make_solid({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}}, {{0, 1, 2}, {0, 2, 3}});
  for (Halfedge& h : s.halfedge) h.paired_halfedge = -1;
  s.halfedge[2].paired_halfedge = 3;  // 2 -> 0 and 0 -> 2
  s.halfedge[3].paired_halfedge = 2;
  face_op::calculate_normals(s);
  EXPECT_EQ(s.vert_normal[0], (Vec3{0, 0, 0}));  // its first outgoing halfedge has no pair
  test::expect_near(s.vert_normal[2], s.face_normal[1], 1e-15);  // only the second face counts
}

TEST(VertexNormals, SameForOneAndManyThreads) {
  Solid a = test::grid_cube(60);
  ASSERT_GE(a.vert_pos.size(), 10000u);
  a.tolerance = 1e-9;
  Solid b = a.clone();
  tbb::task_arena(1).execute([&] { face_op::calculate_normals(a); });
  tbb::task_arena(32).execute([&] { face_op::calculate_normals(b); });
  EXPECT_EQ(a.vert_normal, b.vert_normal);
  EXPECT_EQ(a.face_normal, b.face_normal);
  std::set<std::int32_t> groups;
  for (const TriRef& r : a.tri_ref) groups.insert(r.coplanar_id);
  EXPECT_EQ(groups.size(), 6u);
}

// The coplanar groups as a flood from every face in decreasing area gives them, one face
// after another: what calculate_normals must reproduce, however it splits the work.
void reference_groups(Solid& s) {
  const std::size_t faces = s.halfedge.size() / 3;
  std::vector<double> area(faces);
  for (std::size_t f = 0; f < faces; ++f) {
    const Vec3 p0 = s.vert_pos[s.halfedge[3 * f].start_vert];
    const Vec3 c = cross(s.vert_pos[s.halfedge[3 * f].end_vert] - p0,
                         s.vert_pos[s.halfedge[3 * f + 1].end_vert] - p0);
    s.face_normal[f] = c / length(c);
    area[f] = length2(c);
  }
  std::vector<std::size_t> order(faces);
  for (std::size_t f = 0; f < faces; ++f) order[f] = f;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return area[a] > area[b]; });
  for (TriRef& r : s.tri_ref) r.coplanar_id = -1;
  for (const std::size_t f : order) {
    if (s.tri_ref[f].coplanar_id != -1) continue;
    s.tri_ref[f].coplanar_id = static_cast<std::int32_t>(f);
    const Vec3 normal = s.face_normal[f];
    const Vec3 origin = s.vert_pos[s.halfedge[3 * f].start_vert];
    std::vector<std::int32_t> pending{static_cast<std::int32_t>(3 * f),
                                      static_cast<std::int32_t>(3 * f + 1),
                                      static_cast<std::int32_t>(3 * f + 2)};
    while (!pending.empty()) {
      const std::int32_t h = pending.back();
      pending.pop_back();
      const std::int32_t following = next_halfedge(s.halfedge[h].paired_halfedge);
      const std::size_t g = static_cast<std::size_t>(following / 3);
      if (s.tri_ref[g].coplanar_id != -1) continue;
      const Vec3 far = s.vert_pos[s.halfedge[following].end_vert];
      if (!(std::abs(dot(normal, far - origin)) < s.tolerance)) continue;
      s.tri_ref[g].coplanar_id = static_cast<std::int32_t>(f);
      s.face_normal[g] = normal;
      pending.push_back(following);
      pending.push_back(next_halfedge(following));
    }
  }
}

TEST(FaceNormals, GroupsMatchAFloodFromEveryFaceInAreaOrder) {
  // A finely cut cube whose corners are shaken by about the tolerance: faces of many sizes,
  // some neighbours within tolerance of a plane and some not, so floods meet and stop.
  const Solid grid = test::grid_cube(54);
  ASSERT_GE(grid.halfedge.size() / 3, 32768u);  // the parallel sort and loops run
  for (const double shake : {0.3, 1.0, 3.0}) {
    Solid s = grid.clone();
    s.tolerance = 1e-3;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> offset(-shake * s.tolerance, shake * s.tolerance);
    for (Vec3& p : s.vert_pos) p = p + Vec3{offset(random), offset(random), offset(random)};
    Solid expected = s.clone();
    expected.face_normal.resize(expected.halfedge.size() / 3);
    reference_groups(expected);
    std::set<std::int32_t> groups;
    for (const TriRef& r : expected.tri_ref) groups.insert(r.coplanar_id);
    EXPECT_GT(groups.size(), 6u) << shake;
    EXPECT_LT(groups.size(), expected.tri_ref.size()) << shake;
    for (const int threads : {1, 32}) {
      Solid got = s.clone();
      tbb::task_arena(threads).execute([&] { face_op::calculate_normals(got); });
      EXPECT_EQ(got.tri_ref, expected.tri_ref) << shake << " " << threads;
      EXPECT_EQ(got.face_normal, expected.face_normal) << shake << " " << threads;
    }
  }
}

TEST(FaceNormals, ManySeedsOfSmallFloodsGroupAsAFloodFromEveryFace) {
  // A torus of planar quads (every quad's two triangles reach each other), its corners shaken
  // by about the tolerance so some pairs still meet and some do not, with flat patches pressed
  // into it here and there: tens of thousands of seeds, most of them reaching one other face,
  // some flooding a patch, the patches' floods running into the shaken quads around them.
  // Patches of 8, 72 and 200 triangles (each face of a patch floods the whole patch, so many
  // large patches are cheaper to replay in order).
  constexpr std::uint32_t kAround = 240, kAcross = 120;
  const Solid torus = test::torus_solid(kAround, kAcross);
  ASSERT_GE(torus.halfedge.size() / 3, 50000u);
  for (const auto& [shake, radius] :
       {std::pair{0.0, 1u}, std::pair{0.5, 1u}, std::pair{2.0, 1u}, std::pair{0.0, 3u},
        std::pair{0.5, 3u}, std::pair{2.0, 3u}, std::pair{0.5, 5u}}) {
    Solid s = torus.clone();
    s.tolerance = 1e-4;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> offset(-shake * s.tolerance, shake * s.tolerance);
    for (Vec3& p : s.vert_pos) p = p + Vec3{offset(random), offset(random), offset(random)};
    for (std::uint32_t ci = 5; ci < kAround; ci += 17) {
      for (std::uint32_t cj = 3; cj < kAcross; cj += 13) {
        const Vec3 c = s.vert_pos[ci * kAcross + cj];
        const double u = 2.0 * M_PI * ci / kAround, v = 2.0 * M_PI * cj / kAcross;
        const Vec3 n{std::cos(v) * std::cos(u), std::cos(v) * std::sin(u), std::sin(v)};
        for (std::uint32_t i = ci - radius; i <= ci + radius; ++i) {
          for (std::uint32_t j = cj - radius; j <= cj + radius; ++j) {
            Vec3& p = s.vert_pos[(i % kAround) * kAcross + (j % kAcross)];
            p = p - n * dot(p - c, n);
          }
        }
      }
    }
    Solid expected = s.clone();
    expected.face_normal.resize(expected.halfedge.size() / 3);
    reference_groups(expected);
    std::map<std::int32_t, std::size_t> sizes;
    for (const TriRef& r : expected.tri_ref) ++sizes[r.coplanar_id];
    std::size_t pairs = 0, patches = 0;
    for (const auto& [id, size] : sizes) {
      pairs += size == 2 ? 1 : 0;
      patches += size > 4 ? 1 : 0;
    }
    EXPECT_GT(pairs, 4096u) << shake << " " << radius;
    EXPECT_GT(patches, 40u) << shake << " " << radius;
    for (const int threads : {1, 4, 32}) {
      Solid got = s.clone();
      tbb::task_arena(threads).execute([&] { face_op::calculate_normals(got); });
      EXPECT_EQ(got.tri_ref, expected.tri_ref) << shake << " " << radius << " " << threads;
      EXPECT_EQ(got.face_normal, expected.face_normal) << shake << " " << radius << " " << threads;
    }
  }
}

TEST(Projection, DominantAxis) {
  struct Row {
    Vec3 normal;
    face_op::Projection expected;
  };
  const Row rows[] = {
      {{0, 0, -1}, {{-1, 0, 0}, {0, 1, 0}}},   {{1, 1, 0}, {{0, 1, 0}, {0, 0, 1}}},
      {{0.5, -2, 1}, {{0, 0, -1}, {1, 0, 0}}}, {{-3, 1, 1}, {{0, -1, 0}, {0, 0, 1}}},
      {{1, 1, 1}, {{0, 1, 0}, {0, 0, 1}}},
  };
  for (const Row& r : rows) EXPECT_EQ(face_op::axis_aligned_projection(r.normal), r.expected);
}

TEST(AssembleLoops, TwoLoopsAndAnOpenFace) {
  // Outer square 0-1-2-3 and inner loop 4-6-5 stored out of order, from halfedge 10 on.
  std::vector<Halfedge> he(10);
  for (const auto& [s, e] :
       std::vector<std::pair<int, int>>{{2, 3}, {4, 6}, {0, 1}, {3, 0}, {6, 5}, {1, 2}, {5, 4}})
    he.push_back({s, e, -1, s});
  const auto loops = face_op::assemble_loops(he, 7, 10);
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_EQ(loops[0], (std::vector<std::int32_t>{12, 15, 10, 13}));
  EXPECT_EQ(loops[1], (std::vector<std::int32_t>{11, 14, 16}));
  he.back().end_vert = 7;
  EXPECT_THROW(face_op::assemble_loops(he, 7, 10), InternalError);
}

TEST(AssembleLoops, PinchedVertexClosesEachLoopAtItsOwnStart) {
  // Two triangles 0-3-4 and 0-1-2 meet at vertex 0, which starts halfedges 10 and 12.
  std::vector<Halfedge> he(10);
  for (const auto& [s, e] :
       std::vector<std::pair<int, int>>{{0, 3}, {1, 2}, {0, 1}, {3, 4}, {2, 0}, {4, 0}})
    he.push_back({s, e, -1, s});
  const auto loops = face_op::assemble_loops(he, 6, 10);
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_EQ(loops[0], (std::vector<std::int32_t>{10, 13, 15}));
  EXPECT_EQ(loops[1], (std::vector<std::int32_t>{12, 11, 14}));
}

TEST(ReorderHalfedges, SmallestStartFirstAndPairsMutual) {
  Solid cube = test::unit_cube();
  // Rotate every triangle once so that the canonical order has to be restored.
  for (std::size_t f = 0; f < 12; ++f)
    std::rotate(cube.halfedge.begin() + 3 * f, cube.halfedge.begin() + 3 * f + 1,
                cube.halfedge.begin() + 3 * f + 3);
  face_op::reorder_halfedges(cube);
  for (std::size_t f = 0; f < 12; ++f) {
    const std::int32_t s0 = cube.halfedge[3 * f].start_vert;
    EXPECT_LT(s0, cube.halfedge[3 * f + 1].start_vert);
    EXPECT_LT(s0, cube.halfedge[3 * f + 2].start_vert);
  }
  test::expect_valid_solid(cube);
}

}  // namespace
}  // namespace ov::kernel
