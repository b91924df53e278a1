#pragma once
// SelfPairWalk: every unordered pair of distinct leaves of one Collider whose boxes may
// overlap, found by walking the tree against itself. A node against itself opens into its two
// children each against itself and the two children against each other, so each pair comes up
// once and the upper levels are shared by all the leaves below them, where one query per leaf
// would pass every pair twice. The walk stops at small subtrees over consecutive leaves
// (buckets) and hands over two buckets whose boxes overlap, for the caller to pair their
// leaves in a tight loop. The walk is split into independent parts for the pool.

#include <tbb/parallel_invoke.h>

#include <cstdint>
#include <vector>

#include "mesh-kernel/box.hpp"
#include "mesh-kernel/collider.hpp"

namespace ov::kernel::robust {

// Two nodes of the tree (leaf j is node 2j, internal node i is node 2i + 1); equal nodes stand
// for the pairs of distinct leaves below that node.
struct NodePair {
  std::int32_t first;
  std::int32_t second;
};

// The leaves first, first + 1, .., first + count - 1 below one node.
struct LeafRun {
  std::uint32_t first;
  std::uint32_t count;
};

// A node pair on a walk's stack with the two nodes' boxes, found once.
struct NodePairEntry {
  NodePair pair;
  Box first;
  Box second;
};

template <class LeafBox>
class SelfPairWalk {
  using Entry = NodePairEntry;

 public:
  // The most leaves of one bucket.
  static constexpr std::uint32_t k_bucket = 16;

  // leaf_box(j) must give the boxes the tree was built with (a Box from a std::uint32_t).
  SelfPairWalk(const Collider& tree, LeafBox leaf_box) : tree_(tree), leaf_box_(leaf_box) {
    find_buckets();
  }

  // Node pairs (about `at_least` when the tree is that large) whose walks together give every
  // overlapping leaf pair exactly once; empty below two leaves.
  std::vector<NodePair> parts(std::size_t at_least) const {
    std::vector<NodePair> parts;
    if (!tree_.has_internal_node()) return parts;
    parts.push_back({1, 1});
    std::vector<NodePair> next;
    for (bool split = true; split && parts.size() < at_least;) {
      split = false;
      next.clear();
      for (const NodePair& pair : parts) {
        if (bucket(pair.first).count != 0 && bucket(pair.second).count != 0) {
          next.push_back(pair);
          continue;
        }
        split = true;
        open(Entry{pair, box(pair.first), box(pair.second)},
             [&](const Entry& child) { next.push_back(child.pair); });
      }
      parts.swap(next);
    }
    return parts;
  }

  // Calls visit(a, b, same, box_a, box_b) for buckets a and b below `start` whose boxes
  // overlap (same: a and b are one bucket, whose own pairs are meant; box_a and box_b the two
  // nodes' boxes, each enclosing its leaves' boxes), depth first, until visit returns true;
  // returns whether it did. Every overlapping pair of distinct leaves lies in exactly one call,
  // as i from a and j from b (i < j when same). `stack` is the caller's scratch.
  template <class Visit>
  bool walk(NodePair start, std::vector<Entry>& stack, Visit&& visit) const {
    bool stop = false;
    const auto keep = [&](const Entry& child) {
      const LeafRun a = bucket(child.pair.first), b = bucket(child.pair.second);
      if (a.count == 0 || b.count == 0) {
        stack.push_back(child);
      } else if (!stop) {
        stop = visit(a, b, child.pair.first == child.pair.second, child.first, child.second);
      }
    };
    stack.clear();
    keep({start, box(start.first), box(start.second)});
    while (!stack.empty() && !stop) {
      const Entry e = stack.back();
      stack.pop_back();
      open(e, keep);
    }
    return stop;
  }

 private:
  // Internal nodes from which the runs are found on the pool, and the levels opened there
  // (up to 2^k_parallel_depth subtrees).
  static constexpr std::size_t k_parallel_nodes = 65536;
  static constexpr int k_parallel_depth = 10;

  static bool is_leaf(std::int32_t node) { return (node & 1) == 0; }

  // The bucket of a node: a leaf's own run, a small internal node's run, else count 0.
  LeafRun bucket(std::int32_t node) const {
    if (is_leaf(node)) return {static_cast<std::uint32_t>(node / 2), 1};
    return runs_[static_cast<std::size_t>(node / 2)];
  }

