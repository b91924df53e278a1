#include "mesh-kernel/face_op.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "coplanar_flood.hpp"
#include "impl_mesh_parallel.hpp"
#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel::face_op {

namespace {

// Below this many vertices the vertex normals are computed on the calling thread.
constexpr std::size_t kParallelVertices = 10000;

// Sort key for decreasing area: the bits of a non-negative double order like its value, so
// subtracting them from 2^63 - 1 orders larger areas first; a NaN area (non-finite positions)
// goes after every number.
std::uint64_t descending_key(double area2) {
  if (std::isnan(area2)) return UINT64_MAX;
  return (std::uint64_t{1} << 63) - 1 - std::bit_cast<std::uint64_t>(area2);
}

// The smallest outgoing halfedge of each vertex (-1: none). On a pool of threads the halfedges
// are scanned in parallel and each vertex keeps the atomic minimum, the same answer.
impl_mesh::PoolArray<std::int32_t> first_outgoing(const std::vector<Halfedge>& he,
                                                  std::size_t verts) {
  if (he.size() < impl_mesh::kParallelItems || impl_mesh::pool_threads() < 2) {
    impl_mesh::PoolArray<std::int32_t> first_out(verts, -1);
    for (std::size_t h = he.size(); h-- > 0;) {
      const std::int32_t s = he[h].start_vert;
      if (s >= 0 && static_cast<std::size_t>(s) < verts)
        first_out[static_cast<std::size_t>(s)] = static_cast<std::int32_t>(h);
    }
    return first_out;
  }
  impl_mesh::PoolArray<std::int32_t> first_out(verts, std::int32_t{INT32_MAX});
  impl_mesh::for_each_index(he.size(), [&](std::size_t h) {
    const std::int32_t s = he[h].start_vert;
    if (s < 0 || static_cast<std::size_t>(s) >= verts) return;
    std::atomic_ref<std::int32_t> slot(first_out[static_cast<std::size_t>(s)]);
    const auto mine = static_cast<std::int32_t>(h);
    std::int32_t seen = slot.load(std::memory_order_relaxed);
    while (mine < seen && !slot.compare_exchange_weak(seen, mine, std::memory_order_relaxed)) {
    }
  });
  impl_mesh::for_each_index(verts, [&](std::size_t v) {
    if (first_out[v] == INT32_MAX) first_out[v] = -1;
  });
  return first_out;
}

}  // namespace

void calculate_face_normals(Solid& solid) {
  const std::size_t faces = solid.halfedge.size() / 3;
  if (solid.face_normal.empty()) {
    // A fresh import's list: its pages are first touched on the pool, not by a serial fill.
    impl_mesh::sized_for_overwrite(solid.face_normal, faces, Vec3{0.0, 0.0, 1.0});
  } else {
    solid.face_normal.resize(faces, Vec3{0.0, 0.0, 1.0});
  }
  impl_mesh::for_each_index(solid.tri_ref.size(),
                            [&](std::size_t f) { solid.tri_ref[f].coplanar_id = -1; });

  // Each face writes only its own normal and key; a removed face keeps the key of area 0.
  std::vector<std::uint64_t> sort_key;
  impl_mesh::sized_for_overwrite(sort_key, faces, descending_key(0.0));
  impl_mesh::for_each_index(faces, [&](std::size_t f) {
    const Halfedge& h0 = solid.halfedge[3 * f];
    if (h0.start_vert < 0) return;
    const Vec3 p0 = at(solid.vert_pos, h0.start_vert);
    const Vec3 p1 = at(solid.vert_pos, h0.end_vert);
    const Vec3 p2 = at(solid.vert_pos, solid.halfedge[3 * f + 1].end_vert);
    const Vec3 c = cross(p1 - p0, p2 - p0);
    const double len = length(c);
    Vec3 n{c.x / len, c.y / len, c.z / len};
    if (std::isnan(n.x)) n = {0.0, 0.0, 1.0};
    solid.face_normal[f] = n;
    sort_key[f] = descending_key(length2(c));
  });
  flood_coplanar_groups(solid, sort_key);
}

void calculate_normals(Solid& solid) {
  calculate_face_normals(solid);
  calculate_vert_normals(solid);
}

