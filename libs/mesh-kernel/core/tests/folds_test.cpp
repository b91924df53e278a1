#include "mesh-kernel/folds.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "mesh-kernel/testing/solids.hpp"

namespace ov::kernel {
namespace {

bool fold_on(const Solid& s, int threads) {
  tbb::task_arena arena(threads);
  return arena.execute([&] { return folds::has_fold(s); });
}

// Turns the far corner of the face across halfedge h over the edge into the face's own side
// (mirrored across the edge's line in their common plane): a fold at h.
void fold_at(Solid& s, std::size_t h) {
  const Halfedge& e = s.halfedge[h];
  const std::int32_t across = next_halfedge(e.paired_halfedge);
  const auto y_index = static_cast<std::size_t>(s.halfedge[static_cast<std::size_t>(across)].end_vert);
  const Vec3 u = s.vert_pos[static_cast<std::size_t>(e.start_vert)];
  const Vec3 v = s.vert_pos[static_cast<std::size_t>(e.end_vert)];
  const Vec3 d = (v - u) / length(v - u);
  const Vec3 w = s.vert_pos[y_index] - u;
  s.vert_pos[y_index] = u + d * (2.0 * dot(w, d)) - w;
}

// The lowest halfedge at or after `from` that is the lower one of its edge.
std::size_t lower_halfedge_from(const Solid& s, std::size_t from) {
  while (static_cast<std::size_t>(s.halfedge[from].paired_halfedge) < from) ++from;
  return from;
}

// A large solid is scanned in blocks on the pool: the answer is the one a scan in order gives,
// the first fold or bad index deciding, on any number of threads.
TEST(Folds, LargeSolidsAnswerAsOneScanInOrder) {
  const Solid clean = test::grid_cube(80);
  ASSERT_GT(clean.halfedge.size(), 200'000u);
  EXPECT_FALSE(fold_on(clean, 1));
  EXPECT_FALSE(fold_on(clean, 8));

  Solid late = clean.clone();
  fold_at(late, lower_halfedge_from(late, late.halfedge.size() - 5000));
  EXPECT_TRUE(fold_on(late, 1));
  EXPECT_TRUE(fold_on(late, 8));

  // A fold before a broken index answers true; a broken index before any fold fails.
  const std::size_t early = lower_halfedge_from(clean, 1000);
  const std::size_t broken = lower_halfedge_from(clean, clean.halfedge.size() - 3000);
  Solid fold_first = clean.clone();
  fold_at(fold_first, early);
  fold_first.halfedge[broken].end_vert = 1 << 30;
  EXPECT_TRUE(fold_on(fold_first, 1));
  EXPECT_TRUE(fold_on(fold_first, 8));
  Solid broken_first = late.clone();
  broken_first.halfedge[early].end_vert = 1 << 30;
  EXPECT_ANY_THROW(fold_on(broken_first, 1));
  EXPECT_ANY_THROW(fold_on(broken_first, 8));
}

}  // namespace
}  // namespace ov::kernel
