#include "ov-solid/edge_table.hpp"

#include <algorithm>

#include <tbb/parallel_sort.h>

namespace ov::solid {
namespace {

constexpr std::size_t kParallelSortTriangles = 65'536;

std::uint64_t pack(std::uint32_t lo, std::uint32_t hi) {
  return (static_cast<std::uint64_t>(lo) << 32) | hi;
}

EdgeKey unpack(std::uint64_t k) {
  return {static_cast<std::uint32_t>(k >> 32), static_cast<std::uint32_t>(k)};
}

void sort_keys(std::vector<std::uint64_t>& keys, bool parallel) {
  if (parallel) {
    tbb::parallel_sort(keys.begin(), keys.end());
  } else {
    std::sort(keys.begin(), keys.end());
  }
}

}  // namespace

EdgeTable EdgeTable::build(std::span<const Triangle> triangles) {
  // Sides running lo -> hi and hi -> lo are sorted separately; a merge of the two sorted lists
  // then yields uses and balance per key without a map.
  std::vector<std::uint64_t> forward;
  std::vector<std::uint64_t> backward;
  forward.reserve(triangles.size() * 3 / 2 + 1);
  backward.reserve(triangles.size() * 3 / 2 + 1);
  for (const Triangle& t : triangles) {
    for (int s = 0; s < 3; ++s) {
      const std::uint32_t x = t[static_cast<std::size_t>(s)];
      const std::uint32_t y = t[static_cast<std::size_t>((s + 1) % 3)];
      if (x < y) {
        forward.push_back(pack(x, y));
      } else {
        backward.push_back(pack(y, x));
      }
    }
  }
  const bool parallel = triangles.size() >= kParallelSortTriangles;
  sort_keys(forward, parallel);
  sort_keys(backward, parallel);

  EdgeTable table;
  table.entries_.reserve(std::max(forward.size(), backward.size()));
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < forward.size() || j < backward.size()) {
    std::uint64_t key = 0;
    if (j == backward.size() || (i < forward.size() && forward[i] <= backward[j])) {
      key = forward[i];
    } else {
      key = backward[j];
    }
    std::uint64_t f = 0;
    std::uint64_t b = 0;
    while (i < forward.size() && forward[i] == key) {
      ++f;
      ++i;
    }
    while (j < backward.size() && backward[j] == key) {
      ++b;
      ++j;
    }
    const auto balance = static_cast<std::int64_t>(f) - static_cast<std::int64_t>(b);
    table.entries_.push_back({unpack(key), {f + b, static_cast<std::int32_t>(balance)}});
  }
  return table;
}

std::vector<EdgeEntry> EdgeTable::open_edges() const {
  std::vector<EdgeEntry> out;
  for (const EdgeEntry& e : entries_) {
    if (e.open()) out.push_back(e);
  }
  return out;
}

std::size_t EdgeTable::count_open() const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const EdgeEntry& e) { return e.open(); }));
}

const EdgeRecord* EdgeTable::find(EdgeKey key) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const EdgeEntry& e, EdgeKey k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &it->record;
}

}  // namespace ov::solid