void calculate_vert_normals(Solid& solid) {
  const std::size_t verts = solid.vert_pos.size();
  // Every vertex's normal is written below.
  if (solid.vert_normal.size() != verts)
    impl_mesh::sized_for_overwrite(solid.vert_normal, verts, Vec3{});
  const std::vector<Halfedge>& he = solid.halfedge;
  const impl_mesh::PoolArray<std::int32_t> first_out = first_outgoing(he, verts);
  const std::vector<Vec3>& pos = solid.vert_pos;
  const std::vector<Vec3>& face_normal = solid.face_normal;
  auto in_range = [verts](std::int32_t v) { return v >= 0 && static_cast<std::size_t>(v) < verts; };
  // The edge from a fan's vertex to its neighbour w, its length and its direction: a function
  // of w alone within one fan.
  struct Spoke {
    std::int32_t to = -1;
    double length = 0.0;
    Vec3 unit{};
  };
  auto normal_of = [&](std::size_t v) -> Vec3 {
    const std::int32_t a = first_out[v];
    if (a < 0) return {0.0, 0.0, 0.0};
    const Vec3 p = pos[v];
    auto spoke = [&](std::int32_t w) {
      const Vec3 e = pos[static_cast<std::size_t>(w)] - p;
      const double l = length(e);
      return Spoke{w, l, e / l};
    };
    // Around a closed fan each triangle's second spoke is the next one's first: it is kept
    // for the next step instead of being computed twice.
    Spoke kept;
    Vec3 sum{0.0, 0.0, 0.0};
    std::int32_t b = a;
    std::size_t steps = 0;
    do {
      const std::int32_t pair = at(he, b).paired_halfedge;
      if (pair < 0) break;
      if (++steps > he.size()) internal_error("vertex fan does not close");
      b = next_halfedge(pair);
      const std::int32_t bv = at(he, b).end_vert;
      const std::int32_t cv = at(he, next_halfedge(b)).end_vert;
      const std::size_t face = static_cast<std::size_t>(b / 3);
      if (!in_range(bv) || !in_range(cv) || face >= face_normal.size()) continue;
      const Spoke s1 = spoke(bv);
      const Spoke s2 = kept.to == cv ? kept : spoke(cv);
      kept = s1;
      const double l1 = s1.length, l2 = s2.length;
      if (l1 == 0.0 || l2 == 0.0) continue;
      const Vec3 u1 = s1.unit, u2 = s2.unit;
      if (!std::isfinite(u1.x) || !std::isfinite(u2.x)) continue;
      const double angle = std::acos(std::clamp(dot(u1, u2), -1.0, 1.0));
      if (!std::isfinite(angle)) continue;
      sum = sum + face_normal[face] * angle;
    } while (b != a);
    const double l2sum = length2(sum);
    return l2sum > 0.0 ? sum / std::sqrt(l2sum) : Vec3{0.0, 0.0, 0.0};
  };
  if (verts < kParallelVertices) {
    for (std::size_t v = 0; v < verts; ++v) solid.vert_normal[v] = normal_of(v);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, verts),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t v = r.begin(); v < r.end(); ++v)
                          solid.vert_normal[v] = normal_of(v);
                      });
  }
}

Projection axis_aligned_projection(Vec3 n) {
  const double ax = std::abs(n.x), ay = std::abs(n.y), az = std::abs(n.z);
  if (az > ax && az > ay) {
    const double s = n.z < 0.0 ? -1.0 : 1.0;
    return {{s, 0.0, 0.0}, {0.0, 1.0, 0.0}};
  }
  if (ay > ax) {
    const double s = n.y < 0.0 ? -1.0 : 1.0;
    return {{0.0, 0.0, s}, {1.0, 0.0, 0.0}};
  }
  const double s = n.x < 0.0 ? -1.0 : 1.0;
  return {{0.0, s, 0.0}, {0.0, 0.0, 1.0}};
}

