#pragma once
// The kernel's bounding-volume hierarchy: a binary radix tree over boxes sorted by Morton
// code, answering which leaf boxes overlap a query box. Built once, then read-only: any number
// of threads may query one Collider at the same time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "mesh-kernel/box.hpp"
#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel {

// Marks an item without a position (a removed vertex or face, a box whose centre x is NaN);
// sorts after every real code. collider::morton_code never returns it.
inline constexpr std::uint32_t NO_CODE = 0xFFFFFFFFu;

namespace collider {

// 30-bit Morton code of point p within the reference box b. Per axis:
// t = (p - min) / (max - min), v = 1024 t, clamped to [0, 1023] (NaN becomes 1023, so a flat
// axis codes 1023), truncated. Bits interleave x (bits 2, 5, .., 29), y (1, 4, .., 28) and
// z (0, 3, .., 27). The min corner codes 0, the max corner 0x3FFFFFFF, the centre 0x38000000.
std::uint32_t morton_code(Vec3 p, const Box& b);

}  // namespace collider

// A box of f32 that encloses a Box of f64: each min rounded down and each max rounded up to
// the next float (NaN stays NaN, a value past the float range becomes the largest float or
// an infinity on the outer side), so it overlaps every box the f64 box overlaps.
struct FloatBox {
  float min[3];
  float max[3];

  static FloatBox enclosing(const Box& b);
  // The f64 box of the same six values (exact).
  Box widened() const {
    Box b;
    b.min = {min[0], min[1], min[2]};
    b.max = {max[0], max[1], max[2]};
    return b;
  }
  // Box::overlaps against an f64 query box, with the same inclusive and NaN rules.
  bool overlaps(const Box& q) const {
    return static_cast<double>(min[0]) <= q.max.x && static_cast<double>(min[1]) <= q.max.y &&
           static_cast<double>(min[2]) <= q.max.z && static_cast<double>(max[0]) >= q.min.x &&
           static_cast<double>(max[1]) >= q.min.y && static_cast<double>(max[2]) >= q.min.z;
  }
};

class Collider {
 public:
  // The empty Collider: no nodes; every query visits nothing.
  Collider() = default;

  // Builds the tree over n boxes; leaf j is boxes[j] with codes[j]. Preconditions (the
  // caller's): equal lengths, codes non-decreasing (unsigned), n < 2^30; a mismatch in
  // length is an internal error. Zero boxes give the empty Collider. Leaf j is node 2j and
  // internal node i is node 2i + 1, so the root is node 1 whenever n >= 2. The result does
  // not depend on the number of threads. Leaf boxes are kept exactly; an internal node keeps
  // the float box enclosing the union of its children's boxes, which can only let a query
  // descend where it need not, never skip a leaf that overlaps.
  Collider(std::vector<Box> boxes, std::vector<std::uint32_t> codes);

  // The Collider that Collider(boxes, codes) followed by drop_leaf_boxes() gives, built from
  // each leaf's enclosing float box (enclosed[j] = FloatBox::enclosing(boxes[j])) alone, for an
  // owner that recomputes its leaf boxes: the f64 leaf boxes are never stored. Same
  // preconditions and errors.
  static Collider without_leaf_boxes(std::span<const FloatBox> enclosed,
                                     std::vector<std::uint32_t> codes);

  // The same tree with leaf j's enclosing float box given by enclosing(context, j) instead of a
  // list, for an owner that can compute it (called for each leaf, on any thread, in no order):
  // the list is never held. Same preconditions and errors, codes.size() the number of leaves.
  using EnclosingBox = FloatBox (*)(const void* context, std::size_t leaf);
  static Collider without_leaf_boxes(EnclosingBox enclosing, const void* context,
                                     std::vector<std::uint32_t> codes);

  // Copies leaf box j into leaf j and recomputes every internal box from its children: the
  // float box enclosing the f64 union of the leaf boxes below it. It is built from the
  // children's float boxes (a leaf's enclosed first), first child united with the second, which
  // gives the same box because enclosing is monotone (a zero may differ in sign only where two
  // children's bounds round to the same float). The vector must hold one box per leaf,
  // otherwise internal error. The leaf boxes are kept again.
  void update_boxes(std::vector<Box> leaf_boxes);

