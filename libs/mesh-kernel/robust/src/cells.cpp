// The cell complex: edge incidences sorted into edge groups, sides joined across each edge's
// wedges, cells numbered by their lowest side, and distinct faces with their winding steps.
// The sorts, the per-group decisions and the joins run on the kernel's pool: the joins go into
// a union-find whose roots are each set's smallest side, so the cells do not depend on the
// order the joins ran in.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "mesh-kernel/concurrent_disjoint_sets.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/cells.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust::cells {
namespace {

constexpr double k_bound = 3.552713678800501e-15;  // 2^-48
// Items (edge groups, sort entries) below which a loop stays on the calling thread, and the
// pool's chunk size.
constexpr std::size_t k_parallel_items = 4096;
constexpr std::size_t k_item_grain = 256;

// An edge incidence as the sort holds it: 16 bytes where an EdgeIncidence takes 24, the face
// and its direction in one word (faces are fewer than 2^31). Ordered as the EdgeIncidence.
struct PackedIncidence {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  std::uint32_t face_forward = 0;  // 2 × face + forward
  std::uint32_t opposite = 0;
  friend auto operator<=>(const PackedIncidence&, const PackedIncidence&) = default;

  EdgeIncidence unpacked() const {
    return {lo, hi, face_forward >> 1, (face_forward & 1u) != 0, opposite};
  }
};

// The order of PackedIncidence's <=>, on two words in place of four fields.
bool packed_less(const PackedIncidence& x, const PackedIncidence& y) {
  const std::uint64_t xe = std::uint64_t{x.lo} << 32 | x.hi, ye = std::uint64_t{y.lo} << 32 | y.hi;
  if (xe != ye) return xe < ye;
  return (std::uint64_t{x.face_forward} << 32 | x.opposite) <
         (std::uint64_t{y.face_forward} << 32 | y.opposite);
}

// Calls body with the group's incidences unpacked (on the stack for short groups).
template <class Body>
void with_unpacked(std::span<const PackedIncidence> group, const Body& body) {
  constexpr std::size_t k_short = 4;
  if (group.size() <= k_short) {
    std::array<EdgeIncidence, k_short> local;
    for (std::size_t i = 0; i < group.size(); ++i) local[i] = group[i].unpacked();
    body(std::span<const EdgeIncidence>(local.data(), group.size()));
    return;
  }
  std::vector<EdgeIncidence> unpacked(group.size());
  for (std::size_t i = 0; i < group.size(); ++i) unpacked[i] = group[i].unpacked();
  body(std::span<const EdgeIncidence>(unpacked));
}

std::uint32_t side(std::uint64_t face, bool back) {
  return static_cast<std::uint32_t>(2 * face + (back ? 1 : 0));
}

// The plane key of a face (see radial_order): its operand and source triangle, as every face
// cut from one triangle lies in that triangle's plane.
std::uint64_t plane_key(const GraphFace& face) {
  if (face.source >= k_unknown_plane / 2) return k_unknown_plane;
  return 2 * face.source + face.operand;
}

// Two faces on an edge that are certainly not coplanar, decided in doubles; false when the
// filter cannot tell.
bool certainly_apart(const EdgeIncidence& x, const EdgeIncidence& y,
                     std::span<const Point3d> doubles) {
  const Point3d& A = at(doubles, x.lo);
  const Point3d& B = at(doubles, x.hi);
  const Point3d& C = at(doubles, x.opposite);
  const Point3d& D = at(doubles, y.opposite);
  const double nx = (B[1] - A[1]) * (C[2] - A[2]) - (C[1] - A[1]) * (B[2] - A[2]);
  const double ny = (C[0] - A[0]) * (B[2] - A[2]) - (C[2] - A[2]) * (B[0] - A[0]);
  const double nz = (B[0] - A[0]) * (C[1] - A[1]) - (B[1] - A[1]) * (C[0] - A[0]);
  const double det = ((D[0] - A[0]) * nx + (D[1] - A[1]) * ny) + (D[2] - A[2]) * nz;
  double bound = k_bound;
  for (int k = 0; k < 3; ++k)
    bound *= std::fabs(A[k]) + std::fabs(B[k]) + std::fabs(C[k]) + std::fabs(D[k]);
  // A subnormal bound no longer covers the products' absolute rounding error.
  return std::isfinite(det) && std::isfinite(bound) &&
         bound >= std::numeric_limits<double>::min() && (det > bound || det < -bound);
}

// The side of a face that faces the next run (turning right-handed about lo → hi), and the one
// that faces the previous run.
std::uint32_t next_side(std::uint64_t face, bool forward) { return side(face, !forward); }
std::uint32_t previous_side(std::uint64_t face, bool forward) { return side(face, forward); }

// How the sides of one edge group are joined: not at all (one face), as two faces in
// different half-planes (two runs of the radial order), as two faces in one half-plane (one
// run), or through the exact radial order of its faces.
enum class GroupKind : std::uint8_t { Single, Apart, Coincide, Radial };

GroupKind group_kind(std::span<const EdgeIncidence> group, const IntersectionGraph& g) {
  if (group.size() == 1) return GroupKind::Single;
  if (group.size() != 2) return GroupKind::Radial;
  const std::optional<bool> filtered = two_faces_coincide_filtered(
      group[0].lo, group[0].hi, group[0].opposite, group[1].opposite, g.points_f64);
  if (filtered) return *filtered ? GroupKind::Coincide : GroupKind::Apart;
  if (certainly_apart(group[0], group[1], g.points_f64)) return GroupKind::Apart;
  // Coplanar or nearly so (two triangles of one flat quad, say): the radial order's own tests
  // for two faces, without building the order.
  const std::uint64_t plane = plane_key(g.faces[group[0].face]);
  const bool one_plane = plane != k_unknown_plane && plane == plane_key(g.faces[group[1].face]);
  const std::optional<bool> coincide = two_faces_coincide(
      group[0].lo, group[0].hi, group[0], group[1], g.exact_points(), g.points_f64, one_plane);
  if (!coincide) return GroupKind::Radial;
  return *coincide ? GroupKind::Coincide : GroupKind::Apart;
}

void join_apart(ConcurrentDisjointSets& sets, std::span<const EdgeIncidence> group) {
  const EdgeIncidence& x = group[0];
  const EdgeIncidence& y = group[1];
  sets.unite(next_side(x.face, x.forward), previous_side(y.face, y.forward));
  sets.unite(next_side(y.face, y.forward), previous_side(x.face, x.forward));
}

// The one run of two faces in one half-plane, as join_radial joins it.
void join_coincide(ConcurrentDisjointSets& sets, std::span<const EdgeIncidence> group) {
  const EdgeIncidence& x = group[0];
  const EdgeIncidence& y = group[1];
  sets.unite(next_side(x.face, x.forward), next_side(y.face, y.forward));
  sets.unite(previous_side(x.face, x.forward), previous_side(y.face, y.forward));
}

void join_radial(ConcurrentDisjointSets& sets, const std::optional<RadialOrder>& order) {
  if (!order) return;
  const std::vector<RadialEntry>& e = order->entries;
  for (const auto& [start, end] : order->runs) {
    const RadialEntry& r = e[start];
    for (std::size_t m = start + 1; m < end; ++m) {
      sets.unite(next_side(r.face, r.forward), next_side(e[m].face, e[m].forward));
      sets.unite(previous_side(r.face, r.forward), previous_side(e[m].face, e[m].forward));
    }
  }
  const std::size_t k = order->runs.size();
  if (k < 2) return;
  for (std::size_t i = 0; i < k; ++i) {
    const RadialEntry& r = e[order->runs[i].first];
    const RadialEntry& s = e[order->runs[(i + 1) % k].first];
    sets.unite(next_side(r.face, r.forward), previous_side(s.face, s.forward));
  }
}

// body(i) for i in [0, count), on the pool for many; each call writes only its own slots.
template <class Body>
void for_each_index(std::size_t count, const Body& body) {
  if (count < k_parallel_items) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, k_item_grain),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
                    });
}

