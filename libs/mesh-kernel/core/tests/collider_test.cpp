#include "mesh-kernel/collider.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace ov::kernel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Box box(Vec3 lo, Vec3 hi) {
  Box b;
  b.min = lo;
  b.max = hi;
  return b;
}

std::vector<std::uint32_t> hits(const Collider& c, const Box& q) {
  std::vector<std::uint32_t> out;
  c.query_box(q, [&](std::uint32_t leaf) { out.push_back(leaf); });
  return out;
}

// The query of a Collider whose leaf boxes were dropped, with the leaf boxes given.
std::vector<std::uint32_t> hits_from(const Collider& c, const std::vector<Box>& leaves,
                                     const Box& q) {
  std::vector<std::uint32_t> out;
  c.query_box(
      q, [&](std::uint32_t j) { return leaves.at(j); },
      [&](std::uint32_t leaf) { out.push_back(leaf); });
  return out;
}

TEST(Morton, CodesOfTheReferenceBox) {
  const Box ref = box({0, 0, 0}, {2, 4, 8});
  struct Row {
    Vec3 p;
    std::uint32_t code;
  };
  const Row rows[] = {
      {{0, 0, 0}, 0u},
      {{2, 4, 8}, 0x3FFFFFFFu},
      {{1, 2, 4}, 0x38000000u},
      {{-5, -5, -5}, 0u},           // below the box: min side on every axis
      {{9, 0, 0}, 0x24924924u},     // above in x only: x = 1023
      {{kNaN, 0, 0}, 0x24924924u},  // NaN quantises to 1023
  };
  for (const Row& r : rows) EXPECT_EQ(collider::morton_code(r.p, ref), r.code) << r.p.x;
  // A flat axis quantises every point on it to 1023.
  const Box flat = box({0, 0, 3}, {1, 1, 3});
  EXPECT_EQ(collider::morton_code({0, 0, 3}, flat), 0x09249249u);
}

TEST(Box, UnionIgnoresNaNAndOverlapIsInclusive) {
  Box b;
  b.unite(Vec3{1, kNaN, 2});
  EXPECT_EQ(b.min, (Vec3{1, kInf, 2}));
  b.unite(Vec3{0, 5, kNaN});
  EXPECT_EQ(b.min, (Vec3{0, 5, 2}));
  EXPECT_EQ(b.max, (Vec3{1, 5, 2}));
  const Box unit = box({0, 0, 0}, {1, 1, 1});
  EXPECT_TRUE(unit.overlaps(box({1, 1, 1}, {2, 2, 2})));  // corner
  EXPECT_TRUE(unit.overlaps(box({1, 0, 0}, {2, 1, 1})));  // face
  EXPECT_FALSE(unit.overlaps(box({1.5, 0, 0}, {2, 1, 1})));
  EXPECT_FALSE(unit.overlaps(box({kNaN, 0, 0}, {2, 1, 1})));
}

