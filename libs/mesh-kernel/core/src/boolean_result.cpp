// Result edges and face pairing of the fast Boolean; see boolean_result.hpp.

#include "mesh-kernel/boolean_result.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "impl_mesh_parallel.hpp"
#include "mesh-kernel/internal_error.hpp"

namespace ov::kernel::boolean_result {

namespace {

// Entries below which, or on one thread, the filed points are sorted on the calling thread.
constexpr std::size_t kParallelSortEntries = std::size_t{1} << 15;
// Crossings below which, or on one thread, their points are filed on the calling thread.
constexpr std::size_t kParallelCrossings = 4096;
// The least entries per run sorted on its own, and per piece of a parallel merge.
constexpr std::size_t kSortRun = std::size_t{1} << 13;

// Stable order by key on the pool: fixed runs are stably sorted side by side, then neighbouring
// runs are merged in rounds, the left run's entries first among equal keys, which keeps the
// filing order. A merge is cut into pieces at every kSortRun-th entry of the left run and, in
// the right run, before its first entry whose key is not below that entry's; everything before
// such a cut comes before everything after it in the merged run, so the pieces merge on their
// own. The order is the one stable sort gives: the same on any number of threads.
template <class Entry>
void stable_sort_by_key_on_pool(std::vector<Entry>& entries) {
  const auto less = [](const Entry& a, const Entry& b) { return a.key < b.key; };
  const std::size_t n = entries.size();
  const std::size_t runs = std::min<std::size_t>(4 * impl_mesh::pool_threads(), n / kSortRun);
  std::vector<std::size_t> bound(runs + 1);
  for (std::size_t k = 0; k <= runs; ++k) bound[k] = n / runs * k + std::min(k, n % runs);
  Entry* from = entries.data();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs, 1),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t k = r.begin(); k != r.end(); ++k)
                        std::stable_sort(from + bound[k], from + bound[k + 1], less);
                    });
  // The other side of the merges, its entries made on the pool (the pages first touched
  // there); they are all trivially destructible.
  static_assert(std::is_trivially_destructible_v<Entry>);
  struct Release {
    void operator()(Entry* p) const { std::allocator<Entry>().deallocate(p, size); }
    std::size_t size;
  };
  const std::unique_ptr<Entry, Release> other(std::allocator<Entry>().allocate(n), Release{n});
  Entry* to = other.get();
  impl_mesh::for_each_index(n, [to](std::size_t i) { ::new (static_cast<void*>(to + i)) Entry{}; });
  struct Piece {
    std::size_t left, left_end, right, right_end, out;
  };
  std::vector<Piece> pieces;
  while (bound.size() > 2) {
    pieces.clear();
    std::vector<std::size_t> merged;
    for (std::size_t k = 0; k + 1 < bound.size(); k += 2) {
      merged.push_back(bound[k]);
      const std::size_t lo = bound[k], mid = bound[k + 1];
      const std::size_t hi = k + 2 < bound.size() ? bound[k + 2] : mid;  // a last run alone
      std::size_t right = mid;
      for (std::size_t left = lo; left < mid; left += kSortRun) {
        const std::size_t left_end = std::min(mid, left + kSortRun);
        const std::size_t right_end =
            left_end == mid
                ? hi
                : static_cast<std::size_t>(
                      std::lower_bound(from + right, from + hi, from[left_end], less) - from);
        pieces.push_back({left, left_end, right, right_end, left + right - mid});
        right = right_end;
      }
    }
    merged.push_back(n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) {
                          const Piece& p = pieces[i];
                          std::merge(from + p.left, from + p.left_end, from + p.right,
                                     from + p.right_end, to + p.out, less);
                        }
                      });
    std::swap(from, to);
    bound.swap(merged);
  }
  if (from != entries.data()) {
    Entry* const back = entries.data();
    impl_mesh::for_each_index(n, [&](std::size_t i) { back[i] = from[i]; });
  }
}

}  // namespace

template <class Key>
void FiledPoints<Key>::sort_by_key() {
  if (entries.size() < kParallelSortEntries || impl_mesh::pool_threads() < 2) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return;
  }
  stable_sort_by_key_on_pool(entries);
}