// Every face's three edge incidences in packed_less order, bucketed by the edge's smaller point:
// bucket p is entries[start[p], start[p + 1]), and a bucket's runs of equal larger points are its
// edge groups. Filled by a count and a scatter (on the pool for many faces), then each bucket, a
// few entries around one point, is sorted on its own: the order of one sort of the whole list,
// as every entry differs from every other. Errors: a point id outside the lists.
struct EdgeBuckets {
  std::vector<std::uint64_t> start;
  std::vector<PackedIncidence> entries;
};

EdgeBuckets bucketed_incidences(std::span<const GraphFace> faces, std::size_t point_count) {
  const auto incidence = [&](std::size_t f, std::size_t k) {
    const auto& v = faces[f].v;
    const std::uint32_t p = v[k], q = v[(k + 1) % 3];
    return PackedIncidence{std::min(p, q), std::max(p, q),
                           static_cast<std::uint32_t>(2 * f + (p < q ? 1 : 0)), v[(k + 2) % 3]};
  };
  EdgeBuckets b;
  b.start.assign(point_count + 1, 0);
  for_each_index(faces.size(), [&](std::size_t f) {
    if (faces[f].operand > 1) internal_error("cell complex: face operand must be 0 or 1");
    for (const std::uint32_t id : faces[f].v) checked_index(id, point_count);
    for (std::size_t k = 0; k < 3; ++k)
      std::atomic_ref<std::uint64_t>(b.start[incidence(f, k).lo + 1])
          .fetch_add(1, std::memory_order_relaxed);
  });
  for (std::size_t p = 0; p < point_count; ++p) b.start[p + 1] += b.start[p];
  b.entries.resize(3 * faces.size());
  {
    std::vector<std::uint64_t> next(b.start.begin(), b.start.end() - 1);
    for_each_index(faces.size(), [&](std::size_t f) {
      for (std::size_t k = 0; k < 3; ++k) {
        const PackedIncidence e = incidence(f, k);
        b.entries[std::atomic_ref<std::uint64_t>(next[e.lo])
                      .fetch_add(1, std::memory_order_relaxed)] = e;
      }
    });
  }
  for_each_index(point_count, [&](std::size_t p) {
    const auto first = b.entries.begin() + static_cast<std::ptrdiff_t>(b.start[p]);
    const auto last = b.entries.begin() + static_cast<std::ptrdiff_t>(b.start[p + 1]);
    // Buckets hold a handful of entries: insertion sort.
    for (auto it = first; it != last; ++it)
      for (auto j = it; j != first && packed_less(*j, *(j - 1)); --j) std::iter_swap(j, j - 1);
  });
  return b;
}

