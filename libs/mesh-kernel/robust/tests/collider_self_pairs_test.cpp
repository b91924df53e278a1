#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "collider_self_pairs.hpp"

namespace ov::kernel::robust {
namespace {

// Random boxes sorted by the Morton code of their centres, as a tree is built over them (all
// codes equal when `equal_codes`, where only the index bits split the tree).
std::pair<std::vector<Box>, std::vector<std::uint32_t>> coded_boxes(std::mt19937_64& rng,
                                                                    std::size_t n,
                                                                    bool equal_codes,
                                                                    double extent = 10.0,
                                                                    double largest = 1.5) {
  std::uniform_real_distribution<double> coord(0.0, extent), size(0.0, largest);
  std::vector<std::pair<std::uint32_t, Box>> items(n);
  Box all;
  for (auto& [code, b] : items) {
    const Vec3 lo{coord(rng), coord(rng), coord(rng)};
    b.unite(lo);
    b.unite(Vec3{lo.x + size(rng), lo.y + size(rng), lo.z + size(rng)});
    all.unite(b);
  }
  for (auto& [code, b] : items)
    code = equal_codes ? 7u : collider::morton_code((b.min + b.max) * 0.5, all);
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<Box> boxes;
  std::vector<std::uint32_t> codes;
  for (const auto& [code, b] : items) {
    boxes.push_back(b);
    codes.push_back(code);
  }
  return {boxes, codes};
}

bool encloses(const Box& outer, const Box& inner) {
  return outer.min.x <= inner.min.x && outer.min.y <= inner.min.y && outer.min.z <= inner.min.z &&
         inner.max.x <= outer.max.x && inner.max.y <= outer.max.y && inner.max.z <= outer.max.z;
}

// The overlapping pairs the walk hands over, each with i < j, and how often each came; every
// bucket within the box it comes with.
std::vector<std::pair<std::uint32_t, std::uint32_t>> walked(const Collider& tree,
                                                            const std::vector<Box>& boxes,
                                                            std::size_t parts_wanted) {
  const auto leaf_box = [&](std::uint32_t j) { return boxes[j]; };
  const SelfPairWalk walk(tree, leaf_box);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  std::vector<NodePairEntry> stack;
  for (const NodePair& part : walk.parts(parts_wanted)) {
    const bool stopped = walk.walk(part, stack, [&](LeafRun a, LeafRun b, bool same,
                                                    const Box& box_a, const Box& box_b) {
      for (std::uint32_t i = a.first; i < a.first + a.count; ++i)
        EXPECT_TRUE(encloses(box_a, boxes[i]));
      for (std::uint32_t j = b.first; j < b.first + b.count; ++j)
        EXPECT_TRUE(encloses(box_b, boxes[j]));
      EXPECT_TRUE(!same || (a.first == b.first && a.count == b.count));
      for (std::uint32_t i = a.first; i < a.first + a.count; ++i)
        for (std::uint32_t j = same ? i + 1 : b.first; j < b.first + b.count; ++j)
          if (boxes[i].overlaps(boxes[j])) out.emplace_back(std::min(i, j), std::max(i, j));
      return false;
    });
    EXPECT_FALSE(stopped);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Random boxes against brute force: every overlapping pair of distinct leaves exactly once,
// however the walk is split.
TEST(SelfPairWalk, EveryOverlappingPairOnce) {
  std::mt19937_64 rng(11);
  for (const bool equal_codes : {false, true}) {
    for (const std::size_t n : {1u, 2u, 3u, 17u, 300u, 3000u}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " equal_codes=" << equal_codes);
      const auto [boxes, codes] = coded_boxes(rng, n, equal_codes);
      const Collider tree(boxes, codes);
      std::vector<std::pair<std::uint32_t, std::uint32_t>> want;
      for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = i + 1; j < n; ++j)
          if (boxes[i].overlaps(boxes[j])) want.emplace_back(i, j);
      for (const std::size_t parts : {1u, 64u, 4096u}) EXPECT_EQ(walked(tree, boxes, parts), want);
    }
  }
}

// Every overlapping pair by a sweep along x: the brute force for many boxes.
std::vector<std::pair<std::uint32_t, std::uint32_t>> swept(const std::vector<Box>& boxes) {
  std::vector<std::uint32_t> by_x(boxes.size());
  for (std::uint32_t i = 0; i < by_x.size(); ++i) by_x[i] = i;
  std::sort(by_x.begin(), by_x.end(),
            [&](std::uint32_t a, std::uint32_t b) { return boxes[a].min.x < boxes[b].min.x; });
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::size_t k = 0; k < by_x.size(); ++k)
    for (std::size_t m = k + 1; m < by_x.size(); ++m) {
      const std::uint32_t i = by_x[k], j = by_x[m];
      if (boxes[j].min.x > boxes[i].max.x) break;
      if (boxes[i].overlaps(boxes[j])) out.emplace_back(std::min(i, j), std::max(i, j));
    }
  std::sort(out.begin(), out.end());
  return out;
}

// A tree large enough that its buckets are found on the pool: the same buckets handed over in
// the same order on one thread and on many, and every overlapping pair once.
TEST(SelfPairWalk, LargeTreesWalkAlikeOnAnyThreadCount) {
  std::mt19937_64 rng(23);
  const auto [boxes, codes] = coded_boxes(rng, 100000, false, 40.0, 0.4);
  const Collider tree(boxes, codes);
  const auto leaf_box = [&](std::uint32_t j) { return boxes[j]; };
  const auto visits = [&](int threads) {
    std::vector<std::uint32_t> out;
    tbb::task_arena arena(threads);
    arena.execute([&] {
      const SelfPairWalk walk(tree, leaf_box);
      std::vector<NodePairEntry> stack;
      for (const NodePair& part : walk.parts(1))
        walk.walk(part, stack, [&](LeafRun a, LeafRun b, bool same, const Box&, const Box&) {
          out.insert(out.end(), {a.first, a.count, b.first, b.count, same ? 1u : 0u});
          return false;
        });
    });
    return out;
  };
  const std::vector<std::uint32_t> one = visits(1);
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(visits(8), one);
  EXPECT_EQ(visits(32), one);
  EXPECT_EQ(walked(tree, boxes, 4096), swept(boxes));
}

TEST(SelfPairWalk, StopsAtTheFirstTrueVisit) {
  std::mt19937_64 rng(5);
  const auto [boxes, codes] = coded_boxes(rng, 500, false);
  const Collider tree(boxes, codes);
  const auto leaf_box = [&](std::uint32_t j) { return boxes[j]; };
  const SelfPairWalk walk(tree, leaf_box);
  std::vector<NodePairEntry> stack;
  int calls = 0;
  const auto parts = walk.parts(1);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_TRUE(walk.walk(parts[0], stack, [&](LeafRun, LeafRun, bool, const Box&, const Box&) {
    return ++calls == 3;
  }));
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace ov::kernel::robust
