// The two per-direction stages of the fast Boolean: edge-face crossings and winding numbers.

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_for_each.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>

#include "impl_mesh_parallel.hpp"
#include "mesh-kernel/boolean3_kernels.hpp"
#include "mesh-kernel/concurrent_disjoint_sets.hpp"
#include "mesh-kernel/face_collider.hpp"
#include "stable_order.hpp"

namespace ov::kernel::boolean3_kernels {
namespace {

constexpr std::size_t kParallelEdges = 10000;
constexpr std::size_t kParallelRoots = 1000;
// Fixed block size of the parallel loops: the blocks, not the threads, decide the merge order.
constexpr std::size_t kBlock = 1024;
// Leaf pairs a walk of the face-pair query visits between two hand-offs of its waiting work.
constexpr std::size_t kHandOffLeafPairs = 4096;
// Crossings from which a direction's list is ordered on the pool.
constexpr std::size_t kParallelSortedCrossings = std::size_t{1} << 15;

// The parts' lists one after another, the parts emptied.
Crossings concatenated(std::vector<Crossings>& parts) {
  std::size_t total = 0;
  for (const Crossings& c : parts) total += c.pairs.size();
  Crossings all;
  all.pairs.reserve(total);
  all.counts.reserve(total);
  all.points.reserve(total);
  for (Crossings& c : parts) {
    all.pairs.insert(all.pairs.end(), c.pairs.begin(), c.pairs.end());
    all.counts.insert(all.counts.end(), c.counts.begin(), c.counts.end());
    all.points.insert(all.points.end(), c.points.begin(), c.points.end());
    c = Crossings{};
  }
  return all;
}

// The box of halfedge h of X's edge, or nothing for a backward halfedge or an edge without
// coordinates: the query box of edge_crossings.
std::optional<Box> forward_edge_box(const Solid& x, std::int32_t h) {
  const Halfedge& e = at(x.halfedge, h);
  if (e.start_vert >= e.end_vert) return std::nullopt;
  Box box;
  box.unite(at(x.vert_pos, e.start_vert));
  box.unite(at(x.vert_pos, e.end_vert));
  if (box.inverted()) return std::nullopt;
  return box;
}

// Appends the crossing of forward halfedge h of X with face f of Y, if they cross.
void add_crossing(std::int32_t h, std::int32_t f, const Solid& sp, const Solid& sq, bool is_union,
                  bool p_to_q, Crossings& out) {
  const EdgeFace c = p_to_q ? edge_face_crossing(h, f, sp, sq, sp, sq, is_union, true)
                            : edge_face_crossing(h, f, sq, sp, sp, sq, is_union, false);
  if (!std::isfinite(c.point.x)) return;
  out.pairs.push_back(p_to_q ? std::pair{h, f} : std::pair{f, h});
  out.counts.push_back(c.count);
  out.points.push_back(c.point);
}

// True when X's face Collider has a leaf for every face: its boxes then enclose X's edges, and
// the pair query of the two trees finds every (edge, face) whose boxes overlap.
bool collider_covers_faces(const Solid& x) {
  return !x.collider.empty() && x.collider.leaf_count() == x.halfedge.size() / 3;
}

// Appends the crossings of the forward halfedges of face fx of X with face fy of Y (whose box
// is `face`) whose boxes overlap it, as edge_crossings tests them.
void add_face_crossings(std::uint32_t fx, std::uint32_t fy, const Box& face, const Solid& sp,
                        const Solid& sq, bool is_union, bool p_to_q, Crossings& out) {
  const Solid& x = p_to_q ? sp : sq;
  const auto f = static_cast<std::int32_t>(fy);
  for (std::int32_t h = 3 * static_cast<std::int32_t>(fx), end = h + 3; h < end; ++h) {
    const std::optional<Box> edge = forward_edge_box(x, h);
    if (edge && face.overlaps(*edge)) add_crossing(h, f, sp, sq, is_union, p_to_q, out);
  }
}

// The crossings of P's edges with Q's faces (when pq) and of Q's edges with P's faces (when
// qp), from the overlapping (face of P, face of Q) leaf pairs of the two solids' trees: an
// edge is tested against exactly the faces whose boxes its box overlaps, as edge_crossings
// queries them, but the two trees are walked together, so regions far from the other
// solid's surface are left at the top of the trees instead of being queried edge by edge,
// and one walk serves both directions. Each edge is taken from the face of its forward
// halfedge, so every (edge, face) is tested once. The edges' solid must have a Collider leaf
// for every face (collider_covers_faces). Unordered: parts of the walk run on the pool.
std::optional<std::pair<Crossings, Crossings>> crossings_by_face_pairs(
    const Solid& sp, const Solid& sq, bool is_union, bool pq, bool qp, const CancelFlag* cancel) {
  const bool parallel = std::max(sp.halfedge.size(), sq.halfedge.size()) >= kParallelEdges &&
                        impl_mesh::pool_threads() >= 2;
  // A walk of two small trees reads each leaf's box many times (once per node pair it is
  // split against, once more per face pair for the edges' test): small solids' face boxes are
  // taken once here. Large ones keep recomputing them, as most of their faces are never
  // reached. The boxes are the same either way.
  std::vector<Box> boxes_p, boxes_q;
  if (!parallel) {
    const auto all_boxes = [](const Solid& s, std::vector<Box>& out) {
      out.resize(s.halfedge.size() / 3);
      for (std::size_t f = 0; f < out.size(); ++f) out[f] = face_box(s, f);
    };
    all_boxes(sp, boxes_p);
    all_boxes(sq, boxes_q);
  }
  const auto p_box = [&](std::uint32_t f) {
    return boxes_p.empty() ? face_box(sp, f) : boxes_p[checked_index(f, boxes_p.size())];
  };
  const auto q_box = [&](std::uint32_t f) {
    return boxes_q.empty() ? face_box(sq, f) : boxes_q[checked_index(f, boxes_q.size())];
  };
  // The parts are found on the calling thread, so only as many as keep the pool busy; they
  // only split the work, the crossings are sorted afterwards.
  const std::vector<Collider::NodePair> parts = sp.collider.pair_query_parts(
      sq.collider, p_box, q_box, parallel ? 16 * impl_mesh::pool_threads() : 1);
  std::atomic<bool> stopped{false};
  const auto stop_here = [&] {
    if (stopped.load(std::memory_order_relaxed)) return true;
    if (!is_cancelled(cancel)) return false;
    stopped.store(true, std::memory_order_relaxed);
    return true;
  };
  const auto visitor = [&](Crossings& to_pq, Crossings& to_qp) {
    return [&](std::uint32_t fp, std::uint32_t fq) {
      if (pq) add_face_crossings(fp, fq, q_box(fq), sp, sq, is_union, true, to_pq);
      if (qp) add_face_crossings(fq, fp, p_box(fp), sp, sq, is_union, false, to_qp);
    };
  };
  std::vector<Crossings> found_pq, found_qp;
  if (parallel) {
    // The crossings of a dense region (stones set close together in a large base) can sit
    // below a few of the parts: a walk hands half of what it still has to the pool every few
    // thousand leaf pairs, so the threads share it. Each thread collects into lists of its
    // own; the lists are ordered afterwards, so which thread found a crossing does not matter.
    struct Found {
      Crossings pq, qp;
    };
    tbb::enumerable_thread_specific<Found> local;
    tbb::parallel_for_each(parts.begin(), parts.end(),
                           [&](Collider::NodePair start, tbb::feeder<Collider::NodePair>& feeder) {
                             if (stop_here()) return;
                             Found& mine = local.local();
                             sp.collider.query_pairs_sharing(
                                 start, sq.collider, p_box, q_box, visitor(mine.pq, mine.qp),
                                 kHandOffLeafPairs,
                                 [&](Collider::NodePair pair) { feeder.add(pair); });
                           });
    for (Found& f : local) {
      found_pq.push_back(std::move(f.pq));
      found_qp.push_back(std::move(f.qp));
    }
  } else {
    found_pq.resize(parts.size());
    found_qp.resize(parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (stop_here()) break;
      sp.collider.query_pairs_from(parts[k], sq.collider, p_box, q_box,
                                   visitor(found_pq[k], found_qp[k]));
    }
  }
  if (stopped.load() || is_cancelled(cancel)) return std::nullopt;
  return std::pair{concatenated(found_pq), concatenated(found_qp)};
}

// Orders a direction's list by (edge, face): the edge-by-edge walk gives it nearly sorted
// already, the pair walk in the order of its parts.
void sort_by_edge(Crossings& all, bool p_to_q) {
  auto key = [p_to_q](const std::pair<std::int32_t, std::int32_t>& pr) {
    return p_to_q ? pr : std::pair{pr.second, pr.first};
  };
  const std::size_t m = all.pairs.size();
  bool sorted = true;
  for (std::size_t i = 1; i < m && sorted; ++i)
    sorted = !(key(all.pairs[i]) < key(all.pairs[i - 1]));
  if (sorted) return;
  // Edges and faces are indices (never negative), so the pair (edge, face) orders as the
  // unsigned 64-bit key edge * 2^32 + face; the stable order of the keys is the stable sort
  // of the pairs, and a long list has it taken on the pool.
  const bool on_pool = m >= kParallelSortedCrossings && impl_mesh::pool_threads() >= 2 &&
                       m <= std::numeric_limits<std::uint32_t>::max() &&
                       std::all_of(all.pairs.begin(), all.pairs.end(),
                                   [](const auto& pr) { return pr.first >= 0 && pr.second >= 0; });
  std::vector<std::uint32_t> order;
  if (on_pool) {
    std::vector<std::uint64_t> keys(m);
    impl_mesh::for_each_index(m, [&](std::size_t i) {
      const auto [a, b] = key(all.pairs[i]);
      keys[i] = (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint32_t>(b);
    });
    order = stable_order_by_key(keys);
  } else {
    order.resize(m);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return key(all.pairs[a]) < key(all.pairs[b]);
    });
  }
  Crossings sorted_all;
  impl_mesh::sized_for_overwrite(sorted_all.pairs, m, std::pair<std::int32_t, std::int32_t>{});
  impl_mesh::sized_for_overwrite(sorted_all.counts, m, std::int32_t{0});
  impl_mesh::sized_for_overwrite(sorted_all.points, m, Vec3{});
  impl_mesh::for_each_index(m, [&](std::size_t k) {
    const std::uint32_t i = order[k];
    sorted_all.pairs[k] = all.pairs[i];
    sorted_all.counts[k] = all.counts[i];
    sorted_all.points[k] = all.points[i];
  });
  all = std::move(sorted_all);
}

}  // namespace

