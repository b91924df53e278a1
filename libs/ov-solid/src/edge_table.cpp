#include "ov-solid/edge_table.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "mesh-kernel/key_sort.hpp"
#include "ov-solid/pooled_copy.hpp"

namespace ov::solid {
namespace {

// From this many triangles the sides are gathered, sorted and merged on the pool.
constexpr std::size_t kParallelTriangles = 65'536;

std::uint64_t pack(std::uint32_t lo, std::uint32_t hi) {
  return (static_cast<std::uint64_t>(lo) << 32) | hi;
}

EdgeKey unpack(std::uint64_t k) {
  return {static_cast<std::uint32_t>(k >> 32), static_cast<std::uint32_t>(k)};
}

// Triangles per block when their sides are gathered on the pool.
constexpr std::size_t kSideBlock = 16'384;

template <class Side>
void each_side(const Triangle& t, Side&& side) {
  for (int s = 0; s < 3; ++s) {
    const std::uint32_t x = t[static_cast<std::size_t>(s)];
    const std::uint32_t y = t[static_cast<std::size_t>((s + 1) % 3)];
    side(x, y);
  }
}

// A vector of n keys whose pages are first written on the pool; every key is overwritten.
std::vector<std::uint64_t> fresh_keys(std::size_t n) {
  std::vector<std::uint64_t> v;
  v.reserve(n);
  touch_pages_on_pool(v.data(), n * sizeof(std::uint64_t));
  v.resize(n);
  return v;
}

void parallel_blocks(std::size_t blocks, const std::function<void(std::size_t)>& body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t b = r.begin(); b < r.end(); ++b) body(b);
                    });
}

// The two side lists of a large triangle list, filled in blocks on the pool: each block counts
// its sides of either direction, the counts are summed in block order and each block writes its
// sides there, in the order a serial walk meets them.
void split_sides_on_pool(std::span<const Triangle> triangles, std::vector<std::uint64_t>& forward,
                         std::vector<std::uint64_t>& backward) {
  const std::size_t n = triangles.size();
  const std::size_t blocks = (n + kSideBlock - 1) / kSideBlock;
  std::vector<std::size_t> fwd(blocks + 1, 0), bwd(blocks + 1, 0);
  parallel_blocks(blocks, [&](std::size_t b) {
    std::size_t f = 0;
    std::size_t k = 0;
    for (std::size_t i = b * kSideBlock; i < std::min(n, (b + 1) * kSideBlock); ++i)
      each_side(triangles[i], [&](std::uint32_t x, std::uint32_t y) { ++(x < y ? f : k); });
    fwd[b + 1] = f;
    bwd[b + 1] = k;
  });
  for (std::size_t b = 0; b < blocks; ++b) {
    fwd[b + 1] += fwd[b];
    bwd[b + 1] += bwd[b];
  }
  forward = fresh_keys(fwd[blocks]);
  backward = fresh_keys(bwd[blocks]);
  parallel_blocks(blocks, [&](std::size_t b) {
    std::size_t f = fwd[b];
    std::size_t k = bwd[b];
    for (std::size_t i = b * kSideBlock; i < std::min(n, (b + 1) * kSideBlock); ++i)
      each_side(triangles[i], [&](std::uint32_t x, std::uint32_t y) {
        if (x < y) {
          forward[f++] = pack(x, y);
        } else {
          backward[k++] = pack(y, x);
        }
      });
  });
}

// Walks the two sorted lists over [i, i_end) and [j, j_end), calling entry(key, f, b) once per
// distinct key in ascending order with its forward and backward counts.
template <class Entry>
void merge_runs(const std::vector<std::uint64_t>& forward, std::size_t i, std::size_t i_end,
                const std::vector<std::uint64_t>& backward, std::size_t j, std::size_t j_end,
                Entry&& entry) {
  while (i < i_end || j < j_end) {
    std::uint64_t key = 0;
    if (j == j_end || (i < i_end && forward[i] <= backward[j])) {
      key = forward[i];
    } else {
      key = backward[j];
    }
    std::uint64_t f = 0;
    std::uint64_t b = 0;
    while (i < i_end && forward[i] == key) {
      ++f;
      ++i;
    }
    while (j < j_end && backward[j] == key) {
      ++b;
      ++j;
    }
    entry(key, f, b);
  }
}

EdgeEntry make_entry(std::uint64_t key, std::uint64_t f, std::uint64_t b) {
  const auto balance = static_cast<std::int64_t>(f) - static_cast<std::int64_t>(b);
  return {unpack(key), {f + b, static_cast<std::int32_t>(balance)}};
}

