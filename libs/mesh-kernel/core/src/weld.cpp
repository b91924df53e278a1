// Welding of non-manifold input into soup-flagged solids.

#include "mesh-kernel/weld.hpp"

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include "impl_mesh_parallel.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/exact/degenerate_triangle.hpp"
#include "mesh-kernel/solid_status.hpp"

namespace ov::kernel::soup {

namespace {

struct PositionKey {
  std::uint64_t x, y, z;
  friend bool operator==(const PositionKey&, const PositionKey&) = default;
};

struct PositionKeyHash {
  std::size_t operator()(const PositionKey& k) const noexcept {
    std::uint64_t h = k.x * 0x9E3779B97F4A7C15ull;
    h ^= (h >> 29) ^ (k.y * 0xBF58476D1CE4E5B9ull);
    h ^= (h >> 31) ^ (k.z * 0x94D049BB133111EBull);
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
};

// -0.0 and +0.0 share one key.
std::uint64_t coordinate_bits(double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); }

constexpr SolidStatus kRefused = SolidStatus::NotClosed;

PositionKey key_of(const Vec3& p) {
  return {coordinate_bits(p.x), coordinate_bits(p.y), coordinate_bits(p.z)};
}

// For each vertex the smallest index with the same position (bit for bit, -0.0 as 0.0). An
// open-addressing table of vertex indices is filled on the pool, each slot of a position
// keeping the smallest index that reached it; then every vertex reads its position's slot.
std::vector<std::uint32_t> first_of_each_position(const std::vector<Vec3>& pos) {
  const std::size_t n = pos.size();
  std::vector<std::uint32_t> first;
  impl_mesh::sized_for_overwrite(first, n, std::uint32_t{0});
  if (n == 0) return first;
  constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  const std::size_t slots = std::bit_ceil(2 * n);
  const std::size_t mask = slots - 1;
  impl_mesh::PoolArray<std::uint32_t> table(slots, kEmpty);
  // The table is indexed by the low bits: the hash is mixed once more so that positions on a
  // grid (whose low mantissa bits are all zero) still spread over the slots.
  const auto hash = [](const PositionKey& k) {
    std::uint64_t h = PositionKeyHash{}(k);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return static_cast<std::size_t>(h ^ (h >> 33));
  };
  impl_mesh::for_each_index(n, [&](std::size_t v) {
    const PositionKey key = key_of(pos[v]);
    const auto mine = static_cast<std::uint32_t>(v);
    for (std::size_t s = hash(key) & mask;; s = (s + 1) & mask) {
      std::atomic_ref<std::uint32_t> slot(table[s]);
      std::uint32_t held = slot.load(std::memory_order_acquire);
      for (;;) {
        if (held == kEmpty) {
          if (slot.compare_exchange_weak(held, mine, std::memory_order_acq_rel)) return;
          continue;
        }
        if (!(key_of(pos[held]) == key)) break;
        // A slot only ever holds one position: the smaller index stays.
        if (held <= mine || slot.compare_exchange_weak(held, mine, std::memory_order_acq_rel))
          return;
      }
    }
  });
  impl_mesh::for_each_index(n, [&](std::size_t v) {
    const PositionKey key = key_of(pos[v]);
    for (std::size_t s = hash(key) & mask;; s = (s + 1) & mask) {
      const std::uint32_t held = table[s];
      if (key_of(pos[held]) == key) {
        first[v] = held;
        return;
      }
    }
  });
  return first;
}

// True when pred(i) holds for some i in [0, n).
template <class Pred>
bool any_of_index(std::size_t n, Pred&& pred) {
  std::atomic<bool> found{false};
  impl_mesh::for_each_block(n, std::size_t{1} << 14,
                            [&](std::size_t, std::size_t lo, std::size_t hi) {
                              for (std::size_t i = lo; i < hi; ++i)
                                if (pred(i)) {
                                  found.store(true, std::memory_order_relaxed);
                                  return;
                                }
                            });
  return found.load();
}

// The indices i < n for which chosen(i) holds, in increasing order; chosen is asked once each.
template <class Chosen>
std::vector<std::uint32_t> indices_where(std::size_t n, Chosen&& chosen) {
  impl_mesh::PoolArray<std::uint8_t> marks(n, impl_mesh::for_overwrite);
  impl_mesh::for_each_index(n, [&](std::size_t i) { marks[i] = chosen(i) ? 1 : 0; });
  std::vector<std::uint32_t> out;
  impl_mesh::number_in_order(
      n, [&](std::size_t i) { return marks[i] != 0; },
      [&](std::size_t total) { out.resize(total); },
      [&](std::size_t i, std::size_t k) { out[k] = static_cast<std::uint32_t>(i); });
  return out;
}

}  // namespace

SolidStatus weld_into_manifold(Solid& solid, std::span<const impl_mesh::TriangleVerts> props,
                               std::span<const impl_mesh::TriangleVerts> positions) {
  const bool separate = !positions.empty();
  const std::span<const impl_mesh::TriangleVerts> tris = separate ? positions : props;
  const std::size_t verts = solid.vert_pos.size();

  // 1. Welded ids: each vertex takes the first vertex with its position.
  const std::vector<std::uint32_t> welded = first_of_each_position(solid.vert_pos);

  // 2. Kept triangles. An index out of range reports at the first triangle holding one, as
  // the scan in order would.
  if (any_of_index(tris.size(), [&](std::size_t t) {
        const impl_mesh::TriangleVerts& c = tris[t];
        return c[0] >= verts || c[1] >= verts || c[2] >= verts;
      }))
    for (const impl_mesh::TriangleVerts& c : tris)
      for (const std::uint32_t v : c) checked_index(v, verts);
  const std::vector<std::uint32_t> kept = indices_where(tris.size(), [&](std::size_t t) {
    const impl_mesh::TriangleVerts& c = tris[t];
    const std::uint32_t w0 = welded[c[0]], w1 = welded[c[1]], w2 = welded[c[2]];
    if (w0 == w1 || w1 == w2 || w2 == w0) return false;
    const Vec3 a = solid.vert_pos[c[0]], b = solid.vert_pos[c[1]], d = solid.vert_pos[c[2]];
    return !robust::graph_geom::triangle_is_degenerate(
        {a.x, a.y, a.z, b.x, b.y, b.z, d.x, d.y, d.z});
  });
  // 3.
  if (kept.size() < 4) return kRefused;
  if (3 * kept.size() > static_cast<std::size_t>(INT32_MAX))
    internal_error("too many halfedges for 32-bit indices");

  // 4 and 6. Halfedges sorted by welded edge, each edge's group in halfedge order: every group
  // must hold as many halfedges one way as the other.
  struct EdgeUse {
    std::uint64_t key;  // smaller welded id << 32 | larger
    std::uint32_t halfedge;
    bool forward;  // runs from the smaller to the larger welded id
  };
  std::vector<EdgeUse> uses;
  impl_mesh::sized_for_overwrite(uses, 3 * kept.size(), EdgeUse{});
  impl_mesh::for_each_index(kept.size(), [&](std::size_t k) {
    const impl_mesh::TriangleVerts& c = tris[kept[k]];
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t a = welded[c[i]], b = welded[c[(i + 1) % 3]];
      const std::uint64_t key = (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
      uses[3 * k + i] = {key, static_cast<std::uint32_t>(3 * k + i), a < b};
    }
  });
  // (key, halfedge) orders the uses totally, so every sort gives the same order.
  const auto use_before = [](const EdgeUse& l, const EdgeUse& r) {
    return l.key != r.key ? l.key < r.key : l.halfedge < r.halfedge;
  };
  if (uses.size() < impl_mesh::kParallelItems || impl_mesh::pool_threads() < 2)
    std::sort(uses.begin(), uses.end(), use_before);
  else
    tbb::parallel_sort(uses.begin(), uses.end(), use_before);
  std::vector<Halfedge> he;
  impl_mesh::sized_for_overwrite(he, uses.size(), Halfedge{});
  // Each block pairs the groups that start in it (a group may run past the block's end); the
  // groups write disjoint halfedges.
  std::atomic<bool> unbalanced{false};
  impl_mesh::for_each_block(uses.size(), std::size_t{1} << 14,
                            [&](std::size_t, std::size_t lo, std::size_t hi) {
                              std::vector<std::uint32_t> fwd, bwd;
                              std::size_t g = lo;
                              while (g < hi && g > 0 && uses[g].key == uses[g - 1].key) ++g;
                              while (g < hi && !unbalanced.load(std::memory_order_relaxed)) {
                                std::size_t end = g;
                                fwd.clear();
                                bwd.clear();
                                for (; end < uses.size() && uses[end].key == uses[g].key; ++end)
                                  (uses[end].forward ? fwd : bwd).push_back(uses[end].halfedge);
                                if (fwd.size() != bwd.size()) {
                                  unbalanced.store(true, std::memory_order_relaxed);
                                  return;
                                }
                                for (std::size_t i = 0; i < fwd.size(); ++i) {
                                  he[fwd[i]].paired_halfedge = static_cast<std::int32_t>(bwd[i]);
                                  he[bwd[i]].paired_halfedge = static_cast<std::int32_t>(fwd[i]);
                                }
                                g = end;
                              }
                            });
  if (unbalanced.load()) return kRefused;

  // 5. Corners and references of the kept triangles.
  if (props.size() < tris.size())
    for (const std::uint32_t t : kept) checked_index(t, props.size());
  impl_mesh::for_each_index(kept.size(), [&](std::size_t k) {
    const std::uint32_t t = kept[k];
    const impl_mesh::TriangleVerts& c = tris[t];
    const impl_mesh::TriangleVerts& pc = props[t];
    for (int i = 0; i < 3; ++i) {
      Halfedge& h = he[3 * k + i];
      h.start_vert = static_cast<std::int32_t>(c[i]);
      h.end_vert = static_cast<std::int32_t>(c[(i + 1) % 3]);
      h.prop_vert = static_cast<std::int32_t>(separate ? pc[i] : c[i]);
    }
  });
  // Every kept triangle has a reference, or none keeps one.
  const bool with_refs = kept.empty() || kept.back() < solid.tri_ref.size();
  std::vector<TriRef> refs;
  if (with_refs) {
    impl_mesh::sized_for_overwrite(refs, kept.size(), TriRef{});
    impl_mesh::for_each_index(kept.size(),
                              [&](std::size_t k) { refs[k] = solid.tri_ref[kept[k]]; });
  }

  // 7 and 8.
  solid.halfedge = std::move(he);
  if (with_refs)
    solid.tri_ref = std::move(refs);
  else
    solid.tri_ref.clear();
  impl_mesh::sized_for_overwrite(solid.face_normal, kept.size(), Vec3{});
  impl_mesh::for_each_index(kept.size(), [&](std::size_t f) {
    const Vec3 p0 = solid.vert_pos[static_cast<std::size_t>(solid.halfedge[3 * f].start_vert)];
    const Vec3 p1 = solid.vert_pos[static_cast<std::size_t>(solid.halfedge[3 * f + 1].start_vert)];
    const Vec3 p2 = solid.vert_pos[static_cast<std::size_t>(solid.halfedge[3 * f + 2].start_vert)];
    const Vec3 n = cross(p1 - p0, p2 - p0);
    const double l2 = length2(n);
    solid.face_normal[f] = l2 > 0.0 ? n / std::sqrt(l2) : Vec3{};
  });
  solid.vert_normal.clear();
  solid.soup = true;
  return SolidStatus::NoError;
}

}  // namespace ov::kernel::soup