std::vector<std::vector<std::int32_t>> assemble_loops(std::span<const Halfedge> halfedges,
                                                      std::size_t count, std::size_t first) {
  if (first + count > halfedges.size())
    index_out_of_range(static_cast<std::int64_t>(first + count), halfedges.size());
  // The face's halfedges grouped by start vertex (groups ascending, face order within each);
  // each group is consumed from its front. Faces are small, so flat arrays beat a tree.
  struct Item {
    std::int32_t start;
    std::int32_t halfedge;
  };
  std::vector<Item> items(count);
  for (std::size_t i = 0; i < count; ++i)
    items[i] = {halfedges[first + i].start_vert, static_cast<std::int32_t>(first + i)};
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.start < b.start; });
  // Group g covers items[group_begin[g] .. group_begin[g + 1]); head[g] is its next entry.
  std::vector<std::size_t> group_begin;
  for (std::size_t i = 0; i < count; ++i)
    if (i == 0 || items[i].start != items[i - 1].start) group_begin.push_back(i);
  const std::size_t groups = group_begin.size();
  group_begin.push_back(count);
  std::vector<std::size_t> head(group_begin.begin(), group_begin.end() - 1);
  auto group_of = [&](std::int32_t vert) -> std::size_t {
    std::size_t lo = 0, hi = groups;
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (items[group_begin[mid]].start < vert)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo == groups || items[group_begin[lo]].start != vert || head[lo] == group_begin[lo + 1])
      internal_error("non-manifold edge");
    return lo;
  };

  std::vector<std::vector<std::int32_t>> loops;
  std::size_t lowest = 0;  // groups below it are used up
  for (;;) {
    while (lowest < groups && head[lowest] == group_begin[lowest + 1]) ++lowest;
    if (lowest == groups) break;
    const std::int32_t start = items[head[lowest]].halfedge;
    std::vector<std::int32_t> loop{start};
    std::int32_t current = start;
    for (;;) {
      const std::size_t g = group_of(halfedges[static_cast<std::size_t>(current)].end_vert);
      const std::int32_t h = items[head[g]++].halfedge;
      if (h == start) break;
      loop.push_back(h);
      current = h;
    }
    loops.push_back(std::move(loop));
  }
  return loops;
}

IndexedPolygons project_loops(const std::vector<std::vector<std::int32_t>>& loops,
                              std::span<const Halfedge> halfedges,
                              const std::vector<Vec3>& vert_pos, const Projection& projection) {
  IndexedPolygons rings;
  rings.reserve(loops.size());
  for (const auto& loop : loops) {
    std::vector<IndexedPoint2>& ring = rings.emplace_back();
    ring.reserve(loop.size());
    for (const std::int32_t h : loop) {
      const Vec2 p = projection.apply(at(vert_pos, at(halfedges, h).start_vert));
      ring.push_back({p.x, p.y, h});
    }
  }
  return rings;
}

void reorder_halfedges(Solid& solid) {
  std::vector<Halfedge>& he = solid.halfedge;
  if (he.size() < 3) return;
  const std::size_t faces = he.size() / 3;
  impl_mesh::for_each_index(faces, [&](std::size_t f) {
    if (he[3 * f].start_vert < 0) return;
    std::size_t lowest = 0;
    for (std::size_t k = 1; k < 3; ++k)
      if (he[3 * f + k].start_vert < he[3 * f + lowest].start_vert) lowest = k;
    std::rotate(he.begin() + static_cast<std::ptrdiff_t>(3 * f),
                he.begin() + static_cast<std::ptrdiff_t>(3 * f + lowest),
                he.begin() + static_cast<std::ptrdiff_t>(3 * f + 3));
  });
  // Each triangle rewrites only its own pair fields and reads only end vertices, which the
  // rotation above has settled.
  impl_mesh::for_each_index(faces, [&](std::size_t f) {
    if (he[3 * f].start_vert < 0) return;
    for (std::size_t k = 0; k < 3; ++k) {
      Halfedge& h = he[3 * f + k];
      if (h.start_vert < 0 || h.paired_halfedge < 0) continue;
      const std::size_t other = checked_index(h.paired_halfedge, he.size()) / 3;
      std::int32_t match = -1;
      for (std::size_t j = 0; j < 3; ++j) {
        if (he[3 * other + j].end_vert == h.start_vert) {
          match = static_cast<std::int32_t>(3 * other + j);
          break;
        }
      }
      h.paired_halfedge = match;
    }
  });
}

}  // namespace ov::kernel::face_op