void edge_crossings(std::int32_t h, const Solid& sp, const Solid& sq, bool is_union, bool p_to_q,
                    Crossings& out) {
  const Solid& x = p_to_q ? sp : sq;
  const Solid& y = p_to_q ? sq : sp;
  const std::optional<Box> box = forward_edge_box(x, h);
  if (!box) return;
  query_faces(y, *box, [&](std::uint32_t f) {
    add_crossing(h, static_cast<std::int32_t>(f), sp, sq, is_union, p_to_q, out);
  });
}

std::optional<Crossings> crossings_edge_by_edge(const Solid& sp, const Solid& sq, bool is_union,
                                                bool p_to_q, const CancelFlag* cancel) {
  const Solid& x = p_to_q ? sp : sq;
  const std::size_t n = x.halfedge.size();
  if (n < kParallelEdges) {
    Crossings all;
    for (std::size_t h = 0; h < n; ++h) {
      if (is_cancelled(cancel)) return std::nullopt;
      edge_crossings(static_cast<std::int32_t>(h), sp, sq, is_union, p_to_q, all);
    }
    return all;
  }
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<Crossings> parts(blocks);
  std::atomic<bool> stopped{false};
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, blocks), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t b = r.begin(); b != r.end(); ++b) {
          const std::size_t end = std::min(n, (b + 1) * kBlock);
          for (std::size_t h = b * kBlock; h < end; ++h) {
            if (is_cancelled(cancel)) {
              stopped.store(true, std::memory_order_relaxed);
              return;
            }
            edge_crossings(static_cast<std::int32_t>(h), sp, sq, is_union, p_to_q, parts[b]);
          }
        }
      });
  if (stopped.load()) return std::nullopt;
  return concatenated(parts);
}

