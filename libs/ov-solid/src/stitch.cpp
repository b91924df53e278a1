// stitch_t_junctions: closing seams whose vertices lie on the neighbouring patch's edges.

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "diagnostics.hpp"
#include "ov-solid/backend.hpp"

namespace ov::solid {
namespace {

// Caps the open edges and the open vertices alike, since each edge is tested against each vertex:
// at most 8192 * 8192, about 67 million tests.
constexpr std::size_t kMaxOpen = 8192;
// At or below this budget a flipped fan triangle is refused outright, but a result that is still
// partly open is accepted if it has fewer open edges than the input.
constexpr double kTightBudget = 1e-10;
constexpr std::size_t kParallelEdges = 256;

struct V3 {
  double x, y, z;
};
V3 sub(const Point3& a, const Point3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(const V3& a, const V3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double norm(const V3& a) { return std::sqrt(dot(a, a)); }

// Gives both directions of an edge one key, so the triangles on either side find the same entry:
// (5, 2) and (2, 5) both become 2 in the high half and 5 in the low half.
std::uint64_t key_of(std::uint32_t x, std::uint32_t y) {
  const std::uint32_t lo = std::min(x, y);
  const std::uint32_t hi = std::max(x, y);
  return (static_cast<std::uint64_t>(lo) << 32) | hi;
}

// The open vertices lying strictly inside edge (o, p) within the budget, ordered from o.
std::vector<std::uint32_t> splits_of(MeshView mesh, std::uint32_t o, std::uint32_t p,
                                     const std::vector<std::uint32_t>& open_vertices,
                                     double budget) {
  const Point3& po = mesh.positions[o];
  const V3 q = sub(mesh.positions[p], po);
  const double len2 = dot(q, q);
  // A zero-length edge has no direction, and the division below would give NaN.
  if (len2 == 0.0) return {};
  std::vector<std::pair<double, std::uint32_t>> kept;
  for (const std::uint32_t s : open_vertices) {
    if (s == o || s == p) continue;
    const V3 d = sub(mesh.positions[s], po);
    const double t = dot(q, d) / len2;
    // t is the fraction of the way from o to p, so a vertex 4 along an edge of length 10 has t =
    // 0.4. The margins keep out vertices that coincide with an end, and the negated test also
    // drops NaN.
    if (!(t > 1e-9 && t < 0.999999999)) continue;
    const V3 off{d.x - t * q.x, d.y - t * q.y, d.z - t * q.z};
    if (dot(off, off) > budget * budget) continue;
    kept.emplace_back(t, s);
  }
  // Equal t falls back to the vertex index, which keeps the order repeatable.
  std::sort(kept.begin(), kept.end());
  std::vector<std::uint32_t> out;
  out.reserve(kept.size());
  for (const auto& [t, s] : kept) out.push_back(s);
  return out;
}

}  // namespace

// Replaces each triangle that has split vertices on a side with a fan around its centroid, and
// copies the others as they are. Returns nullopt when there is nothing to split, a limit is
// passed, a fan triangle folds over too far or the result stays too open; the input is only read.
std::optional<StitchedMesh> stitch_t_junctions(MeshView mesh, const EdgeTable& edges, double budget,
                                               bool with_face_map) {
  const std::vector<EdgeEntry> open = edges.open_edges();
  // Written as a negation so that a NaN budget is refused too.
  if (open.size() > kMaxOpen || !(budget > 0.0)) return std::nullopt;
  std::vector<std::uint32_t> open_vertices;
  open_vertices.reserve(open.size() * 2);
  for (const EdgeEntry& e : open) {
    open_vertices.push_back(e.key.lo);
    open_vertices.push_back(e.key.hi);
  }
  // Neighbouring open edges share vertices; a duplicate left here would enter a split list twice.
  std::sort(open_vertices.begin(), open_vertices.end());
  open_vertices.erase(std::unique(open_vertices.begin(), open_vertices.end()), open_vertices.end());
  if (open_vertices.size() > kMaxOpen) return std::nullopt;

  // Each edge's search is independent, so the edges split over the pool in any order.
  std::vector<std::vector<std::uint32_t>> per_edge(open.size());
  // Each call writes only its own per_edge slot, so the parallel loop needs no lock.
  const auto search = [&](std::size_t i) {
    per_edge[i] = splits_of(mesh, open[i].key.lo, open[i].key.hi, open_vertices, budget);
  };
  if (open.size() >= kParallelEdges) {
    tbb::parallel_for(std::size_t{0}, open.size(), search);
  } else {
    for (std::size_t i = 0; i < open.size(); ++i) search(i);
  }
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> split_table;
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (!per_edge[i].empty()) {
      split_table.emplace(key_of(open[i].key.lo, open[i].key.hi), std::move(per_edge[i]));
    }
  }
  if (split_table.empty()) return std::nullopt;

  const bool tight = budget <= kTightBudget;
  StitchedMesh out;
  SolidMesh& result = out.mesh;
  // The original vertices keep their indices and centres are appended after them, so polygon
  // corners can still be looked up in the input mesh.
  result.positions.assign(mesh.positions.begin(), mesh.positions.end());
  result.triangles.reserve(mesh.triangles.size() + 4 * split_table.size());
  std::vector<std::uint64_t> face_map;
  std::vector<std::uint32_t> polygon;
  for (std::size_t k = 0; k < mesh.triangles.size(); ++k) {
    const Triangle& tri = mesh.triangles[k];
    polygon.clear();
    bool split = false;
    for (std::size_t s = 0; s < 3; ++s) {
      const std::uint32_t x = tri[s];
      const std::uint32_t y = tri[(s + 1) % 3];
      polygon.push_back(x);
      const auto it = split_table.find(key_of(x, y));
      if (it == split_table.end()) continue;
      split = true;
      // The stored order suits a walk from the lower index to the higher. If edge 2-7 holds 9, 4,
      // one triangle gets 2, 9, 4 and its neighbour, walking from 7, gets 7, 4, 9, so both sides
      // meet at the same vertices.
      if (x < y) {
        polygon.insert(polygon.end(), it->second.begin(), it->second.end());
      } else {
        polygon.insert(polygon.end(), it->second.rbegin(), it->second.rend());
      }
    }
    if (!split) {
      result.triangles.push_back(tri);
      if (with_face_map) face_map.push_back(k);
      continue;
    }
    const Point3& pa = mesh.positions[tri[0]];
    const Point3& pb = mesh.positions[tri[1]];
    const Point3& pc = mesh.positions[tri[2]];
    // The centre's index must fit in 32 bits.
    if (result.positions.size() >= (std::uint64_t{1} << 32)) return std::nullopt;
    const auto centre_index = static_cast<std::uint32_t>(result.positions.size());
    const Point3 centre{(pa.x + pb.x + pc.x) / 3.0, (pa.y + pb.y + pc.y) / 3.0,
                        (pa.z + pb.z + pc.z) / 3.0};
    result.positions.push_back(centre);
    const V3 normal = cross(sub(pb, pa), sub(pc, pa));
    for (std::size_t m = 0; m < polygon.size(); ++m) {
      const std::uint32_t u = polygon[m];
      const std::uint32_t w = polygon[(m + 1) % polygon.size()];
      const Point3& pu = mesh.positions[u];
      const Point3& pw = mesh.positions[w];
      const V3 x = cross(sub(pu, centre), sub(pw, centre));
      // A side in line with the centre spans no area, so it gives no triangle.
      if (x.x == 0.0 && x.y == 0.0 && x.z == 0.0) continue;
      // The fan triangle faces away from the original one, or its normal is NaN.
      if (!(dot(normal, x) > 0.0)) {
        if (tight) return std::nullopt;
        const double longest =
            std::max({norm(sub(centre, pu)), norm(sub(pu, pw)), norm(sub(pw, centre))});
        // The cross product's length is twice the area, so dividing by the longest side gives the
        // smallest height: sides 3, 4, 5 give 12 / 5 = 2.4. A flipped sliver no higher than the
        // budget is tolerated.
        const double height = norm(x) / longest;
        if (!std::isfinite(height) || height > budget) return std::nullopt;
      }
      result.triangles.push_back({centre_index, u, w});
      if (with_face_map) face_map.push_back(k);
    }
    if (result.triangles.size() > kMaxOperandTriangles) return std::nullopt;
  }

  // Edges are counted afresh on the new triangles, because a split closes a seam only if the other
  // side has matching edges.
  const std::size_t still_open = EdgeTable::build(result.triangles).count_open();
  if (!(still_open == 0 || (tight && still_open < open.size()))) return std::nullopt;
  if (diagnostics::trace_enabled()) {
    diagnostics::write_trace_line(
        fmt::format("EXCHANGE stitched T-junctions old_faces={} new_faces={} split_edges={} "
                    "edge_distance_budget_mm={}",
                    mesh.triangles.size(), result.triangles.size(), split_table.size(),
                    diagnostics::plain_decimal(budget)));
  }
  if (with_face_map) out.face_map = std::move(face_map);
  return out;
}

}  // namespace ov::solid