  // Frees the leaf boxes when the owner can recompute them (a solid's face boxes): queries
  // then take the leaf boxes from the caller.
  void drop_leaf_boxes();
  bool keeps_leaf_boxes() const { return !leaf_boxes_.empty(); }

  // Calls visit(j) (j a std::uint32_t leaf index) for every leaf whose box overlaps q
  // (inclusive, Box::overlaps), each once, in increasing leaf index. Nothing is visited when q
  // is inverted on any axis (min > max) or when a coordinate of q is NaN. A Collider over a
  // single box reports that box when it overlaps q, so a one-item operand never loses an
  // overlap. Allocates nothing; a tree deeper than the fixed 64-entry stack is an internal
  // error. Needs the kept leaf boxes (internal error once they are dropped).
  template <class Visitor>
  void query_box(const Box& q, Visitor&& visit) const;

  // The same query with leaf j's box given by leaf_box(j) (a Box from a std::uint32_t); it
  // must give the boxes the tree was built with.
  template <class LeafBox, class Visitor>
  void query_box(const Box& q, LeafBox&& leaf_box, Visitor&& visit) const;

  // A node of this tree and a node of another whose boxes overlap: the start of a pair query.
  struct NodePair {
    std::int32_t own;
    std::int32_t other;
  };

  // The pair query over this tree and `other` split into independent parts: node pairs
  // (about `at_least`, when the trees are that large) from which query_pairs_from together
  // visits every overlapping leaf pair exactly once. Leaf j's box is own_leaf(j) here and
  // other_leaf(j) in `other`, as for query_box. Empty when either tree is.
  template <class OwnLeaf, class OtherLeaf>
  std::vector<NodePair> pair_query_parts(const Collider& other, OwnLeaf&& own_leaf,
                                         OtherLeaf&& other_leaf, std::size_t at_least) const;

  // Calls visit(i, j) (leaf i of this tree, leaf j of `other`, both std::uint32_t) for every
  // pair of leaves below `start` whose boxes overlap (inclusive, Box::overlaps) and whose
  // ancestors' boxes do too, each pair once, in no particular order. Every leaf pair whose
  // boxes overlap is visited, because an internal box encloses the boxes below it.
  template <class OwnLeaf, class OtherLeaf, class Visitor>
  void query_pairs_from(NodePair start, const Collider& other, OwnLeaf&& own_leaf,
                        OtherLeaf&& other_leaf, Visitor&& visit) const;

  // query_pairs_from that shares its work: each time `every` leaf pairs have been visited and
  // more than one node pair is still waiting, the shallower half of the waiting pairs, the
  // larger share of what is left, is handed to hand_off(pair) instead of being walked here.
  // This walk and walks of the handed pairs (with query_pairs_from or this) together visit
  // every pair that query_pairs_from(start) visits, each once. For a pool that takes the
  // handed pairs, so that one dense region of the two trees does not keep one thread busy
  // while the others wait.
  template <class OwnLeaf, class OtherLeaf, class Visitor, class HandOff>
  void query_pairs_sharing(NodePair start, const Collider& other, OwnLeaf&& own_leaf,
                           OtherLeaf&& other_leaf, Visitor&& visit, std::size_t every,
                           HandOff&& hand_off) const;

  std::size_t leaf_count() const { return leaf_count_; }
  bool empty() const { return leaf_count_ == 0; }
  // True when the tree has at least two leaves (and so a root node 1).
  bool has_internal_node() const { return !internal_children_.empty(); }

  // The box of node k: a kept leaf box (the empty box once dropped), or an internal node's
  // float box widened to f64.
  Box node_box(std::size_t node) const;
  // One parent per node, -1 for the root; computed from the children.
  std::vector<std::int32_t> node_parents() const;
  const std::vector<std::pair<std::int32_t, std::int32_t>>& internal_children() const {
    return internal_children_;
  }

 private:
  // Sets leaf_count_ and internal_children_ from the codes (n boxes, checked by the caller).
  void build_tree(const std::vector<std::uint32_t>& codes);
  // Recomputes every internal box from the leaves' enclosing float boxes, leaf_box(j).
  template <class LeafBox>
  void refit(LeafBox&& leaf_box);