template struct FiledPoints<std::int32_t>;
template struct FiledPoints<std::pair<std::int32_t, std::int32_t>>;

namespace {

constexpr std::int32_t kKeptVertex = std::numeric_limits<std::int32_t>::max();

// Position, then collision id (also when a position is NaN).
bool position_less(const EdgePos& a, const EdgePos& b) {
  if (a.position < b.position) return true;
  if (b.position < a.position) return false;
  return a.collision_id < b.collision_id;
}

void sort_points(PointList& points) {
  std::stable_sort(points.begin(), points.end(), position_less);
}

// Files |n| points for vertex copies v, v + 1, ... under key.
template <class Key>
void file_points(FiledPoints<Key>& filed, const Key& key, std::int32_t n, std::int32_t v,
                 std::int32_t collision_id, bool is_start) {
  for (std::int32_t j = 0; j < std::abs(n); ++j)
    filed.file(key, {0.0, v + j, collision_id, is_start});
}

// Writes one result edge pair: a -> b in face `left`, b -> a in face `right`.
void write_edge(std::span<Halfedge> halfedges, std::span<std::uint32_t> face_ptr, std::int32_t left,
                std::int32_t right, std::int32_t a, std::int32_t b) {
  const auto fwd = static_cast<std::int32_t>(at(face_ptr, left)++);
  const auto bwd = static_cast<std::int32_t>(at(face_ptr, right)++);
  at(halfedges, fwd) = {a, b, bwd, -1};
  at(halfedges, bwd) = {b, a, fwd, -1};
}

}  // namespace

namespace {

// The running sums of |values[k]|: entry k is the sum before k, entry n the total.
impl_mesh::PoolArray<std::size_t> abs_running_sums(const std::vector<std::int32_t>& values) {
  return impl_mesh::running_sums(values.size(), [&](std::size_t k) {
    return static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(values[k])));
  });
}

// abs_sum_scan's entries from the running sums of the magnitudes.
std::vector<std::int32_t> scan_entries(const impl_mesh::PoolArray<std::size_t>& sums, std::size_t n,
                                       std::int32_t start) {
  // Past the first entry the running value is |start| plus the magnitudes before it.
  const auto base = static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(start)));
  std::vector<std::int32_t> out;
  impl_mesh::sized_for_overwrite(out, n, std::int32_t{0});
  impl_mesh::for_each_index(n, [&](std::size_t k) {
    out[k] = k == 0 ? start : static_cast<std::int32_t>(base + sums[k]);
  });
  return out;
}

}  // namespace

std::vector<std::int32_t> abs_sum_scan(const std::vector<std::int32_t>& values,
                                       std::int32_t start) {
  return scan_entries(abs_running_sums(values), values.size(), start);
}

std::int64_t scan_end(const std::vector<std::int32_t>& values, std::int32_t start) {
  return start + static_cast<std::int64_t>(abs_running_sums(values)[values.size()]);
}

ScanWithEnd abs_sum_scan_with_end(const std::vector<std::int32_t>& values, std::int64_t start) {
  constexpr std::int64_t kMaxIndex = std::numeric_limits<std::int32_t>::max();
  if (start < 0 || start > kMaxIndex) return {{}, start};
  const impl_mesh::PoolArray<std::size_t> sums = abs_running_sums(values);
  const std::int64_t end = start + static_cast<std::int64_t>(sums[values.size()]);
  if (end > kMaxIndex) return {{}, end};
  return {scan_entries(sums, values.size(), static_cast<std::int32_t>(start)), end};
}

