#include <gtest/gtest.h>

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
                                                                    bool equal_codes) {
  std::uniform_real_distribution<double> coord(0.0, 10.0), size(0.0, 1.5);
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

// The overlapping pairs the walk hands over, each with i < j, and how often each came.
std::vector<std::pair<std::uint32_t, std::uint32_t>> walked(const Collider& tree,
                                                            const std::vector<Box>& boxes,
                                                            std::size_t parts_wanted) {
  const auto leaf_box = [&](std::uint32_t j) { return boxes[j]; };
  const SelfPairWalk walk(tree, leaf_box);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  std::vector<NodePairEntry> stack;
  for (const NodePair& part : walk.parts(parts_wanted)) {
    const bool stopped = walk.walk(part, stack, [&](LeafRun a, LeafRun b, bool same) {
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
  EXPECT_TRUE(walk.walk(parts[0], stack, [&](LeafRun, LeafRun, bool) { return ++calls == 3; }));
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace ov::kernel::robust