  // Every internal node's run of leaves when it has at most k_bucket of them, consecutive:
  // children before parents. A node's run depends only on the nodes below it, so the top
  // levels open on the pool and each subtree below them is done on one thread.
  void find_buckets() {
    const std::size_t internal = tree_.internal_children().size();
    runs_.assign(internal, LeafRun{0, 0});
    if (internal == 0) return;
    if (internal < k_parallel_nodes) {
      std::vector<std::int32_t> order, stack;
      buckets_below(1, order, stack);
      return;
    }
    buckets_from(1, 0);
  }
  // The runs below `node` from its children's, opening the first k_parallel_depth levels side
  // by side.
  void buckets_from(std::int32_t node, int depth) {
    if (depth == k_parallel_depth) {
      std::vector<std::int32_t> order, stack;
      buckets_below(node, order, stack);
      return;
    }
    const auto [l, r] = children(node);
    const bool open_l = valid(l) && !is_leaf(l), open_r = valid(r) && !is_leaf(r);
    if (open_l && open_r) {
      tbb::parallel_invoke([&] { buckets_from(l, depth + 1); },
                           [&] { buckets_from(r, depth + 1); });
    } else if (open_l) {
      buckets_from(l, depth + 1);
    } else if (open_r) {
      buckets_from(r, depth + 1);
    }
    set_run(node);
  }
  // The runs of `node` and every internal node below it, on this thread.
  void buckets_below(std::int32_t node, std::vector<std::int32_t>& order,
                     std::vector<std::int32_t>& stack) {
    order.clear();
    stack.assign(1, node);
    while (!stack.empty()) {
      const std::int32_t at = stack.back();
      stack.pop_back();
      order.push_back(at);
      for (const std::int32_t c : {children(at).first, children(at).second})
        if (valid(c) && !is_leaf(c)) stack.push_back(c);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) set_run(*it);
  }
  // An internal node's run from its children's, once theirs are known.
  void set_run(std::int32_t node) {
    const auto& [l, r] = children(node);
    if (!valid(l) || !valid(r)) return;
    const LeafRun a = bucket(l), b = bucket(r);
    if (a.count == 0 || b.count == 0 || a.count + b.count > k_bucket) return;
    if (b.first == a.first + a.count) {
      runs_[static_cast<std::size_t>(node / 2)] = {a.first, a.count + b.count};
    } else if (a.first == b.first + b.count) {
      runs_[static_cast<std::size_t>(node / 2)] = {b.first, a.count + b.count};
    }
  }
  // A child index the tree could not have made is passed over, as its own queries do.
  bool valid(std::int32_t node) const {
    return node >= 0 && static_cast<std::size_t>(node) < 2 * tree_.leaf_count() - 1;
  }

  Box box(std::int32_t node) const {
    if (is_leaf(node)) return leaf_box_(static_cast<std::uint32_t>(node / 2));
    return tree_.node_box(static_cast<std::size_t>(node));
  }

  static double extent(const Box& b) {
    return (b.max.x - b.min.x) + (b.max.y - b.min.y) + (b.max.z - b.min.z);
  }

  const std::pair<std::int32_t, std::int32_t>& children(std::int32_t node) const {
    return tree_.internal_children()[static_cast<std::size_t>(node / 2)];
  }

  // The overlapping pairs one level down from a pair that is not two leaves; a leaf against
  // itself (the same triangle) gives nothing.
  template <class Keep>
  void open(const Entry& e, Keep&& keep) const {
    const NodePair pair = e.pair;
    if (pair.first == pair.second) {
      const auto& [l, r] = children(pair.first);
      const bool has_l = valid(l), has_r = valid(r);
      const Box bl = has_l ? box(l) : Box{}, br = has_r ? box(r) : Box{};
      if (has_l && !is_leaf(l)) keep(Entry{{l, l}, bl, bl});
      if (has_r && !is_leaf(r)) keep(Entry{{r, r}, br, br});
      if (has_l && has_r && bl.overlaps(br)) keep(Entry{{l, r}, bl, br});
      return;
    }
    const bool split_first = !is_leaf(pair.first) &&
                             (is_leaf(pair.second) || extent(e.first) >= extent(e.second));
    if (split_first) {
      const auto& [l, r] = children(pair.first);
      for (const std::int32_t c : {l, r}) {
        if (!valid(c)) continue;
        const Box bc = box(c);
        if (bc.overlaps(e.second)) keep(Entry{{c, pair.second}, bc, e.second});
      }
    } else {
      const auto& [l, r] = children(pair.second);
      for (const std::int32_t c : {l, r}) {
        if (!valid(c)) continue;
        const Box bc = box(c);
        if (e.first.overlaps(bc)) keep(Entry{{pair.first, c}, e.first, bc});
      }
    }
  }

  const Collider& tree_;
  LeafBox leaf_box_;
  std::vector<LeafRun> runs_;  // per internal node
};

}  // namespace ov::kernel::robust