void add_new_edge_verts(EdgeMap& edges, FacePairMap& face_pairs,
                        const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs,
                        const std::vector<std::int32_t>& inc, const std::vector<std::int32_t>& vmap,
                        const std::vector<Halfedge>& halfedges, bool forward,
                        std::int32_t collision_offset) {
  const std::size_t count = pairs.size();
  // Many crossings are filed on the pool: each crossing's points go where the loop below files
  // them (its edge points after the earlier crossings' ones, its two face-pair lists after
  // theirs), found from running sums. Only when every index read is in range, so that a bad
  // one is reported by the loop below as the first of them.
  const auto in_range = [&] {
    if (inc.size() < count || vmap.size() < count) return false;
    std::atomic<bool> bad{false};
    impl_mesh::for_each_index(count, [&](std::size_t i) {
      const std::int32_t e = forward ? pairs[i].first : pairs[i].second;
      if (inc[i] != 0 && (e < 0 || static_cast<std::size_t>(e) >= halfedges.size()))
        bad.store(true, std::memory_order_relaxed);
    });
    return !bad.load();
  };
  if (count >= kParallelCrossings && impl_mesh::pool_threads() >= 2 && in_range()) {
    const impl_mesh::PoolArray<std::size_t> before = impl_mesh::running_sums(
        count, [&](std::size_t i) { return static_cast<std::size_t>(std::abs(inc[i])); });
    const std::size_t total = before[count];
    const std::size_t edge_base = edges.entries.size();
    const std::size_t pair_base = face_pairs.entries.size();
    edges.entries.resize(edge_base + total);
    face_pairs.entries.resize(pair_base + 2 * total);
    impl_mesh::for_each_index(count, [&](std::size_t i) {
      const std::int32_t n = inc[i];
      if (n == 0) return;
      const std::int32_t e = forward ? pairs[i].first : pairs[i].second;
      const std::int32_t f = forward ? pairs[i].second : pairs[i].first;
      const std::int32_t v = vmap[i];
      const std::int32_t left = e / 3;
      const std::int32_t right = halfedges[static_cast<std::size_t>(e)].paired_halfedge / 3;
      const auto cid = static_cast<std::int32_t>(i) + collision_offset;
      const auto key = [&](std::int32_t own_face) {
        return forward ? std::pair{own_face, f} : std::pair{f, own_face};
      };
      const auto points = static_cast<std::size_t>(std::abs(n));
      auto* edge_out = edges.entries.data() + edge_base + before[i];
      auto* pair_out = face_pairs.entries.data() + pair_base + 2 * before[i];
      for (std::size_t j = 0; j < points; ++j) {
        const EdgePos point{0.0, v + static_cast<std::int32_t>(j), cid, false};
        edge_out[j] = {e, point};
        edge_out[j].point.is_start = n < 0;
        pair_out[j] = {key(right), point};
        pair_out[j].point.is_start = forward ? n < 0 : n > 0;
        pair_out[points + j] = {key(left), point};
        pair_out[points + j].point.is_start = forward ? n > 0 : n < 0;
      }
    });
    return;
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::int32_t e = forward ? pairs[i].first : pairs[i].second;
    const std::int32_t f = forward ? pairs[i].second : pairs[i].first;
    const std::int32_t n = at(inc, static_cast<std::int64_t>(i));
    if (n == 0) continue;
    const std::int32_t v = at(vmap, static_cast<std::int64_t>(i));
    const std::int32_t left = e / 3;
    const std::int32_t right = at(halfedges, e).paired_halfedge / 3;
    const auto cid = static_cast<std::int32_t>(i) + collision_offset;
    auto key = [&](std::int32_t own_face) {
      return forward ? std::pair{own_face, f} : std::pair{f, own_face};
    };
    file_points(edges, e, n, v, cid, n < 0);
    file_points(face_pairs, key(right), n, v, cid, forward ? n < 0 : n > 0);
    file_points(face_pairs, key(left), n, v, cid, forward ? n > 0 : n < 0);
  }
}