  // The root: node 1 over two or more leaves, the single leaf 0 otherwise; -1 when empty.
  std::int32_t root() const {
    if (leaf_count_ == 0) return -1;
    return internal_children_.empty() ? 0 : 1;
  }
  // The box of node k, a leaf's from leaf_box.
  template <class LeafBox>
  Box box_of_node(std::int32_t node, LeafBox&& leaf_box) const {
    if ((node & 1) == 0) return leaf_box(static_cast<std::uint32_t>(node / 2));
    return internal_boxes_[static_cast<std::size_t>(node / 2)].widened();
  }
  // The children of a pair of overlapping nodes, not both leaves: the larger internal node's
  // two children, each with the other node, first child first. Only pairs that overlap are
  // handed to keep(pair).
  template <class OwnLeaf, class OtherLeaf, class Keep>
  void split_pair(NodePair pair, const Collider& other, OwnLeaf& own_leaf, OtherLeaf& other_leaf,
                  Keep&& keep) const;

  std::size_t leaf_count_ = 0;
  std::vector<Box> leaf_boxes_;           // one per leaf, or none once dropped
  std::vector<FloatBox> internal_boxes_;  // one per internal node
  std::vector<std::pair<std::int32_t, std::int32_t>> internal_children_;
};

template <class Visitor>
void Collider::query_box(const Box& q, Visitor&& visit) const {
  if (leaf_count_ != 0 && leaf_boxes_.empty()) [[unlikely]]
    internal_error("collider query needs its leaf boxes");
  query_box(
      q, [this](std::uint32_t j) -> const Box& { return leaf_boxes_[j]; },
      std::forward<Visitor>(visit));
}

template <class LeafBox, class Visitor>
void Collider::query_box(const Box& q, LeafBox&& leaf_box, Visitor&& visit) const {
  if (q.inverted() || leaf_count_ == 0) return;
  const std::int64_t nodes = 2 * static_cast<std::int64_t>(leaf_count_) - 1;
  if (internal_children_.empty()) {
    if (leaf_box(std::uint32_t{0}).overlaps(q)) visit(std::uint32_t{0});
    return;
  }
  // Depth-first, first child before second; a leaf that is a second child waits on the stack
  // behind its sibling's subtree, so leaves come out in increasing index.
  std::int32_t stack[64];
  int top = 0;
  auto considered = [&](std::int32_t c) {
    if (c < 0 || c >= nodes) return false;
    if ((c & 1) == 0) return leaf_box(static_cast<std::uint32_t>(c / 2)).overlaps(q);
    return internal_boxes_[static_cast<std::size_t>(c / 2)].overlaps(q);
  };
  std::int32_t node = 1;
  for (;;) {
    if ((node & 1) == 0) {
      visit(static_cast<std::uint32_t>(node / 2));
    } else {
      // In range: the root exists, and only children that passed the range test are entered.
      const auto& [first, second] = internal_children_[static_cast<std::size_t>(node / 2)];
      const bool take_first = considered(first);
      const bool take_second = considered(second);
      if (take_first && (first & 1) == 0) visit(static_cast<std::uint32_t>(first / 2));
      const bool descend_first = take_first && (first & 1) == 1;
      if (descend_first) {
        if (take_second) {
          if (top == 64) [[unlikely]]
            internal_error("collider query stack overflow");
          stack[top++] = second;
        }
        node = first;
        continue;
      }
      if (take_second) {
        node = second;
        continue;
      }
    }
    if (top == 0) return;
    node = stack[--top];
  }
}

namespace collider_detail {
// The sum of a box's three sides: which of two nodes is the larger one to split.
inline double extent(const Box& b) {
  return (b.max.x - b.min.x) + (b.max.y - b.min.y) + (b.max.z - b.min.z);
}
}  // namespace collider_detail