// True when the cycle, rotated to start at its smallest id, reads smallest, middle, largest.
bool parity(const std::array<std::uint32_t, 3>& v) {
  const int s = v[0] <= v[1] && v[0] <= v[2] ? 0 : (v[1] <= v[2] ? 1 : 2);
  return v[(s + 1) % 3] < v[(s + 2) % 3];
}

// The distinct faces, gathered from the edge groups. A face's sorted triple k0 <= k1 <= k2 is
// read off its incidence on the edge (k0, k1), the one whose opposite point is not below the
// edge's ends; faces with one triple meet there with one opposite point. Each such set writes
// its record at its lowest face, and the records are read out in face order.
class DistinctFaceTable {
 public:
  explicit DistinctFaceTable(std::span<const GraphFace> faces)
      : faces_(faces), operands_(faces.size()), at_face_(faces.size()), heads_(faces.size(), 0) {
    for_each_index(faces.size(), [&](std::size_t f) { operands_[f] = faces[f].operand; });
  }

  // The sets of one edge group (each face counted once, as a face with repeated points may
  // meet its edge twice).
  void add_group(std::span<const EdgeIncidence> group) {
    // The group's incidences that carry their face's triple, by (opposite point, face): left
    // unset, as most groups hold one or two.
    constexpr std::size_t k_short = 8;
    std::array<const EdgeIncidence*, k_short> local;
    std::vector<const EdgeIncidence*> spill;
    std::size_t count = 0;
    for (const EdgeIncidence& e : group) {
      if (e.opposite < e.hi) continue;
      if (count == k_short) spill.assign(local.begin(), local.end());
      if (count < k_short)
        local[count] = &e;
      else
        spill.push_back(&e);
      ++count;
    }
    if (count == 0) return;
    const std::span<const EdgeIncidence*> keyed =
        count <= k_short ? std::span(local.data(), count) : std::span(spill);
    const auto by_opposite = [](const EdgeIncidence* x, const EdgeIncidence* y) {
      return x->opposite != y->opposite ? x->opposite < y->opposite : x->face < y->face;
    };
    if (count > 1) std::sort(keyed.begin(), keyed.end(), by_opposite);
    for (std::size_t i = 0; i < keyed.size();) {
      const std::uint64_t lowest = keyed[i]->face;
      const bool representative = reads_in_order(*keyed[i]);
      DistinctFace d{lowest, {0, 0}};
      std::size_t j = i;
      for (; j < keyed.size() && keyed[j]->opposite == keyed[i]->opposite; ++j) {
        if (j > i && keyed[j]->face == keyed[j - 1]->face) continue;
        d.jump[operands_[keyed[j]->face]] += reads_in_order(*keyed[j]) == representative ? 1 : -1;
      }
      at_face_[lowest] = d;
      heads_[lowest] = 1;
      i = j;
    }
  }