OutputSizes size_output(const Solid& p, const Solid& q, const std::vector<std::int32_t>& inc_p,
                        const std::vector<std::int32_t>& inc_q,
                        const std::vector<std::int32_t>& inc_pq,
                        const std::vector<std::int32_t>& inc_qp,
                        const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs_pq,
                        const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs_qp) {
  const std::size_t tri_p = p.halfedge.size() / 3;
  const std::size_t tri_q = q.halfedge.size() / 3;
  // Every face's count is written by the two loops below before the crossings add to it.
  impl_mesh::PoolArray<std::int64_t> sides(tri_p + tri_q, impl_mesh::for_overwrite);
  auto own_sides = [](const Solid& s, const std::vector<std::int32_t>& inc, std::size_t f) {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < 3; ++i) n += std::abs(at(inc, s.halfedge[3 * f + i].start_vert));
    return n;
  };
  impl_mesh::for_each_index(tri_p, [&](std::size_t f) { sides[f] = own_sides(p, inc_p, f); });
  impl_mesh::for_each_index(tri_q,
                            [&](std::size_t f) { sides[tri_p + f] = own_sides(q, inc_q, f); });
  for (std::size_t i = 0; i < pairs_pq.size(); ++i) {
    const auto [e, f] = pairs_pq[i];
    const std::int64_t n = std::abs(inc_pq[i]);
    at(sides, static_cast<std::int64_t>(tri_p) + f) += n;
    at(sides, e / 3) += n;
    at(sides, at(p.halfedge, e).paired_halfedge / 3) += n;
  }
  for (std::size_t i = 0; i < pairs_qp.size(); ++i) {
    const auto [f, e] = pairs_qp[i];
    const std::int64_t n = std::abs(inc_qp[i]);
    at(sides, f) += n;
    at(sides, static_cast<std::int64_t>(tri_p) + e / 3) += n;
    at(sides, static_cast<std::int64_t>(tri_p) + at(q.halfedge, e).paired_halfedge / 3) += n;
  }
  // Kept faces and their halfedge offsets are running sums over the faces: each block of faces
  // counts its own, the block starts are summed in order, and each block then writes its
  // faces' entries from its start.
  OutputSizes out;
  const std::size_t faces = sides.size();
  constexpr std::size_t kBlock = std::size_t{1} << 15;
  const std::size_t blocks = (faces + kBlock - 1) / kBlock;
  std::vector<std::int64_t> block_kept(blocks + 1, 0), block_total(blocks + 1, 0);
  auto each_block = [&](auto&& body) { impl_mesh::for_each_block(faces, kBlock, body); };
  each_block([&](std::size_t b, std::size_t lo, std::size_t hi) {
    std::int64_t kept = 0, total = 0;
    for (std::size_t f = lo; f < hi; ++f) {
      kept += sides[f] != 0 ? 1 : 0;
      total += sides[f];
    }
    block_kept[b + 1] = kept;
    block_total[b + 1] = total;
  });
  for (std::size_t b = 0; b < blocks; ++b) {
    block_kept[b + 1] += block_kept[b];
    block_total[b + 1] += block_total[b];
  }
  const std::int64_t total = block_total[blocks];
  // Every count is at least 0, so the running total passes the limit only if the whole does.
  if (total > std::numeric_limits<std::int32_t>::max()) {
    out.too_large = true;
    return out;
  }
  const auto kept = static_cast<std::size_t>(block_kept[blocks]);
  {
    impl_mesh::VectorSizing<std::int32_t> map_sizing(out.face_map, faces, 0);
    impl_mesh::VectorSizing<std::uint32_t> edge_sizing(out.face_edge, kept + 1, 0);
    impl_mesh::VectorSizing<TriRef> ref_sizing(out.face_ref, kept, TriRef{});
    impl_mesh::fill_side_by_side(map_sizing, edge_sizing, ref_sizing);
  }
  each_block([&](std::size_t b, std::size_t lo, std::size_t hi) {
    auto k = static_cast<std::int32_t>(block_kept[b]);
    std::int64_t sum = block_total[b];
    for (std::size_t f = lo; f < hi; ++f) {
      out.face_map[f] = k;
      if (sides[f] == 0) continue;
      out.face_ref[static_cast<std::size_t>(k)] =
          f < tri_p ? TriRef{0, -1, static_cast<std::int32_t>(f), -1}
                    : TriRef{1, -1, static_cast<std::int32_t>(f - tri_p), -1};
      sum += sides[f];
      ++k;
      out.face_edge[static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(sum);
    }
  });
  out.halfedges = static_cast<std::size_t>(total);
  return out;
}