TEST(Collider, EmptyAndTwoLeafTree) {
  const Collider none({}, {});
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(hits(none, box({-kInf, -kInf, -kInf}, {kInf, kInf, kInf})).empty());

  const Collider two({box({0, 0, 0}, {1, 1, 1}), box({2, 2, 2}, {3, 3, 3})}, {5, 9});
  ASSERT_EQ(two.internal_children().size(), 1u);
  EXPECT_EQ(two.internal_children()[0], (std::pair<std::int32_t, std::int32_t>{0, 2}));
  EXPECT_EQ(two.node_parents(), (std::vector<std::int32_t>{1, -1, 1}));
  EXPECT_EQ(two.node_box(1), box({0, 0, 0}, {3, 3, 3}));
  EXPECT_EQ(hits(two, box({3, 3, 3}, {4, 4, 4})), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(hits(two, box({0, 0, 0}, {3, 3, 3})), (std::vector<std::uint32_t>{0, 1}));
}

TEST(Collider, SingleBoxReportsItsOverlap) {
  // A one-triangle operand queried with a crossing triangle's box must see the overlap.
  const Box tri = box({0, 0, 0}, {1, 1, 0});
  const Collider one({tri}, {collider::morton_code({0.5, 0.5, 0}, tri)});
  EXPECT_FALSE(one.has_internal_node());
  EXPECT_EQ(hits(one, box({0.5, 0.5, -1}, {0.5, 0.7, 1})), (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(hits(one, box({2, 2, -1}, {3, 3, 1})).empty());
}

TEST(Collider, InvertedOrNaNQueriesVisitNothing) {
  const Collider two({box({0, 0, 0}, {1, 1, 1}), box({2, 2, 2}, {3, 3, 3})}, {5, 9});
  EXPECT_TRUE(hits(two, box({1, -kInf, -kInf}, {0, kInf, kInf})).empty());
  EXPECT_TRUE(hits(two, box({kNaN, -kInf, -kInf}, {kInf, kInf, kInf})).empty());
}

// Random boxes sorted by the Morton code of their centres, as a tree is built over them
// (all codes equal when `equal_codes`).
std::pair<std::vector<Box>, std::vector<std::uint32_t>> coded_boxes(std::mt19937_64& rng,
                                                                    std::size_t n,
                                                                    bool equal_codes) {
  std::uniform_real_distribution<double> coord(0.0, 10.0), size(0.0, 1.5);
  std::vector<Box> boxes(n);
  Box all;
  for (Box& b : boxes) {
    const Vec3 lo{coord(rng), coord(rng), coord(rng)};
    b = box(lo, lo + Vec3{size(rng), size(rng), size(rng)});
    all.unite(b);
  }
  std::vector<std::uint32_t> codes(n, 7u);
  if (equal_codes) return {boxes, codes};
  for (std::size_t i = 0; i < n; ++i)
    codes[i] = collider::morton_code((boxes[i].min + boxes[i].max) * 0.5, all);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return codes[a] < codes[b]; });
  std::vector<Box> sorted_boxes(n);
  std::vector<std::uint32_t> sorted_codes(n);
  for (std::size_t i = 0; i < n; ++i) {
    sorted_boxes[i] = boxes[order[i]];
    sorted_codes[i] = codes[order[i]];
  }
  return {sorted_boxes, sorted_codes};
}

// Every overlapping pair of leaves, by brute force, in (a, b) order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> overlapping_pairs(const std::vector<Box>& a,
                                                                       const std::vector<Box>& b) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::uint32_t i = 0; i < a.size(); ++i)
    for (std::uint32_t j = 0; j < b.size(); ++j)
      if (a[i].overlaps(b[j])) pairs.emplace_back(i, j);
  return pairs;
}

// Random boxes, coded and sorted as the callers do, against brute force; also with every code
// equal, where only the index bits split the tree.
TEST(Collider, MatchesBruteForceInIncreasingOrder) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> coord(0.0, 10.0), size(0.0, 1.5);
  for (const bool equal_codes : {false, true}) {
    for (const std::size_t n : {3u, 17u, 300u, 5000u}) {
      const auto [boxes, codes] = coded_boxes(rng, n, equal_codes);
      const Collider c(boxes, codes);
      Collider dropped = c;
      dropped.drop_leaf_boxes();
      for (int q = 0; q < 50; ++q) {
        const Vec3 lo{coord(rng), coord(rng), coord(rng)};
        const Box query = box(lo, lo + Vec3{2 * size(rng), 2 * size(rng), 2 * size(rng)});
        std::vector<std::uint32_t> expected;
        for (std::size_t i = 0; i < n; ++i)
          if (boxes[i].overlaps(query)) expected.push_back(static_cast<std::uint32_t>(i));
        EXPECT_EQ(hits(c, query), expected) << "n " << n << " equal " << equal_codes;
        EXPECT_EQ(hits_from(dropped, boxes, query), expected) << "n " << n;
      }
    }
  }
}

// The tree over sorted codes is the binary radix tree of the (code, index) keys: the node over
// leaves [first, last] splits after the last leaf that shares a longer prefix with `first` than
// `last` does; its children are leaf k (node 2k) when they cover one leaf, otherwise internal
// node k (node 2k + 1) for the child starting (left) or ending (right) at k, the root being
// internal node 0. Built here recursively from that definition, for spread, clustered and
// repeated codes.
TEST(Collider, TreeIsTheRadixTreeOfItsCodes) {
  std::mt19937_64 rng(3);
  for (const std::size_t n : {2u, 3u, 7u, 100u, 5000u}) {
    for (const std::uint32_t spread : {0x3FFFFFFFu, 0xFFu, 3u}) {
      std::uniform_int_distribution<std::uint32_t> code(0, spread);
      std::vector<std::uint32_t> codes(n);
      for (std::uint32_t& c : codes) c = code(rng);
      std::sort(codes.begin(), codes.end());
      const Collider c(std::vector<Box>(n, box({0, 0, 0}, {1, 1, 1})), codes);
      auto prefix = [&](std::size_t i, std::size_t j) {
        if (codes[i] == codes[j]) return 32 + std::countl_zero(static_cast<std::uint32_t>(i ^ j));
        return std::countl_zero(codes[i] ^ codes[j]);
      };
      std::vector<std::pair<std::int32_t, std::int32_t>> expected(n - 1, {-1, -1});
      auto build = [&](auto&& self, std::size_t first, std::size_t last, std::size_t node) -> void {
        const int common = prefix(first, last);
        std::size_t split = first;
        while (split + 1 < last && prefix(first, split + 1) > common) ++split;
        const auto left = static_cast<std::int32_t>(split == first ? 2 * split : 2 * split + 1);
        const auto right =
            static_cast<std::int32_t>(split + 1 == last ? 2 * (split + 1) : 2 * (split + 1) + 1);
        expected[node] = {left, right};
        if (split != first) self(self, first, split, split);
        if (split + 1 != last) self(self, split + 1, last, split + 1);
      };
      build(build, 0, n - 1, 0);
      EXPECT_EQ(c.internal_children(), expected) << n << " leaves, codes up to " << spread;
    }
  }
}

