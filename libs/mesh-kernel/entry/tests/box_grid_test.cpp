// The bit grid of marked boxes never denies a box that overlaps a marked one, touching boxes
// included, and denies boxes away from every mark.

#include "box_grid.hpp"

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <cstdint>
#include <vector>

namespace ov::kernel {
namespace {

Box box(Vec3 lo, Vec3 hi) {
  Box b;
  b.unite(lo);
  b.unite(hi);
  return b;
}

Box domain_of(const std::vector<Box>& boxes) {
  Box d;
  for (const Box& b : boxes) d.unite(b);
  return d;
}

// Small boxes scattered by a fixed linear congruential sequence over [0, 10)^3, one axis
// optionally flat.
std::vector<Box> scattered(std::uint64_t seed, int count, bool flat_z) {
  std::uint64_t s = seed;
  const auto next = [&] {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  };
  std::vector<Box> out;
  for (int i = 0; i < count; ++i) {
    const Vec3 lo{10 * next(), 10 * next(), flat_z ? 1.0 : 10 * next()};
    const Vec3 size{0.4 * next(), 0.4 * next(), flat_z ? 0.0 : 0.4 * next()};
    out.push_back(box(lo, {lo.x + size.x, lo.y + size.y, lo.z + size.z}));
  }
  return out;
}

TEST(BoxGrid, NeverDeniesAnOverlapAndDeniesBoxesAwayFromTheMarks) {
  struct Case {
    const char* name;
    bool flat_z;
    double cell;
  };
  const Case cases[] = {{"cells of the boxes' size", false, 0.4},
                        {"cells finer than the cap", false, 1e-6},
                        {"one cell", false, 0.0},
                        {"flat domain", true, 0.4}};
  for (const Case& c : cases) {
    const std::vector<Box> marked = scattered(7, 300, c.flat_z);
    BoxGrid grid(domain_of(marked), c.cell);
    for (const Box& b : marked) grid.mark(b);
    int denied = 0;
    for (const Box& q : scattered(11, 3000, c.flat_z)) {
      bool overlaps = false;
      for (const Box& b : marked) overlaps = overlaps || b.overlaps(q);
      if (overlaps) {
        EXPECT_TRUE(grid.may_meet(q)) << c.name;
      }
      if (!grid.may_meet(q)) ++denied;
    }
    // A box that only touches a mark at its corner, and boxes outside the domain.
    const Box& first = marked.front();
    EXPECT_TRUE(grid.may_meet(box(first.max, {first.max.x + 1, first.max.y + 1, first.max.z})))
        << c.name;
    EXPECT_FALSE(grid.may_meet(box({20, 20, 20}, {21, 21, 21}))) << c.name;
    EXPECT_FALSE(grid.may_meet(box({-3, 0, 0}, {-2, 10, 10}))) << c.name;
    if (c.cell > 0.0) {
      EXPECT_GT(denied, 100) << c.name;
    }
  }
  // Nothing marked: the empty domain meets nothing.
  const BoxGrid empty(Box{}, 0.0);
  EXPECT_FALSE(empty.may_meet(box({0, 0, 0}, {1, 1, 1})));
}

// Marks set from many threads at once are the marks set one after another.
TEST(BoxGrid, MarksSetConcurrentlyAreTheSerialMarks) {
  const std::vector<Box> marked = scattered(5, 20'000, false);
  BoxGrid serial(domain_of(marked), 0.2), concurrent(domain_of(marked), 0.2);
  for (const Box& b : marked) serial.mark(b);
  tbb::parallel_for(std::size_t{0}, marked.size(),
                    [&](std::size_t i) { concurrent.mark_concurrently(marked[i]); });
  int met = 0;
  for (const Box& q : scattered(13, 20'000, false)) {
    const bool meets = serial.may_meet(q);
    EXPECT_EQ(concurrent.may_meet(q), meets);
    met += meets ? 1 : 0;
  }
  EXPECT_GT(met, 0);
  EXPECT_LT(met, 20'000);
}

}  // namespace
}  // namespace ov::kernel
