// The cell complex: edge incidences sorted into edge groups, sides joined across each edge's
// wedges, cells numbered by their lowest side, and distinct faces with their winding steps.

#include <algorithm>
#include <cmath>
#include <limits>

#include "mesh-kernel/disjoint_sets.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/robust/cells.hpp"
#include "mesh-kernel/robust/internal_error.hpp"

namespace ov::kernel::robust::cells {
namespace {

constexpr double k_bound = 3.552713678800501e-15;  // 2^-48

std::uint32_t side(std::uint64_t face, bool back) {
  return static_cast<std::uint32_t>(2 * face + (back ? 1 : 0));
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

void join_group(DisjointSets& sets, std::span<const EdgeIncidence> group,
                const IntersectionGraph& g) {
  if (group.size() == 1) return;
  if (group.size() == 2 && certainly_apart(group[0], group[1], g.points_f64)) {
    const EdgeIncidence& x = group[0];
    const EdgeIncidence& y = group[1];
    sets.unite(next_side(x.face, x.forward), previous_side(y.face, y.forward));
    sets.unite(next_side(y.face, y.forward), previous_side(x.face, x.forward));
    return;
  }
  const std::optional<RadialOrder> order =
      radial_order(group[0].lo, group[0].hi, group, g.points, g.points_f64);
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

// True when the cycle, rotated to start at its smallest id, reads smallest, middle, largest.
bool parity(const std::array<std::uint32_t, 3>& v) {
  const int s = v[0] <= v[1] && v[0] <= v[2] ? 0 : (v[1] <= v[2] ? 1 : 2);
  return v[(s + 1) % 3] < v[(s + 2) % 3];
}

// Faces grouped by their sorted point triple (one sort in place of a hash map); within a group
// the lowest face index comes first and represents it.
std::vector<DistinctFace> distinct_faces(const std::vector<GraphFace>& faces) {
  struct Keyed {
    std::array<std::uint32_t, 3> key;
    std::uint64_t face;
    auto operator<=>(const Keyed&) const = default;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(faces.size());
  for (std::uint64_t f = 0; f < faces.size(); ++f) {
    if (faces[f].operand > 1) internal_error("cell complex: face operand must be 0 or 1");
    std::array<std::uint32_t, 3> key = faces[f].v;
    std::sort(key.begin(), key.end());
    keyed.push_back({key, f});
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<DistinctFace> out;
  for (std::size_t i = 0; i < keyed.size();) {
    const bool representative = parity(faces[keyed[i].face].v);
    DistinctFace d{keyed[i].face, {0, 0}};
    std::size_t j = i;
    for (; j < keyed.size() && keyed[j].key == keyed[i].key; ++j) {
      const GraphFace& face = faces[keyed[j].face];
      d.jump[face.operand] += parity(face.v) == representative ? 1 : -1;
    }
    out.push_back(d);
    i = j;
  }
  std::sort(out.begin(), out.end(),
            [](const DistinctFace& x, const DistinctFace& y) { return x.face < y.face; });
  return out;
}

}  // namespace

std::optional<CellComplex> build_cell_complex(const IntersectionGraph& graph,
                                              const CancelFlag* cancel,
                                              ProgressReporter* progress) {
  const std::size_t n = graph.faces.size();
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    internal_error("cell complex: more than 2^31 - 1 faces");
  DisjointSets sets(static_cast<std::uint32_t>(std::max<std::size_t>(2 * n, 1)));

  std::vector<EdgeIncidence> incidences;
  incidences.reserve(3 * n);
  for (std::uint64_t f = 0; f < n; ++f) {
    const auto& v = graph.faces[f].v;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t p = v[k], q = v[(k + 1) % 3];
      incidences.push_back({std::min(p, q), std::max(p, q), f, p < q, v[(k + 2) % 3]});
    }
  }
  std::sort(incidences.begin(), incidences.end());
  ProgressReporter::begin_stage(progress, progress_stage::kCellComplex, incidences.size());

  const std::span<const EdgeIncidence> all(incidences);
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = start + 1;
    while (end < all.size() && all[end].lo == all[start].lo && all[end].hi == all[start].hi) ++end;
    if (is_cancelled(cancel)) return std::nullopt;
    ProgressReporter::items_done(progress, end - start);
    join_group(sets, all.subspan(start, end - start), graph);
    start = end;
  }

  CellComplex complex;
  complex.side_cells.resize(2 * n);
  std::vector<std::uint32_t> cell_of_root(sets.size(), std::numeric_limits<std::uint32_t>::max());
  for (std::uint32_t s = 0; s < 2 * n; ++s) {
    std::uint32_t& id = cell_of_root[sets.find(s)];
    if (id == std::numeric_limits<std::uint32_t>::max())
      id = static_cast<std::uint32_t>(complex.cell_count++);
    complex.side_cells[s] = id;
  }
  complex.distinct_faces = distinct_faces(graph.faces);
  return complex;
}

}  // namespace ov::kernel::robust::cells
