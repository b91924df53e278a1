#include "mesh-kernel/impl_mesh.hpp"

#include <algorithm>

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

  std::vector<Halfedge>& he = solid.halfedge;
  he.resize(count);
  for (std::size_t f = 0; f < n; ++f) {
    for (int k = 0; k < 3; ++k) {
      he[3 * f + k] = {static_cast<std::int32_t>(pos[f][k]),
                       static_cast<std::int32_t>(pos[f][(k + 1) % 3]), -1,
                       static_cast<std::int32_t>(props[f][k])};
    }
  }

  std::vector<std::uint64_t> keys(count);
  for (std::size_t i = 0; i < count; ++i) keys[i] = edge_key(he[i]);
  std::vector<std::uint32_t> order = stable_order_by_key(keys);
  keys = {};

  const std::size_t h = count / 2;
  std::vector<std::uint8_t> marked(count, 0);
  auto same_edge = [&](std::uint32_t a, std::uint32_t b) {
    return he[a].start_vert == he[b].start_vert && he[a].end_vert == he[b].end_vert;
  };
  auto third_corner = [&](std::uint32_t x) {
    return he[static_cast<std::size_t>(next_halfedge(static_cast<std::int32_t>(x)))].end_vert;
  };
  // Opposite duplicate faces: a backward halfedge whose face has a twin with the same three
  // vertices in opposite order is matched with the twin's halfedge, and both are removed.
  std::size_t run_start = 0;
  for (std::size_t k = 0; k < h; ++k) {
    if (k > 0 && !same_edge(order[k], order[k - 1])) run_start = k;
    const std::uint32_t u = order[k];
    const std::int32_t s = he[u].start_vert;
    const std::int32_t e = he[u].end_vert;
    for (std::size_t g = run_start; h + g < count; ++g) {
      const std::uint32_t w = order[h + g];
      if (he[w].start_vert != e || he[w].end_vert != s) break;
      if (marked[w]) continue;
      if (third_corner(w) == third_corner(u)) {
        marked[u] = 1;
        marked[w] = 1;
        std::swap(order[h + g], order[h + k]);
        break;
      }
    }
  }
  for (std::size_t l = 0; l < h; ++l) {
    const std::uint32_t u = order[l];
    const std::uint32_t w = order[h + l];
    if (marked[u]) {
      he[u] = {-1, -1, -1, 0};
      he[w] = {-1, -1, -1, 0};
    } else {
      he[u].paired_halfedge = static_cast<std::int32_t>(w);
      he[w].paired_halfedge = static_cast<std::int32_t>(u);
    }
  }
}

}  // namespace ov::kernel::impl_mesh
