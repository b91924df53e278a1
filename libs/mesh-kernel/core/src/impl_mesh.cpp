#include "mesh-kernel/impl_mesh.hpp"

#include <algorithm>
#include <atomic>

#include "impl_mesh_parallel.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "stable_order.hpp"

namespace ov::kernel::impl_mesh {

namespace {

// Bit 63 set for a forward halfedge (start < end); bits 32..62 the smaller vertex, bits 0..31
// the larger: backward halfedges sort first and each edge's two directions line up.
std::uint64_t edge_key(const Halfedge& h) {
  const auto s = static_cast<std::uint32_t>(h.start_vert);
  const auto e = static_cast<std::uint32_t>(h.end_vert);
  const std::uint64_t forward = s < e ? std::uint64_t{1} << 63 : 0;
  const std::uint64_t lo = std::min(s, e);
  const std::uint64_t hi = std::max(s, e);
  return forward | ((lo & 0x7FFFFFFFu) << 32) | hi;
}

// The halfedges ordered by edge_key, equal keys in index order, as stable_order_by_key gives
// them, without a comparison sort of every key: the keys are grouped by their high word
// (direction and smaller vertex, few keys each) by counting, and each group is then sorted by
// (larger vertex, index). That is a total order, so the order in which a group is filled
// leaves no trace: on the pool the groups are filled in any order, on one thread in index
// order with plain counters, and the order is the same on any number of threads. Keys whose
// smaller vertices are too spread out for a table of groups go to stable_order_by_key.
std::vector<std::uint32_t> edge_order(const std::vector<std::uint64_t>& keys) {
  const std::size_t n = keys.size();
  const bool parallel = n >= kParallelItems && pool_threads() >= 2;
  const auto smaller = [](std::uint64_t key) { return (key >> 32) & 0x7FFFFFFFu; };
  std::uint64_t most = 0;
  if (parallel) {
    std::atomic<std::uint64_t> found{0};
    for_each_block(n, std::size_t{1} << 15, [&](std::size_t, std::size_t lo, std::size_t hi) {
      std::uint64_t m = 0;
      for (std::size_t i = lo; i < hi; ++i) m = std::max(m, smaller(keys[i]));
      std::uint64_t seen = found.load(std::memory_order_relaxed);
      while (seen < m && !found.compare_exchange_weak(seen, m, std::memory_order_relaxed)) {
      }
    });
    most = found.load();
  } else {
    for (const std::uint64_t key : keys) most = std::max(most, smaller(key));
  }
  const std::uint64_t per_direction = most + 1;
  if (per_direction > 2 * n + 1024) return stable_order_by_key(keys);
  const std::size_t groups = static_cast<std::size_t>(2 * per_direction);
  const auto group_of = [&](std::uint64_t key) {
    return static_cast<std::size_t>((key >> 63) * per_direction + smaller(key));
  };
  PoolArray<std::uint32_t> size(groups, 0u);
  if (parallel) {
    for_each_index(n, [&](std::size_t i) {
      std::atomic_ref<std::uint32_t>(size[group_of(keys[i])])
          .fetch_add(1, std::memory_order_relaxed);
    });
  } else {
    for (const std::uint64_t key : keys) ++size[group_of(key)];
  }
  // Each group's running sum is its cursor while it is filled, and then its end: a soup's
  // groups are twice its corners, so no second table of them is made.
  PoolArray<std::size_t> end =
      running_sums(groups, [&](std::size_t g) -> std::size_t { return size[g]; });
  std::vector<std::uint32_t> order;
  sized_for_overwrite(order, n, std::uint32_t{0});
  if (parallel) {
    for_each_index(n, [&](std::size_t i) {
      const std::size_t at = std::atomic_ref<std::size_t>(end[group_of(keys[i])])
                                 .fetch_add(1, std::memory_order_relaxed);
      order[at] = static_cast<std::uint32_t>(i);
    });
  } else {
    for (std::size_t i = 0; i < n; ++i)
      order[end[group_of(keys[i])]++] = static_cast<std::uint32_t>(i);
  }
  const auto before = [&](std::uint32_t a, std::uint32_t b) {
    return keys[a] < keys[b] || (keys[a] == keys[b] && a < b);
  };
  for_each_index(groups, [&](std::size_t g) {
    if (size[g] < 2) return;
    const auto last = order.begin() + static_cast<std::ptrdiff_t>(end[g]);
    const auto first = last - size[g];
    // Groups are a few halfedges each: an insertion sort beats the general sort there.
    if (size[g] <= 16) {
      for (auto it = first + 1; it != last; ++it)
        for (auto j = it; j != first && before(*j, *(j - 1)); --j) std::iter_swap(j, j - 1);
      return;
    }
    std::sort(first, last, before);
  });
  return order;
}

}  // namespace

void create_halfedges(Solid& solid, const std::vector<TriangleVerts>& props,
                      const std::vector<TriangleVerts>* positions) {
  solid.self_intersection.reset();
  solid.halfedge.clear();
  const std::size_t n = props.size();
  if (n == 0) return;
  if (positions != nullptr && positions->size() < n)
    internal_error("position triangle list shorter than property triangle list");
  const std::vector<TriangleVerts>& pos = positions != nullptr ? *positions : props;
  const std::size_t count = 3 * n;
  if (count > static_cast<std::size_t>(INT32_MAX))
    internal_error("too many halfedges for 32-bit indices");

  // Each triangle writes only its own three halfedges and keys.
  std::vector<Halfedge>& he = solid.halfedge;
  sized_for_overwrite(he, count, Halfedge{});
  std::vector<std::uint64_t> keys;
  sized_for_overwrite(keys, count, std::uint64_t{0});
  for_each_index(n, [&](std::size_t f) {
    for (std::size_t k = 0; k < 3; ++k) {
      const Halfedge h{static_cast<std::int32_t>(pos[f][k]),
                       static_cast<std::int32_t>(pos[f][(k + 1) % 3]), -1,
                       static_cast<std::int32_t>(props[f][k])};
      he[3 * f + k] = h;
      keys[3 * f + k] = edge_key(h);
    }
  });
  std::vector<std::uint32_t> order = edge_order(keys);
  keys = {};

  const std::size_t h = count / 2;
  impl_mesh::PoolArray<std::uint8_t> marked(count, std::uint8_t{0});
  auto same_edge = [&](std::uint32_t a, std::uint32_t b) {
    return he[a].start_vert == he[b].start_vert && he[a].end_vert == he[b].end_vert;
  };
  auto third_corner = [&](std::uint32_t x) {
    return he[static_cast<std::size_t>(next_halfedge(static_cast<std::int32_t>(x)))].end_vert;
  };
  // The reversed halfedges that backward halfedge order[k] may be matched with: the entries
  // from h + run_start on (run_start: where k's run of equal edges begins) while they run
  // from its end to its start. Calls visit(g) for each until visit returns true.
  auto scan_reversed = [&](std::size_t k, std::size_t run_start, auto&& visit) {
    const std::uint32_t u = order[k];
    for (std::size_t g = run_start; h + g < count; ++g) {
      const std::uint32_t w = order[h + g];
      if (he[w].start_vert != he[u].end_vert || he[w].end_vert != he[u].start_vert) return;
      if (visit(g)) return;
    }
  };
  // Opposite duplicate faces: a backward halfedge whose face has a twin with the same three
  // vertices in opposite order is matched with the twin's halfedge, and both are removed.
  // Most meshes have none: every run of equal edges is first checked on the pool for any
  // candidate pair, on the unchanged order, and the matching pass (serial, as its swaps feed
  // later steps) runs only when one exists. Without a candidate it would change nothing.
  std::atomic<bool> candidate{false};
  for_each_index(h, [&](std::size_t run_start) {
    if (run_start > 0 && same_edge(order[run_start], order[run_start - 1])) return;
    for (std::size_t k = run_start; k < h && same_edge(order[k], order[run_start]); ++k) {
      const std::int32_t corner = third_corner(order[k]);
      scan_reversed(k, run_start, [&](std::size_t g) {
        if (third_corner(order[h + g]) != corner) return false;
        candidate.store(true, std::memory_order_relaxed);
        return true;
      });
    }
  });
  if (candidate.load()) {
    std::size_t run_start = 0;
    for (std::size_t k = 0; k < h; ++k) {
      if (k > 0 && !same_edge(order[k], order[k - 1])) run_start = k;
      const std::uint32_t u = order[k];
      scan_reversed(k, run_start, [&](std::size_t g) {
        const std::uint32_t w = order[h + g];
        if (marked[w] || third_corner(w) != third_corner(u)) return false;
        marked[u] = 1;
        marked[w] = 1;
        std::swap(order[h + g], order[h + k]);
        return true;
      });
    }
  }
  // order is a permutation, so each l writes two halfedges no other l touches.
  for_each_index(h, [&](std::size_t l) {
    const std::uint32_t u = order[l];
    const std::uint32_t w = order[h + l];
    if (marked[u]) {
      he[u] = {-1, -1, -1, 0};
      he[w] = {-1, -1, -1, 0};
    } else {
      he[u].paired_halfedge = static_cast<std::int32_t>(w);
      he[w].paired_halfedge = static_cast<std::int32_t>(u);
    }
  });
}

}  // namespace ov::kernel::impl_mesh