// The pair query of two trees, split into parts or not, visits every overlapping leaf pair
// once: the brute-force list of all pairs, whatever the sizes (one leaf, a few, thousands).
TEST(Collider, PairQueryMatchesBruteForceFromAnyNumberOfParts) {
  std::mt19937_64 rng(11);
  const std::pair<std::size_t, std::size_t> sizes[] = {
      {1, 1}, {1, 40}, {2, 3}, {300, 17}, {3000, 2500}};
  for (const bool equal_codes : {false, true}) {
    for (const auto& [na, nb] : sizes) {
      const auto [boxes_a, codes_a] = coded_boxes(rng, na, equal_codes);
      const auto [boxes_b, codes_b] = coded_boxes(rng, nb, false);
      Collider a(boxes_a, codes_a), b(boxes_b, codes_b);
      a.drop_leaf_boxes();
      b.drop_leaf_boxes();
      const auto expected = overlapping_pairs(boxes_a, boxes_b);
      const auto leaf_a = [&](std::uint32_t i) { return boxes_a.at(i); };
      const auto leaf_b = [&](std::uint32_t j) { return boxes_b.at(j); };
      for (const std::size_t at_least : {std::size_t{1}, std::size_t{64}}) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
        for (const Collider::NodePair start : a.pair_query_parts(b, leaf_a, leaf_b, at_least))
          a.query_pairs_from(start, b, leaf_a, leaf_b,
                             [&](std::uint32_t i, std::uint32_t j) { got.emplace_back(i, j); });
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected) << na << " x " << nb << " in " << at_least << " parts, equal "
                                 << equal_codes;
      }
    }
  }
  // An empty tree has no parts.
  const Collider none({}, {});
  const Collider one({box({0, 0, 0}, {1, 1, 1})}, {0});
  const auto unit = [](std::uint32_t) { return box({0, 0, 0}, {1, 1, 1}); };
  EXPECT_TRUE(none.pair_query_parts(one, unit, unit, 4).empty());
  EXPECT_TRUE(one.pair_query_parts(none, unit, unit, 4).empty());
}

// A walk that hands its waiting pairs off, with the handed pairs walked the same way, visits
// what the plain pair query visits, each pair once, however often it hands off.
TEST(Collider, SharedPairWalksTogetherVisitEveryOverlappingPairOnce) {
  std::mt19937_64 rng(23);
  const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1}, {2, 3}, {300, 17}, {2000, 1500}};
  for (const auto& [na, nb] : sizes) {
    const auto [boxes_a, codes_a] = coded_boxes(rng, na, false);
    const auto [boxes_b, codes_b] = coded_boxes(rng, nb, false);
    Collider a(boxes_a, codes_a), b(boxes_b, codes_b);
    a.drop_leaf_boxes();
    b.drop_leaf_boxes();
    const auto expected = overlapping_pairs(boxes_a, boxes_b);
    const auto leaf_a = [&](std::uint32_t i) { return boxes_a.at(i); };
    const auto leaf_b = [&](std::uint32_t j) { return boxes_b.at(j); };
    for (const std::size_t every : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
      std::vector<Collider::NodePair> waiting = a.pair_query_parts(b, leaf_a, leaf_b, 4);
      std::size_t handed = 0;
      while (!waiting.empty()) {
        const Collider::NodePair start = waiting.back();
        waiting.pop_back();
        a.query_pairs_sharing(
            start, b, leaf_a, leaf_b,
            [&](std::uint32_t i, std::uint32_t j) { got.emplace_back(i, j); }, every,
            [&](Collider::NodePair pair) {
              ++handed;
              waiting.push_back(pair);
            });
      }
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected) << na << " x " << nb << ", handing off every " << every;
      if (every == 1 && expected.size() > 100) {
        EXPECT_GT(handed, 0u) << na << " x " << nb;
      }
      if (every > expected.size()) {
        EXPECT_EQ(handed, 0u) << na << " x " << nb;
      }
    }
  }
}

