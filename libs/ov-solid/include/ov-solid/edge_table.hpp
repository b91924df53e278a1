#pragma once
// The undirected edge table of a triangle list: per edge (smaller index, larger index) how
// many triangle sides lie on it and which way they run. Stored as one vector sorted by key
// (not a node map), so a 200,000-triangle mesh costs one sort and one walk.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ov-solid/representation.hpp"

namespace ov::solid {

struct EdgeKey {
  std::uint32_t lo = 0;  // the smaller vertex index
  std::uint32_t hi = 0;  // the larger one
  friend auto operator<=>(const EdgeKey&, const EdgeKey&) = default;
};

struct EdgeRecord {
  std::uint64_t uses = 0;    // triangle sides on this edge
  std::int32_t balance = 0;  // +1 per side lo -> hi, -1 per side hi -> lo
  friend bool operator==(const EdgeRecord&, const EdgeRecord&) = default;
};

struct EdgeEntry {
  EdgeKey key;
  EdgeRecord record;
  // Used fewer than twice, or not balanced: a boundary of the surface.
  bool open() const { return record.uses < 2 || record.balance != 0; }
};

class EdgeTable {
 public:
  // The table of the sides a->b, b->c, c->a of every triangle. Indices are not range-checked
  // (any u32 is a valid key). From 65,536 triangles the sides are gathered, sorted and merged
  // on the pool; the table is the same.
  static EdgeTable build(std::span<const Triangle> triangles);
  // Whether build(triangles) would have no open edge, without the table: every side a->b is
  // met by as many sides b->a, so the sorted lists of the two directions are the same.
  static bool closed(std::span<const Triangle> triangles);

  // Every edge in ascending key order.
  const std::vector<EdgeEntry>& entries() const { return entries_; }
  // The open edges in key order.
  std::vector<EdgeEntry> open_edges() const;
  std::size_t count_open() const;
  // The record of a key, or null when no side lies on it.
  const EdgeRecord* find(EdgeKey key) const;

 private:
  std::vector<EdgeEntry> entries_;
};

}  // namespace ov::solid
