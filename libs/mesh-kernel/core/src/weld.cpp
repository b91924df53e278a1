// Welding of non-manifold input into soup-flagged solids.

#include "mesh-kernel/weld.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>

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

}  // namespace

SolidStatus weld_into_manifold(Solid& solid, std::span<const impl_mesh::TriangleVerts> props,
                               std::span<const impl_mesh::TriangleVerts> positions) {
  const bool separate = !positions.empty();
  const std::span<const impl_mesh::TriangleVerts> tris = separate ? positions : props;
  const std::size_t verts = solid.vert_pos.size();

  // 1. Welded ids.
  std::vector<std::uint32_t> welded(verts);
  {
    std::unordered_map<PositionKey, std::uint32_t, PositionKeyHash> first;
    first.reserve(verts);
    for (std::size_t v = 0; v < verts; ++v) {
      const Vec3 p = solid.vert_pos[v];
      const PositionKey key{coordinate_bits(p.x), coordinate_bits(p.y), coordinate_bits(p.z)};
      welded[v] = first.try_emplace(key, static_cast<std::uint32_t>(v)).first->second;
    }
  }

  // 2. Kept triangles.
  std::vector<std::uint32_t> kept;
  kept.reserve(tris.size());
  for (std::size_t t = 0; t < tris.size(); ++t) {
    const impl_mesh::TriangleVerts& c = tris[t];
    for (const std::uint32_t v : c) checked_index(v, verts);
    const std::uint32_t w0 = welded[c[0]], w1 = welded[c[1]], w2 = welded[c[2]];
    if (w0 == w1 || w1 == w2 || w2 == w0) continue;
    const Vec3 a = solid.vert_pos[c[0]], b = solid.vert_pos[c[1]], d = solid.vert_pos[c[2]];
    if (robust::graph_geom::triangle_is_degenerate({a.x, a.y, a.z, b.x, b.y, b.z, d.x, d.y, d.z}))
      continue;
    kept.push_back(static_cast<std::uint32_t>(t));
  }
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
  uses.reserve(3 * kept.size());
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const impl_mesh::TriangleVerts& c = tris[kept[k]];
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t a = welded[c[i]], b = welded[c[(i + 1) % 3]];
      const std::uint64_t key = (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
      uses.push_back({key, static_cast<std::uint32_t>(3 * k + i), a < b});
    }
  }
  std::sort(uses.begin(), uses.end(), [](const EdgeUse& l, const EdgeUse& r) {
    return l.key != r.key ? l.key < r.key : l.halfedge < r.halfedge;
  });
  std::vector<Halfedge> he(uses.size());
  std::vector<std::uint32_t> fwd, bwd;
  for (std::size_t g = 0; g < uses.size();) {
    std::size_t end = g;
    fwd.clear();
    bwd.clear();
    for (; end < uses.size() && uses[end].key == uses[g].key; ++end)
      (uses[end].forward ? fwd : bwd).push_back(uses[end].halfedge);
    if (fwd.size() != bwd.size()) return kRefused;
    for (std::size_t i = 0; i < fwd.size(); ++i) {
      he[fwd[i]].paired_halfedge = static_cast<std::int32_t>(bwd[i]);
      he[bwd[i]].paired_halfedge = static_cast<std::int32_t>(fwd[i]);
    }
    g = end;
  }

  // 5. Corners and references of the kept triangles.
  std::vector<TriRef> refs;
  refs.reserve(kept.size());
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const std::uint32_t t = kept[k];
    const impl_mesh::TriangleVerts& c = tris[t];
    const impl_mesh::TriangleVerts& pc = props[checked_index(t, props.size())];
    for (int i = 0; i < 3; ++i) {
      Halfedge& h = he[3 * k + i];
      h.start_vert = static_cast<std::int32_t>(c[i]);
      h.end_vert = static_cast<std::int32_t>(c[(i + 1) % 3]);
      h.prop_vert = static_cast<std::int32_t>(separate ? pc[i] : c[i]);
    }
    if (t < solid.tri_ref.size()) refs.push_back(solid.tri_ref[t]);
  }

  // 7 and 8.
  solid.halfedge = std::move(he);
  if (refs.size() == kept.size())
    solid.tri_ref = std::move(refs);
  else
    solid.tri_ref.clear();
  solid.face_normal.assign(kept.size(), Vec3{});
  for (std::size_t f = 0; f < kept.size(); ++f) {
    const Vec3 p0 = solid.vert_pos[static_cast<std::size_t>(solid.halfedge[3 * f].start_vert)];
    const Vec3 p1 = solid.vert_pos[static_cast<std::size_t>(solid.halfedge[3 * f + 1].start_vert)];
    const Vec3 p2 = solid.vert_pos[static_cast<std::size_t>(solid.halfedge[3 * f + 2].start_vert)];
    const Vec3 n = cross(p1 - p0, p2 - p0);
    const double l2 = length2(n);
    if (l2 > 0.0) solid.face_normal[f] = n / std::sqrt(l2);
  }
  solid.vert_normal.clear();
  solid.soup = true;
  return SolidStatus::NoError;
}

}  // namespace ov::kernel::soup