TEST(FloatBox, EnclosesEveryValueWithTheNearestFloatOutside) {
  constexpr double kBig = 1e39;  // past the float range
  // Also subnormal floats, a value just below the float range and zeros of both signs.
  const double values[] = {
      0.1, -0.1, 3.0,        -3.0,        1e-50,        -1e-50,        1e-40, -1e-40, 1e-45, -1e-45,
      0.0, -0.0, 16777217.0, -16777217.0, 3.4028234e38, -3.4028234e38, kBig,  -kBig,  kInf,  -kInf};
  for (const double v : values) {
    const FloatBox f = FloatBox::enclosing(box({v, v, v}, {v, v, v}));
    const double lo = f.min[0], hi = f.max[0];
    EXPECT_LE(lo, v) << v;
    EXPECT_GE(hi, v) << v;
    // The nearest float on each side: one step inwards would cut the value off.
    constexpr float kFloatInf = std::numeric_limits<float>::infinity();
    if (std::isfinite(lo)) {
      EXPECT_GT(static_cast<double>(std::nextafter(f.min[0], kFloatInf)), v) << v;
    }
    if (std::isfinite(hi)) {
      EXPECT_LT(static_cast<double>(std::nextafter(f.max[0], -kFloatInf)), v) << v;
    }
  }
  const FloatBox nan = FloatBox::enclosing(box({kNaN, 0, 0}, {kNaN, 0, 0}));
  EXPECT_TRUE(std::isnan(nan.min[0]) && std::isnan(nan.max[0]));
  EXPECT_FALSE(nan.overlaps(box({-kInf, -kInf, -kInf}, {kInf, kInf, kInf})));
  EXPECT_TRUE(FloatBox::enclosing(Box{}).widened() == Box{});  // the empty box stays empty
}

// Leaves packed closer than a float step apart: the float boxes of the inner nodes cover
// several of them, and only the exact leaf boxes decide, down to a query that touches one.
TEST(Collider, FloatInnerBoxesNeverChangeWhichLeavesAreFound) {
  const double base = 1000.1;
  const double step = 1e-9;  // far below a float step at 1000 (about 6e-5)
  std::vector<Box> leaves;
  std::vector<std::uint32_t> codes;
  for (std::uint32_t i = 0; i < 64; ++i) {
    const double x = base + step * i;
    leaves.push_back(box({x, 0, 0}, {x + step / 2, 1, 1}));
    codes.push_back(i);
  }
  Collider c(leaves, codes);
  c.drop_leaf_boxes();
  EXPECT_FALSE(c.keeps_leaf_boxes());
  EXPECT_EQ(c.leaf_count(), 64u);
  EXPECT_THROW(hits(c, box({0, 0, 0}, {1, 1, 1})), InternalError);
  for (std::uint32_t i = 0; i < 64; ++i) {
    const double top = leaves[i].max.x;
    EXPECT_EQ(hits_from(c, leaves, box({top, 0, 0}, {top, 1, 1})), (std::vector<std::uint32_t>{i}));
    const double gap = std::nextafter(top, kInf);
    EXPECT_TRUE(hits_from(c, leaves, box({gap, 0, 0}, {gap + step / 4, 1, 1})).empty()) << i;
  }
  // Every inner box encloses the exact union of its leaves.
  const Box root = c.node_box(1);
  EXPECT_LE(root.min.x, leaves.front().min.x);
  EXPECT_GE(root.max.x, leaves.back().max.x);
  EXPECT_EQ(c.node_box(0), Box{});  // a dropped leaf box reads as the empty box
}