std::vector<std::pair<std::int32_t, std::int32_t>> pair_up(PointList& points) {
  const std::size_t c = points.size();
  if (c % 2 != 0) {
    const auto starts =
        std::count_if(points.begin(), points.end(), [](const EdgePos& e) { return e.is_start; });
    internal_error(fmt::format(
        "Non-manifold edge! Not an even number of points. Got {} points: starts={}, ends={}", c,
        starts, static_cast<std::int64_t>(c) - starts));
  }
  std::size_t i = 0, j = c;
  for (;;) {
    while (i < j && points[i].is_start) ++i;
    while (j > i && !points[j - 1].is_start) --j;
    if (i >= j) break;
    std::swap(points[i], points[j - 1]);
    ++i;
  }
  const std::size_t half = c / 2;
  std::stable_sort(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(half),
                   position_less);
  std::stable_sort(points.begin() + static_cast<std::ptrdiff_t>(half), points.end(), position_less);
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs(half);
  for (std::size_t k = 0; k < half; ++k) pairs[k] = {points[k].vertex, points[half + k].vertex};
  return pairs;
}

namespace {

// The result edges of one filed list: pairs of result vertices, each written a -> b into face
// `left` and b -> a into face `right`.
struct ListEdges {
  std::int32_t left = 0;
  std::int32_t right = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
};

// Lists below which the edges are found and written list by list on the calling thread.
constexpr std::size_t kParallelLists = 4096;

// For each list of `filed` in key order, the edges edges_of(key, points) gives, written into
// the result polygons in key order. Many lists have their edges found on the pool first (each
// list reads only its own points and shared data), then written in the same order, so every
// halfedge lands where the list-by-list run puts it. When some list fails there, the lists run
// one by one instead, so the first failing list in key order reports, as it would alone.
template <class Key, class EdgesOf>
void write_list_edges(FiledPoints<Key>& filed, std::span<Halfedge> halfedges,
                      std::span<std::uint32_t> face_ptr, EdgesOf&& edges_of) {
  const auto run_in_order = [&] {
    filed.for_each_list([&](const Key& key, PointList& points) {
      const ListEdges e = edges_of(key, points);
      for (const auto& [a, b] : e.pairs) write_edge(halfedges, face_ptr, e.left, e.right, a, b);
    });
  };
  const auto& entries = filed.entries;
  if (entries.size() < kParallelLists || impl_mesh::pool_threads() < 2) {
    run_in_order();
    return;
  }
  filed.sort_by_key();
  // Where each list starts, found by blocks on the pool, in order.
  std::vector<std::size_t> starts;
  impl_mesh::number_in_order(
      entries.size(),
      [&](std::size_t i) { return i == 0 || !(entries[i].key == entries[i - 1].key); },
      [&](std::size_t total) { starts.resize(total + 1); },
      [&](std::size_t i, std::size_t k) { starts[k] = i; });
  starts.back() = entries.size();
  const std::size_t lists = starts.size() - 1;
  std::vector<ListEdges> found(lists);
  std::atomic<bool> failed{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, lists, 256),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      PointList points;
                      for (std::size_t k = r.begin(); k != r.end(); ++k) {
                        if (failed.load(std::memory_order_relaxed)) return;
                        points.clear();
                        for (std::size_t i = starts[k]; i < starts[k + 1]; ++i)
                          points.push_back(entries[i].point);
                        try {
                          found[k] = edges_of(entries[starts[k]].key, points);
                        } catch (...) {
                          failed.store(true, std::memory_order_relaxed);
                          return;
                        }
                      }
                    });
  if (failed.load()) {
    run_in_order();
    return;
  }
  for (const ListEdges& e : found)
    for (const auto& [a, b] : e.pairs) write_edge(halfedges, face_ptr, e.left, e.right, a, b);
}

}  // namespace