// The merge on the pool: the key range is cut at keys taken from the longer list, each cut at
// the first side of its key in both lists, so no key straddles two pieces; each piece counts
// its distinct keys, the counts are summed in order and each piece writes its entries there.
void merge_on_pool(const std::vector<std::uint64_t>& forward,
                   const std::vector<std::uint64_t>& backward, std::vector<EdgeEntry>& entries) {
  const std::vector<std::uint64_t>& longer = forward.size() >= backward.size() ? forward : backward;
  const std::size_t pieces = std::max<std::size_t>(1, longer.size() / (4 * kSideBlock));
  std::vector<std::size_t> fcut(pieces + 1), bcut(pieces + 1);
  fcut[0] = bcut[0] = 0;
  fcut[pieces] = forward.size();
  bcut[pieces] = backward.size();
  for (std::size_t p = 1; p < pieces; ++p) {
    const std::uint64_t key = longer[p * longer.size() / pieces];
    fcut[p] = static_cast<std::size_t>(std::lower_bound(forward.begin(), forward.end(), key) -
                                       forward.begin());
    bcut[p] = static_cast<std::size_t>(std::lower_bound(backward.begin(), backward.end(), key) -
                                       backward.begin());
  }
  std::vector<std::size_t> start(pieces + 1, 0);
  parallel_blocks(pieces, [&](std::size_t p) {
    std::size_t count = 0;
    merge_runs(forward, fcut[p], fcut[p + 1], backward, bcut[p], bcut[p + 1],
               [&](std::uint64_t, std::uint64_t, std::uint64_t) { ++count; });
    start[p + 1] = count;
  });
  for (std::size_t p = 0; p < pieces; ++p) start[p + 1] += start[p];
  entries.reserve(start[pieces]);
  touch_pages_on_pool(entries.data(), start[pieces] * sizeof(EdgeEntry));
  entries.resize(start[pieces]);
  parallel_blocks(pieces, [&](std::size_t p) {
    std::size_t at = start[p];
    merge_runs(forward, fcut[p], fcut[p + 1], backward, bcut[p], bcut[p + 1],
               [&](std::uint64_t key, std::uint64_t f, std::uint64_t b) {
                 entries[at++] = make_entry(key, f, b);
               });
  });
}

// Every side of the triangles on one thread: a->b with a < b into forward as (a, b), any other
// into backward as (b, a).
void split_sides(std::span<const Triangle> triangles, std::vector<std::uint64_t>& forward,
                 std::vector<std::uint64_t>& backward) {
  for (const Triangle& t : triangles) {
    each_side(t, [&](std::uint32_t x, std::uint32_t y) {
      if (x < y) {
        forward.push_back(pack(x, y));
      } else {
        backward.push_back(pack(y, x));
      }
    });
  }
}

}  // namespace

EdgeTable EdgeTable::build(std::span<const Triangle> triangles) {
  // Sides running lo -> hi and hi -> lo are sorted separately; a merge of the two sorted lists
  // then yields uses and balance per key without a map.
  std::vector<std::uint64_t> forward;
  std::vector<std::uint64_t> backward;
  EdgeTable table;
  const bool parallel =
      triangles.size() >= kParallelTriangles && tbb::this_task_arena::max_concurrency() >= 2;
  if (parallel) {
    split_sides_on_pool(triangles, forward, backward);
    tbb::parallel_invoke([&] { ov::kernel::sort_keys(forward); },
                         [&] { ov::kernel::sort_keys(backward); });
    merge_on_pool(forward, backward, table.entries_);
    return table;
  }
  forward.reserve(triangles.size() * 3 / 2 + 1);
  backward.reserve(triangles.size() * 3 / 2 + 1);
  split_sides(triangles, forward, backward);
  std::sort(forward.begin(), forward.end());
  std::sort(backward.begin(), backward.end());
  table.entries_.reserve(std::max(forward.size(), backward.size()));
  merge_runs(forward, 0, forward.size(), backward, 0, backward.size(),
             [&](std::uint64_t key, std::uint64_t f, std::uint64_t b) {
               table.entries_.push_back(make_entry(key, f, b));
             });
  return table;
}

bool EdgeTable::closed(std::span<const Triangle> triangles) {
  std::vector<std::uint64_t> forward;
  std::vector<std::uint64_t> backward;
  if (triangles.size() >= kParallelTriangles && tbb::this_task_arena::max_concurrency() >= 2) {
    split_sides_on_pool(triangles, forward, backward);
    if (forward.size() != backward.size()) return false;
    tbb::parallel_invoke([&] { ov::kernel::sort_keys(forward); },
                         [&] { ov::kernel::sort_keys(backward); });
    std::atomic<bool> differ{false};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, forward.size(), 4 * kSideBlock),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        if (differ.load(std::memory_order_relaxed)) return;
                        if (!std::equal(forward.begin() + static_cast<std::ptrdiff_t>(r.begin()),
                                        forward.begin() + static_cast<std::ptrdiff_t>(r.end()),
                                        backward.begin() + static_cast<std::ptrdiff_t>(r.begin())))
                          differ.store(true, std::memory_order_relaxed);
                      });
    return !differ.load();
  }
  split_sides(triangles, forward, backward);
  if (forward.size() != backward.size()) return false;
  std::sort(forward.begin(), forward.end());
  std::sort(backward.begin(), backward.end());
  return forward == backward;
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