// Each inner box is the float box enclosing the f64 union of every leaf below it, on one thread
// and on the pool, with NaN coordinates and bounds that several leaves round to one float.
TEST(Collider, InnerBoxesEncloseTheExactUnionOfTheirLeaves) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> coord(-2.0, 2.0);
  for (const std::size_t n : {std::size_t{37}, std::size_t{20000}}) {
    std::vector<Box> leaves;
    std::vector<std::uint32_t> codes;
    for (std::size_t i = 0; i < n; ++i) {
      const double x = i % 5 == 0 ? 1.0 + 1e-12 * static_cast<double>(i % 7) : coord(rng);
      const double y = i % 11 == 0 ? kNaN : coord(rng);
      leaves.push_back(box({x, y, -1.0}, {x + 0.25, (y == y ? y : 0.0) + 0.5, 1.0}));
      codes.push_back(static_cast<std::uint32_t>(i / 3));
    }
    const Collider c(leaves, codes);
    // The exact union below each node, children first (a child's index is above its parent's
    // in this numbering only for leaves, so inner nodes are settled by repeated passes).
    std::vector<Box> exact(2 * n - 1);
    std::vector<char> done(2 * n - 1, 0);
    for (std::size_t j = 0; j < n; ++j) {
      exact[2 * j] = leaves[j];
      done[2 * j] = 1;
    }
    const auto& children = c.internal_children();
    for (bool progress = true; progress;) {
      progress = false;
      for (std::size_t i = 0; i + 1 < n; ++i) {
        const auto [a, b] = children[i];
        if (done[2 * i + 1] || !done[static_cast<std::size_t>(a)] ||
            !done[static_cast<std::size_t>(b)])
          continue;
        exact[2 * i + 1] =
            united(exact[static_cast<std::size_t>(a)], exact[static_cast<std::size_t>(b)]);
        done[2 * i + 1] = 1;
        progress = true;
      }
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
      ASSERT_TRUE(done[2 * i + 1]);
      EXPECT_EQ(c.node_box(2 * i + 1), FloatBox::enclosing(exact[2 * i + 1]).widened())
          << "node " << 2 * i + 1;
    }
  }
}

// Built from the leaves' float boxes alone, the tree is the one the f64 boxes give once their
// leaf boxes are dropped.
TEST(Collider, WithoutLeafBoxesMatchesTheTreeWithItsLeafBoxesDropped) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> coord(-3.0, 3.0);
  for (const std::size_t n :
       {std::size_t{1}, std::size_t{2}, std::size_t{300}, std::size_t{9000}}) {
    SCOPED_TRACE(n);
    std::vector<Box> leaves;
    std::vector<FloatBox> enclosed;
    std::vector<std::uint32_t> codes;
    for (std::size_t i = 0; i < n; ++i) {
      const Vec3 lo{coord(rng), i % 13 == 0 ? kNaN : coord(rng), coord(rng)};
      leaves.push_back(box(lo, {lo.x + 0.1, 1.0, lo.z + 1e-9}));
      enclosed.push_back(FloatBox::enclosing(leaves.back()));
      codes.push_back(static_cast<std::uint32_t>(i / 2));
    }
    Collider with(leaves, codes);
    with.drop_leaf_boxes();
    const Collider without = Collider::without_leaf_boxes(enclosed, codes);
    EXPECT_FALSE(without.keeps_leaf_boxes());
    ASSERT_EQ(without.leaf_count(), n);
    EXPECT_EQ(without.internal_children(), with.internal_children());
    for (std::size_t k = 0; k + 1 < 2 * n; ++k) {
      const Box a = without.node_box(k), b = with.node_box(k);
      // Bitwise, so that NaN and the sign of a zero count too.
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "node " << k;
    }
    const Box q = box({-1, -1, -1}, {1, 1, 1});
    EXPECT_EQ(hits_from(without, leaves, q), hits_from(with, leaves, q));
    // Built from the boxes computed on demand: the same tree, node for node.
    const Collider computed = Collider::without_leaf_boxes(
        [](const void* list, std::size_t j) {
          return static_cast<const std::vector<FloatBox>*>(list)->at(j);
        },
        &enclosed, codes);
    EXPECT_FALSE(computed.keeps_leaf_boxes());
    ASSERT_EQ(computed.leaf_count(), n);
    EXPECT_EQ(computed.internal_children(), with.internal_children());
    for (std::size_t k = 0; k + 1 < 2 * n; ++k) {
      const Box a = computed.node_box(k), b = with.node_box(k);
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "node " << k << ", computed boxes";
    }
  }
  EXPECT_TRUE(Collider::without_leaf_boxes({}, {}).empty());
  const std::vector<FloatBox> one(1);
  EXPECT_THROW(Collider::without_leaf_boxes(one, {}), InternalError);
}

TEST(Collider, MismatchedInputIsAnInternalError) {
  EXPECT_THROW(Collider({Box{}}, {}), InternalError);
  Collider two({box({0, 0, 0}, {1, 1, 1}), box({2, 2, 2}, {3, 3, 3})}, {5, 9});
  EXPECT_THROW(two.update_boxes({Box{}}), InternalError);
}

}  // namespace
}  // namespace ov::kernel