template <class OwnLeaf, class OtherLeaf, class Keep>
void Collider::split_pair(NodePair pair, const Collider& other, OwnLeaf& own_leaf,
                          OtherLeaf& other_leaf, Keep&& keep) const {
  const bool own_inner = (pair.own & 1) == 1;
  const bool other_inner = (pair.other & 1) == 1;
  bool split_own = own_inner;
  if (own_inner && other_inner)
    split_own = collider_detail::extent(box_of_node(pair.own, own_leaf)) >=
                collider_detail::extent(other.box_of_node(pair.other, other_leaf));
  if (split_own) {
    const Box fixed = other.box_of_node(pair.other, other_leaf);
    const auto& [first, second] = internal_children_[static_cast<std::size_t>(pair.own / 2)];
    for (const std::int32_t c : {first, second})
      if (box_of_node(c, own_leaf).overlaps(fixed)) keep(NodePair{c, pair.other});
  } else {
    const Box fixed = box_of_node(pair.own, own_leaf);
    const auto& [first, second] =
        other.internal_children_[static_cast<std::size_t>(pair.other / 2)];
    for (const std::int32_t c : {first, second})
      if (other.box_of_node(c, other_leaf).overlaps(fixed)) keep(NodePair{pair.own, c});
  }
}

template <class OwnLeaf, class OtherLeaf>
std::vector<Collider::NodePair> Collider::pair_query_parts(const Collider& other,
                                                           OwnLeaf&& own_leaf,
                                                           OtherLeaf&& other_leaf,
                                                           std::size_t at_least) const {
  std::vector<NodePair> parts;
  if (root() < 0 || other.root() < 0) return parts;
  const NodePair top{root(), other.root()};
  if (!box_of_node(top.own, own_leaf).overlaps(other.box_of_node(top.other, other_leaf)))
    return parts;
  parts.push_back(top);
  // Breadth first: each round splits every pair that has an internal node, until there are
  // enough parts or only leaf pairs are left.
  std::vector<NodePair> next;
  for (bool split = true; split && parts.size() < at_least;) {
    split = false;
    next.clear();
    for (const NodePair& pair : parts) {
      if ((pair.own & 1) == 0 && (pair.other & 1) == 0) {
        next.push_back(pair);
        continue;
      }
      split = true;
      split_pair(pair, other, own_leaf, other_leaf, [&](NodePair child) { next.push_back(child); });
    }
    parts.swap(next);
  }
  return parts;
}

template <class OwnLeaf, class OtherLeaf, class Visitor>
void Collider::query_pairs_from(NodePair start, const Collider& other, OwnLeaf&& own_leaf,
                                OtherLeaf&& other_leaf, Visitor&& visit) const {
  // Depth first; the stack grows by at most one pair per level of either tree.
  std::vector<NodePair> stack{start};
  while (!stack.empty()) {
    const NodePair pair = stack.back();
    stack.pop_back();
    if ((pair.own & 1) == 0 && (pair.other & 1) == 0) {
      visit(static_cast<std::uint32_t>(pair.own / 2), static_cast<std::uint32_t>(pair.other / 2));
      continue;
    }
    split_pair(pair, other, own_leaf, other_leaf, [&](NodePair child) { stack.push_back(child); });
  }
}

template <class OwnLeaf, class OtherLeaf, class Visitor, class HandOff>
void Collider::query_pairs_sharing(NodePair start, const Collider& other, OwnLeaf&& own_leaf,
                                   OtherLeaf&& other_leaf, Visitor&& visit, std::size_t every,
                                   HandOff&& hand_off) const {
  // Depth first as query_pairs_from: the bottom of the stack holds the pairs nearest the top
  // of the trees, the ones with the most below them.
  std::vector<NodePair> stack{start};
  std::size_t visited = 0;
  while (!stack.empty()) {
    if (visited >= every && stack.size() >= 2) {
      visited = 0;
      const std::size_t shared = stack.size() / 2;
      for (std::size_t i = 0; i < shared; ++i) hand_off(stack[i]);
      stack.erase(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(shared));
    }
    const NodePair pair = stack.back();
    stack.pop_back();
    if ((pair.own & 1) == 0 && (pair.other & 1) == 0) {
      ++visited;
      visit(static_cast<std::uint32_t>(pair.own / 2), static_cast<std::uint32_t>(pair.other / 2));
      continue;
    }
    split_pair(pair, other, own_leaf, other_leaf, [&](NodePair child) { stack.push_back(child); });
  }
}

}  // namespace ov::kernel