void append_partial_edges(std::span<Halfedge> halfedges, const Solid& result, std::span<char> whole,
                          std::span<std::uint32_t> face_ptr, EdgeMap& edges, const Solid& operand,
                          const std::vector<std::int32_t>& inc,
                          const std::vector<std::int32_t>& vmap, const std::int32_t* face_map) {
  // Each list marks its own edge's two halfedges (distinct lists, distinct bytes).
  write_list_edges(edges, halfedges, face_ptr, [&](std::int32_t e, PointList& points) {
    sort_points(points);
    const Halfedge& he = at(operand.halfedge, e);
    const std::int32_t s = he.start_vert, t = he.end_vert, p = he.paired_halfedge;
    at(whole, e) = 0;
    at(whole, p) = 0;
    const Vec3 d = at(operand.vert_pos, t) - at(operand.vert_pos, s);
    for (EdgePos& pt : points) pt.position = dot(at(result.vert_pos, pt.vertex), d);
    const std::int32_t ns = at(inc, s);
    if (ns != 0) {
      const std::int32_t v = at(vmap, s);
      const double pos = dot(at(result.vert_pos, v), d);
      for (std::int32_t j = 0; j < std::abs(ns); ++j)
        points.push_back({pos, v + j, kKeptVertex, ns > 0});
    }
    const std::int32_t nt = at(inc, t);
    if (nt != 0) {
      const std::int32_t v = at(vmap, t);
      const double pos = dot(at(result.vert_pos, v), d);
      for (std::int32_t j = 0; j < std::abs(nt); ++j)
        points.push_back({pos, v + j, kKeptVertex, nt < 0});
    }
    return ListEdges{face_map[e / 3], face_map[p / 3], pair_up(points)};
  });
}

void append_new_edges(std::span<Halfedge> halfedges, const Solid& result,
                      std::span<std::uint32_t> face_ptr, FacePairMap& face_pairs,
                      const std::vector<std::int32_t>& face_map, std::int32_t tri_count_p) {
  write_list_edges(
      face_pairs, halfedges, face_ptr,
      [&](const std::pair<std::int32_t, std::int32_t>& faces, PointList& points) {
        const auto [fp, fq] = faces;
        sort_points(points);
        Box box;
        for (const EdgePos& pt : points) box.unite(at(result.vert_pos, pt.vertex));
        const Vec3 size = box.max - box.min;
        const int axis = (size.x > size.y && size.x > size.z) ? 0 : (size.y > size.z ? 1 : 2);
        for (EdgePos& pt : points) pt.position = at(result.vert_pos, pt.vertex)[axis];
        const std::int32_t left = at(face_map, fp);
        const std::int32_t right = at(face_map, static_cast<std::int64_t>(tri_count_p) + fq);
        return ListEdges{left, right, pair_up(points)};
      });
}

namespace {

// The serial form of append_whole_edges: edges in halfedge order, each written into both faces.
void append_whole_edges_in_order(std::span<Halfedge> halfedges, std::span<std::uint32_t> face_ptr,
                                 const Solid& operand, std::span<const char> whole,
                                 const std::vector<std::int32_t>& inc,
                                 const std::vector<std::int32_t>& vmap,
                                 const std::int32_t* face_map) {
  const auto nh = static_cast<std::int32_t>(operand.halfedge.size());
  for (std::int32_t k = 0; k < nh; ++k) {
    if (!whole[static_cast<std::size_t>(k)]) continue;
    const Halfedge& he = operand.halfedge[static_cast<std::size_t>(k)];
    if (he.start_vert >= he.end_vert) continue;
    const std::int32_t n = at(inc, he.start_vert);
    if (n == 0) continue;
    const std::int32_t a = n > 0 ? he.start_vert : he.end_vert;
    const std::int32_t b = n > 0 ? he.end_vert : he.start_vert;
    const std::int32_t va = at(vmap, a), vb = at(vmap, b);
    const std::int32_t left = face_map[k / 3];
    const std::int32_t right = face_map[he.paired_halfedge / 3];
    for (std::int32_t j = 0; j < std::abs(n); ++j)
      write_edge(halfedges, face_ptr, left, right, va + j, vb + j);
  }
}

constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();

}  // namespace