std::optional<Crossings> intersect12(const Solid& sp, const Solid& sq, bool is_union, bool p_to_q,
                                     const CancelFlag* cancel) {
  std::optional<Crossings> found;
  if (collider_covers_faces(p_to_q ? sp : sq)) {
    auto both = crossings_by_face_pairs(sp, sq, is_union, p_to_q, !p_to_q, cancel);
    if (both) found = std::move(p_to_q ? both->first : both->second);
  } else {
    found = crossings_edge_by_edge(sp, sq, is_union, p_to_q, cancel);
  }
  if (!found) return std::nullopt;
  sort_by_edge(*found, p_to_q);
  return found;
}

std::optional<std::pair<Crossings, Crossings>> intersect12_both(const Solid& sp, const Solid& sq,
                                                                bool is_union,
                                                                const CancelFlag* cancel) {
  const bool pq = collider_covers_faces(sp);
  const bool qp = collider_covers_faces(sq);
  std::optional<std::pair<Crossings, Crossings>> found;
  if (pq || qp) {
    found = crossings_by_face_pairs(sp, sq, is_union, pq, qp, cancel);
    if (!found) return std::nullopt;
  } else {
    found.emplace();
  }
  // A direction whose edges' solid has no tree over its faces is queried edge by edge.
  for (const bool p_to_q : {true, false}) {
    if (p_to_q ? pq : qp) continue;
    std::optional<Crossings> edges = crossings_edge_by_edge(sp, sq, is_union, p_to_q, cancel);
    if (!edges) return std::nullopt;
    (p_to_q ? found->first : found->second) = std::move(*edges);
  }
  sort_by_edge(found->first, true);
  sort_by_edge(found->second, false);
  return found;
}