  std::vector<DistinctFace> in_face_order() const {
    std::vector<DistinctFace> out;
    for (std::size_t f = 0; f < heads_.size(); ++f)
      if (heads_[f] != 0) out.push_back(at_face_[f]);
    return out;
  }

 private:
  // parity of the incidence's face: with three distinct points, lo → hi → opposite is the
  // face's own cycle exactly when it runs forward; otherwise read off the face.
  bool reads_in_order(const EdgeIncidence& e) const {
    if (e.lo < e.hi && e.hi < e.opposite) return e.forward;
    return parity(faces_[e.face].v);
  }

  std::span<const GraphFace> faces_;
  std::vector<std::uint8_t> operands_;
  std::vector<DistinctFace> at_face_;
  std::vector<std::uint8_t> heads_;
};

}  // namespace

std::optional<CellComplex> build_cell_complex(const IntersectionGraph& graph,
                                              const CancelFlag* cancel,
                                              ProgressReporter* progress) {
  const std::size_t n = graph.faces.size();
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    internal_error("cell complex: more than 2^31 - 1 faces");
  ConcurrentDisjointSets sets(static_cast<std::uint32_t>(std::max<std::size_t>(2 * n, 1)));

  EdgeBuckets buckets = bucketed_incidences(graph.faces, graph.point_count());
  ProgressReporter::begin_stage(progress, progress_stage::kCellComplex, buckets.entries.size());

  // Each edge group's decisions (filters, exact radial order) are made and its sides joined on
  // the pool, bucket by bucket. The cells are the classes of the joined sides, which do not
  // depend on the order of the joins.
  const ExactPointsView exact = graph.exact_points();
  DistinctFaceTable distinct(graph.faces);
  const auto join_group = [&](std::span<const EdgeIncidence> g) {
    distinct.add_group(g);
    switch (group_kind(g, graph)) {
      case GroupKind::Single:
        return;
      case GroupKind::Apart:
        return join_apart(sets, g);
      case GroupKind::Coincide:
        return join_coincide(sets, g);
      case GroupKind::Radial: {
        std::vector<std::uint64_t> planes(g.size());
        for (std::size_t i = 0; i < g.size(); ++i) planes[i] = plane_key(graph.faces[g[i].face]);
        return join_radial(sets,
                           radial_order(g[0].lo, g[0].hi, g, exact, graph.points_f64, planes));
      }
    }
  };
  std::atomic<bool> stopped{false};
  std::atomic<std::uint64_t> widest{0};
  for_each_index(graph.point_count(), [&](std::size_t p) {
    const std::span<const PackedIncidence> edges =
        std::span<const PackedIncidence>(buckets.entries)
            .subspan(buckets.start[p], buckets.start[p + 1] - buckets.start[p]);
    std::uint64_t wide = 0;
    for (std::size_t i = 0; i < edges.size();) {
      if (stopped.load(std::memory_order_relaxed)) return;
      if (is_cancelled(cancel)) {
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
      std::size_t end = i + 1;
      while (end < edges.size() && edges[end].hi == edges[i].hi) ++end;
      with_unpacked(edges.subspan(i, end - i), join_group);
      ProgressReporter::items_done(progress, end - i);
      wide = std::max<std::uint64_t>(wide, end - i);
      i = end;
    }
    for (std::uint64_t seen = widest.load(std::memory_order_relaxed);
         wide > seen && !widest.compare_exchange_weak(seen, wide, std::memory_order_relaxed);) {
    }
  });
  if (stopped.load()) return std::nullopt;
  const std::uint64_t widest_edge = widest.load();
  // The incidences are read: released before the cells are numbered.
  buckets = EdgeBuckets{};

  CellComplex complex;
  complex.widest_edge = widest_edge;
  complex.side_cells.resize(2 * n);
  // Every root is its set's smallest side, so numbering the roots in side order numbers the
  // cells by their lowest side; a side after its root takes the root's number.
  for_each_index(2 * n, [&](std::size_t s) {
    complex.side_cells[s] = sets.find(static_cast<std::uint32_t>(s));
  });
  for (std::size_t s = 0; s < 2 * n; ++s) {
    const std::uint32_t root = complex.side_cells[s];
    complex.side_cells[s] =
        root == s ? static_cast<std::uint32_t>(complex.cell_count++) : complex.side_cells[root];
  }
  complex.distinct_faces = distinct.in_face_order();
  return complex;
}

}  // namespace ov::kernel::robust::cells