void append_whole_edges(std::span<Halfedge> halfedges, std::span<std::uint32_t> face_ptr,
                        const Solid& operand, std::span<const char> whole,
                        const std::vector<std::int32_t>& inc, const std::vector<std::int32_t>& vmap,
                        const std::int32_t* face_map) {
  const std::size_t nh = operand.halfedge.size();
  const std::size_t nf = nh / 3;
  // The serial order writes each edge into its two faces in halfedge order: one pass, which
  // is all a single thread should do.
  if (impl_mesh::pool_threads() < 2 || nh < impl_mesh::kParallelItems) {
    append_whole_edges_in_order(halfedges, face_ptr, operand, whole, inc, vmap, face_map);
    return;
  }
  // A face sees only the edges of its own three halfedges, so it can place them itself (by
  // sorting those few halfedge indices) and every edge can then be written on its own, in
  // parallel, into the same slots. That needs pairing to be an involution between different
  // faces whose paired halfedges run between the same two vertices; otherwise the serial order
  // runs. Then a face that receives an edge has a kept corner, so it owns its result face
  // alone: size_output gives every kept face a result face of its own.
  auto writes = [&](std::size_t k) {
    if (!whole[k]) return false;
    const Halfedge& he = operand.halfedge[k];
    return he.start_vert < he.end_vert && at(inc, he.start_vert) != 0;
  };
  // Per forward halfedge k: its edge's first slot in the face of k and in the face of its
  // pair, written by those two faces; kNoSlot in `fwd` when k writes nothing (a backward
  // halfedge's entry is kNoSlot too).
  struct Slots {
    std::uint32_t fwd;
    std::uint32_t bwd;
  };
  impl_mesh::PoolArray<Slots> slots(nh, impl_mesh::for_overwrite);
  std::atomic<bool> ordered{true};
  impl_mesh::for_each_index(nf, [&](std::size_t f) {
    struct Event {
      std::size_t k;
      bool is_fwd;
    };
    std::array<Event, 6> events{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::size_t h = 3 * f + i;
      const Halfedge& e = operand.halfedge[h];
      const std::int32_t ph = e.paired_halfedge;
      if (ph < 0 || static_cast<std::size_t>(ph) >= nh ||
          operand.halfedge[static_cast<std::size_t>(ph)].paired_halfedge !=
              static_cast<std::int32_t>(h) ||
          operand.halfedge[static_cast<std::size_t>(ph)].start_vert != e.end_vert ||
          static_cast<std::size_t>(ph) / 3 == f) {
        ordered.store(false, std::memory_order_relaxed);
        return;
      }
      slots[h].fwd = kNoSlot;
      if (writes(h)) events[count++] = {h, true};
      if (writes(static_cast<std::size_t>(ph)))
        events[count++] = {static_cast<std::size_t>(ph), false};
    }
    if (count == 0) return;
    // At most six events: an insertion sort.
    for (std::size_t e = 1; e < count; ++e)
      for (std::size_t d = e; d > 0 && events[d].k < events[d - 1].k; --d)
        std::swap(events[d], events[d - 1]);
    std::uint32_t cursor = at(face_ptr, face_map[f]);
    for (std::size_t e = 0; e < count; ++e) {
      const std::size_t k = events[e].k;
      (events[e].is_fwd ? slots[k].fwd : slots[k].bwd) = cursor;
      cursor += static_cast<std::uint32_t>(std::abs(at(inc, operand.halfedge[k].start_vert)));
    }
  });
  if (!ordered.load()) {
    append_whole_edges_in_order(halfedges, face_ptr, operand, whole, inc, vmap, face_map);
    return;
  }
  impl_mesh::for_each_index(nh, [&](std::size_t k) {
    const Slots slot = slots[k];
    if (slot.fwd == kNoSlot) return;
    const Halfedge& he = operand.halfedge[k];
    const std::int32_t n = at(inc, he.start_vert);
    const std::int32_t a = n > 0 ? he.start_vert : he.end_vert;
    const std::int32_t b = n > 0 ? he.end_vert : he.start_vert;
    const std::int32_t va = at(vmap, a), vb = at(vmap, b);
    for (std::int32_t j = 0; j < std::abs(n); ++j) {
      const auto fwd = static_cast<std::int32_t>(slot.fwd + static_cast<std::uint32_t>(j));
      const auto bwd = static_cast<std::int32_t>(slot.bwd + static_cast<std::uint32_t>(j));
      at(halfedges, fwd) = {va + j, vb + j, bwd, -1};
      at(halfedges, bwd) = {vb + j, va + j, fwd, -1};
    }
  });
}

}  // namespace ov::kernel::boolean_result