std::int32_t vertex_winding(std::int32_t v, const Solid& x, const Solid& y, bool is_union,
                            bool p_to_q) {
  const Vec3& p = at(x.vert_pos, v);
  Box line;
  line.min = {p.x, p.y, -std::numeric_limits<double>::infinity()};
  line.max = {p.x, p.y, std::numeric_limits<double>::infinity()};
  std::int32_t w = 0;
  query_faces(y, line, [&](std::uint32_t f) {
    const FaceShadow s =
        vertex_face_shadow(v, static_cast<std::int32_t>(f), x, y, is_union, p_to_q);
    if (std::isfinite(s.z)) w += p_to_q ? s.count : -s.count;
  });
  return w;
}

std::optional<std::vector<std::int32_t>> winding03(
    const Solid& sp, const Solid& sq,
    const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs, bool is_union, bool p_to_q,
    const CancelFlag* cancel) {
  const Solid& x = p_to_q ? sp : sq;
  const Solid& y = p_to_q ? sq : sp;
  const std::size_t nv = x.vert_pos.size();
  if (nv > UINT32_MAX) internal_error("too many vertices for 32-bit indices");
  const std::size_t nh = x.halfedge.size();
  // The edges that cross a face of Y, marked once from the pair list: a look-up per halfedge
  // instead of a search of the list.
  impl_mesh::PoolArray<std::uint8_t> crossed_edge(nh, std::uint8_t{0});
  for (const auto& pr : pairs) at(crossed_edge, p_to_q ? pr.first : pr.second) = 1;
  auto crossed = [&](std::int32_t h) { return crossed_edge[static_cast<std::size_t>(h)] != 0; };
  // The joins run on the pool; each region ends rooted at its smallest vertex, which answers
  // the region's query on any number of threads.
  ConcurrentDisjointSets sets(static_cast<std::uint32_t>(nv));
  std::atomic<bool> joins_stopped{false};
  impl_mesh::for_each_index(nh, [&](std::size_t h) {
    if (h % 1024 == 0 && is_cancelled(cancel)) joins_stopped.store(true, std::memory_order_relaxed);
    if (joins_stopped.load(std::memory_order_relaxed)) return;
    const Halfedge& e = x.halfedge[h];
    if (e.start_vert < e.end_vert && !crossed(static_cast<std::int32_t>(h)))
      sets.unite(static_cast<std::uint32_t>(e.start_vert), static_cast<std::uint32_t>(e.end_vert));
  });
  if (joins_stopped.load() || is_cancelled(cancel)) return std::nullopt;
  std::vector<std::uint32_t> root_of;
  impl_mesh::sized_for_overwrite(root_of, nv, std::uint32_t{0});
  impl_mesh::for_each_index(
      nv, [&](std::size_t v) { root_of[v] = sets.find(static_cast<std::uint32_t>(v)); });
  std::vector<std::uint32_t> roots;
  for (std::size_t v = 0; v < nv; ++v)
    if (root_of[v] == v) roots.push_back(static_cast<std::uint32_t>(v));
  if (is_cancelled(cancel)) return std::nullopt;
  std::vector<std::int32_t> root_winding(roots.size(), 0);
  if (roots.size() < kParallelRoots) {
    for (std::size_t i = 0; i < roots.size(); ++i) {
      if (is_cancelled(cancel)) return std::nullopt;
      root_winding[i] = vertex_winding(static_cast<std::int32_t>(roots[i]), x, y, is_union, p_to_q);
    }
  } else {
    std::atomic<bool> stopped{false};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, roots.size()),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) {
                          if (is_cancelled(cancel)) {
                            stopped.store(true, std::memory_order_relaxed);
                            return;
                          }
                          root_winding[i] = vertex_winding(static_cast<std::int32_t>(roots[i]), x,
                                                           y, is_union, p_to_q);
                        }
                      });
    if (stopped.load()) return std::nullopt;
  }
  std::vector<std::int32_t> at_root;
  impl_mesh::sized_for_overwrite(at_root, nv, std::int32_t{0});
  for (std::size_t i = 0; i < roots.size(); ++i) at_root[roots[i]] += root_winding[i];
  std::vector<std::int32_t> winding;
  impl_mesh::sized_for_overwrite(winding, nv, std::int32_t{0});
  impl_mesh::for_each_index(nv, [&](std::size_t v) { winding[v] = at_root[root_of[v]]; });
  return winding;
}

}  // namespace ov::kernel::boolean3_kernels
