#include "mesh-kernel/impl_mesh.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <random>

#include "impl_mesh_parallel.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/testing/solid_check.hpp"
#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

// Numbering the chosen items by blocks gives each the number a serial count gives it, on one
// thread or a pool, for no items, fewer than a block and many blocks.
TEST(NumberInOrder, SameNumbersAsASerialCount) {
  std::mt19937 rng(4);
  for (const std::size_t n : {std::size_t{0}, std::size_t{1000}, std::size_t{200000}}) {
    std::vector<char> chosen(n);
    for (char& c : chosen) c = rng() % 3 == 0 ? 1 : 0;
    std::vector<std::int64_t> expected(n, -1);
    std::int64_t next = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (chosen[i]) expected[i] = next++;
    for (const int threads : {1, 8}) {
      tbb::task_arena arena(threads);
      arena.execute([&] {
        std::vector<std::int64_t> got(n, -1);
        std::size_t ready = 0;
        const std::size_t total = impl_mesh::number_in_order(
            n, [&](std::size_t i) { return chosen[i] != 0; }, [&](std::size_t t) { ready = t; },
            [&](std::size_t i, std::size_t k) { got[i] = static_cast<std::int64_t>(k); });
        EXPECT_EQ(total, static_cast<std::size_t>(next)) << n << " on " << threads;
        EXPECT_EQ(ready, total);
        EXPECT_EQ(got, expected) << n << " on " << threads;
      });
    }
  }
}

TEST(CreateHalfedges, ClosedMeshPairsEveryEdge) {
  const Solid cube = test::unit_cube();
  ASSERT_EQ(cube.halfedge.size(), 36u);
  test::expect_valid_solid(cube);
  EXPECT_EQ(cube.halfedge[0], (Halfedge{0, 2, cube.halfedge[0].paired_halfedge, 0}));
  const Solid tets = test::two_tetrahedra();
  test::expect_valid_solid(tets);
}

TEST(CreateHalfedges, OppositeDuplicateFacesVanish) {
  // A tetrahedron with one face doubled in both windings: the doubled pair disappears and the
  // tetrahedron stays closed.
  Solid s;
  s.vert_pos = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  impl_mesh::create_halfedges(s,
                              {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}, {0, 1, 2}, {0, 2, 1}});
  std::size_t removed = 0;
  for (const Halfedge& h : s.halfedge) {
    if (h.start_vert < 0) {
      EXPECT_EQ(h, (Halfedge{-1, -1, -1, 0}));
      ++removed;
    }
  }
  EXPECT_EQ(removed, 6u);
  s.tri_ref.resize(6);
  test::expect_valid_solid(s);
}

TEST(CreateHalfedges, PropertyAndPositionLists) {
  Solid s;
  s.vert_pos = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  s.self_intersection.set(true);
  const test::Tris positions = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
  const test::Tris props = {{10, 12, 11}, {20, 21, 23}, {31, 32, 33}, {40, 43, 42}};
  impl_mesh::create_halfedges(s, props, &positions);
  EXPECT_FALSE(s.self_intersection.get().has_value());
  EXPECT_EQ(s.halfedge[4].start_vert, 1);
  EXPECT_EQ(s.halfedge[4].end_vert, 3);
  EXPECT_EQ(s.halfedge[4].prop_vert, 21);
  s.tri_ref.resize(4);
  test::expect_valid_solid(s);

  const test::Tris short_list = {{0, 2, 1}};
  EXPECT_THROW(impl_mesh::create_halfedges(s, props, &short_list), InternalError);
}

TEST(CreateHalfedges, LargeListsPairTheSameOnOneAndManyThreads) {
  // Enough halfedges for the grouped edge order on the pool, against the one-thread order: a
  // finely cut cube in shuffled face order, with opposite duplicate faces (which vanish), an
  // edge shared by four faces and vertex ids far apart, on one, four and 32 threads.
  const Solid grid = test::grid_cube(30);
  test::Tris tris;
  for (std::size_t f = 0; f < grid.halfedge.size() / 3; ++f)
    tris.push_back({static_cast<std::uint32_t>(grid.halfedge[3 * f].start_vert),
                    static_cast<std::uint32_t>(grid.halfedge[3 * f + 1].start_vert),
                    static_cast<std::uint32_t>(grid.halfedge[3 * f + 2].start_vert)});
  ASSERT_GE(3 * tris.size(), 16384u);
  std::mt19937 random(3);
  std::shuffle(tris.begin(), tris.end(), random);
  for (std::size_t k = 0; k < 40; ++k) {
    const auto t = tris[97 * k];
    tris.push_back({t[0], t[2], t[1]});
  }
  tris.push_back(tris[5]);
  tris.push_back(tris[5]);
  const std::uint32_t far = 4 * static_cast<std::uint32_t>(grid.vert_pos.size());
  tris.push_back({far, far + 1, far + 2});
  tris.push_back({far, far + 2, far + 1});
  // A double cone of 40 triangles around each apex: groups of edges too large for the
  // insertion sort.
  for (std::uint32_t k = 0; k < 40; ++k) {
    tris.push_back({far + 3, far + 4 + k, far + 4 + (k + 1) % 40});
    tris.push_back({far + 44, far + 4 + (k + 1) % 40, far + 4 + k});
  }
  std::vector<std::vector<Halfedge>> results;
  for (const int threads : {1, 4, 32}) {
    Solid s;
    tbb::task_arena(threads).execute([&] { impl_mesh::create_halfedges(s, tris); });
    results.push_back(s.halfedge);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
  const auto removed = std::count_if(results[0].begin(), results[0].end(),
                                     [](const Halfedge& h) { return h.start_vert < 0; });
  EXPECT_GT(removed, 0);  // the duplicates met the matching pass
}

}  // namespace
}  // namespace ov::kernel
