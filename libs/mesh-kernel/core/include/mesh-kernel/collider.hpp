#pragma once
// The kernel's bounding-volume hierarchy: a binary radix tree over boxes sorted by Morton
// code, answering which leaf boxes overlap a query box. Built once, then read-only: any number
// of threads may query one Collider at the same time.

#include <cstdint>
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

class Collider {
 public:
  // The empty Collider: no nodes; every query visits nothing.
  Collider() = default;

  // Builds the tree over n boxes; leaf j is boxes[j] with codes[j]. Preconditions (the
  // caller's): equal lengths, codes non-decreasing (unsigned), n < 2^30; a mismatch in
  // length is an internal error. Zero boxes give the empty Collider. Leaf j is node 2j and
  // internal node i is node 2i + 1, so the root is node 1 whenever n >= 2. The result does
  // not depend on the number of threads.
  Collider(std::vector<Box> boxes, std::vector<std::uint32_t> codes);

  // Copies leaf box j into node 2j and recomputes every internal box from its children
  // (first child united with the second). The vector must hold one box per leaf, otherwise
  // internal error.
  void update_boxes(std::vector<Box> leaf_boxes);

  // Calls visit(j) (j a std::uint32_t leaf index) for every leaf whose box overlaps q
  // (inclusive, Box::overlaps), each once, in increasing leaf index. Nothing is visited when q
  // is inverted on any axis (min > max) or when a coordinate of q is NaN. A Collider over a
  // single box reports that box when it overlaps q, so a one-item operand never loses an
  // overlap. Allocates nothing; a tree deeper than the fixed 64-entry stack is an internal
  // error.
  template <class Visitor>
  void query_box(const Box& q, Visitor&& visit) const;

  std::size_t leaf_count() const { return (node_boxes_.size() + 1) / 2; }
  bool empty() const { return node_boxes_.empty(); }
  // True when the tree has at least two leaves (and so a root node 1).
  bool has_internal_node() const { return !internal_children_.empty(); }

  const std::vector<Box>& node_boxes() const { return node_boxes_; }
  const std::vector<std::int32_t>& node_parents() const { return node_parents_; }
  const std::vector<std::pair<std::int32_t, std::int32_t>>& internal_children() const {
    return internal_children_;
  }

 private:
  std::vector<Box> node_boxes_;
  std::vector<std::int32_t> node_parents_;
  std::vector<std::pair<std::int32_t, std::int32_t>> internal_children_;
};

template <class Visitor>
void Collider::query_box(const Box& q, Visitor&& visit) const {
  if (q.inverted() || node_boxes_.empty()) return;
  const std::int64_t nodes = static_cast<std::int64_t>(node_boxes_.size());
  if (internal_children_.empty()) {
    if (node_boxes_[0].overlaps(q)) visit(std::uint32_t{0});
    return;
  }
  // Depth-first, first child before second; a leaf that is a second child waits on the stack
  // behind its sibling's subtree, so leaves come out in increasing index.
  std::int32_t stack[64];
  int top = 0;
  auto considered = [&](std::int32_t c) {
    return c >= 0 && c < nodes && node_boxes_[static_cast<std::size_t>(c)].overlaps(q);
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

}  // namespace ov::kernel
