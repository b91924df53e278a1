// Assembly of the fast Boolean's result solid; see boolean_result.hpp.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "impl_mesh_parallel.hpp"
#include "mesh-kernel/boolean_result.hpp"
#include "mesh-kernel/edge_op.hpp"
#include "mesh-kernel/face_op.hpp"
#include "mesh-kernel/face_op_triangulate.hpp"
#include "mesh-kernel/flat_shells.hpp"
#include "mesh-kernel/impl_mesh.hpp"
#include "mesh-kernel/internal_error.hpp"
#include "mesh-kernel/mesh_id.hpp"
#include "mesh-kernel/sort.hpp"
#include "mesh-kernel/timing.hpp"

namespace ov::kernel::boolean_result {
namespace {

// Builds the solid for a union, difference or intersection of P and Q from a recorded set of
// windings and crossings. assemble_result turns windings into signed copy counts, scans those into
// vertex offsets, places the vertices, gathers edges into polygons per face and triangulates them.
// Until update_reference runs, a result triangle's reference names an operand side and a face of
// that operand, and create_properties depends on this to interpolate properties through
// barycentric. Simplification and sorting come last, once properties and references are in place.
struct Constants {
  std::int32_t c1, c2, c3;
};

// A P vertex gets c1 + c3 * winding copies, a Q vertex c2 + c3 * winding, and a crossing c3 *
// count. For a union, a P vertex with winding 1 gives 1 - 1 = 0 and is dropped, while winding 0
// gives 1 and is kept. For a difference, a Q vertex with winding 1 gives 0 - 1 = -1: one copy,
// with the sign reversed. Intersection takes the default branch, where the count is the winding
// itself.
Constants constants_of(BooleanOp op) {
  switch (op) {
    case BooleanOp::Union:
      return {1, 1, -1};
    case BooleanOp::Difference:
      return {1, 0, -1};
    default:
      return {0, 0, 1};
  }
}

std::vector<std::int32_t> affine(const std::vector<std::int32_t>& values, std::int32_t base,
                                 std::int32_t scale) {
  std::vector<std::int32_t> out;
  impl_mesh::sized_for_overwrite(out, values.size(), std::int32_t{0});
  impl_mesh::for_each_index(values.size(),
                            [&](std::size_t i) { out[i] = base + scale * values[i]; });
  return out;
}

double max_ignore_nan(double a, double b) { return detail::max_ignore_nan(a, b); }

// Writes |inc[k]| copies of points[k] from vmap[k] on.
void place_vertices(std::vector<Vec3>& out, const std::vector<Vec3>& points,
                    const std::vector<std::int32_t>& inc, const std::vector<std::int32_t>& vmap) {
  // Each point has its own run of result vertices.
  impl_mesh::for_each_index(inc.size(), [&](std::size_t k) {
    // Only the magnitude sets the number of copies, so -1 writes one vertex and 0 writes none. The
    // runs cannot overlap because vmap is the running sum of the same magnitudes, which is what
    // lets the loop run in parallel.
    for (std::int32_t j = 0; j < std::abs(inc[k]); ++j)
      at(out, vmap[k] + j) = at(points, static_cast<std::int64_t>(k));
  });
}

// A solid without property channels is counted by its positions instead, so the lookup tables
// sized from this still have a slot per vertex.
std::size_t prop_vert_count(const Solid& s) {
  return s.num_prop > 0 ? s.properties.size() / s.num_prop : s.vert_pos.size();
}

}  // namespace

// Returns the weights of v over a0, a1, a2. Weights within tolerance of a corner or edge are
// snapped to exactly 1.0 or 0.0, because create_properties tests them with == to tell corner, edge
// and interior points apart.
Vec3 barycentric(Vec3 v, Vec3 a0, Vec3 a1, Vec3 a2, double tolerance) {
  const std::array<Vec3, 3> a = {a0, a1, a2};
  // Edge i lies opposite corner i and runs from corner i+1 to corner i+2, modulo 3; the index
  // arithmetic below relies on this.
  const std::array<Vec3, 3> e = {a2 - a1, a0 - a2, a1 - a0};
  const std::array<double, 3> d2 = {dot(e[0], e[0]), dot(e[1], e[1]), dot(e[2], e[2])};
  const int l = (d2[0] > d2[1] && d2[0] > d2[2]) ? 0 : (d2[1] > d2[2] ? 1 : 2);
  const double tol2 = tolerance * tolerance;
  for (int i = 0; i < 3; ++i) {
    const Vec3 dv = v - a[i];
    if (dot(dv, dv) < tol2) return {i == 0 ? 1.0 : 0.0, i == 1 ? 1.0 : 0.0, i == 2 ? 1.0 : 0.0};
  }
  // Even the longest edge is shorter than the tolerance, so the triangle is in effect a point and
  // the first corner stands for it. This also keeps a tiny d2[l] out of the division below.
  if (d2[l] < tol2) return {1.0, 0.0, 0.0};
  const Vec3 c = cross(e[0], e[1]);
  const double area2 = dot(c, c);
  // area2 / d2[l] is the squared height over the longest edge, so this asks whether the triangle
  // is thicker than the tolerance, without dividing.
  if (area2 > d2[l] * tol2) {
    std::array<double, 3> u{};
    for (int i = 0; i < 3; ++i) {
      // The length of ci over the length of edge i is the distance of v from that edge's line;
      // under the tolerance the weight becomes exactly 0. For corners (0,0,0), (1,0,0), (0,1,0)
      // and v = (0.25,0.25,0), the weights come out as 0.5, 0.25, 0.25.
      const Vec3 ci = cross(e[i], v - a[(i + 1) % 3]);
      u[i] = dot(ci, ci) < d2[i] * tol2 ? 0.0 : dot(ci, c);
    }
    // Dividing by the sum restores a total of 1 after snapping. When two weights were zeroed, the
    // third is divided by itself and gives exactly 1.0.
    const double sum = u[0] + u[1] + u[2];
    return {u[0] / sum, u[1] / sum, u[2] / sum};
  }
  // A sliver has no usable normal, so v is projected on the longest edge and the opposite corner
  // gets 0. With l = 2 and v a quarter of the way from a0 to a1, the weights are 0.75, 0.25, 0.
  // alpha is not clamped, so a projection beyond the edge's ends gives weights outside 0 to 1.
  const int n = (l + 1) % 3;
  const double alpha = dot(v - a[n], e[l]) / d2[l];
  std::array<double, 3> u{};
  u[l] = 0.0;
  u[n] = 1.0 - alpha;
  u[(n + 1) % 3] = alpha;
  return {u[0], u[1], u[2]};
}

// Must run before update_reference, since it reads mesh_id 0 as P, other ids as Q, and face_id as
// a triangle index in that operand. The first pass computes weights for each corner; the second
// shares or creates property vertices and interpolates their values.
void create_properties(Solid& result, const Solid& p, const Solid& q, bool invert_q) {
  // The operand with fewer channels is padded with zeros up to the larger count.
  const std::uint64_t num_prop = std::max(p.num_prop, q.num_prop);
  result.num_prop = num_prop;
  if (num_prop == 0) return;
  const std::size_t nt = result.halfedge.size() / 3;
  const auto rvc = static_cast<std::int32_t>(result.vert_pos.size());
  std::vector<Vec3> bary(result.halfedge.size());
  auto source = [&](std::size_t t) -> const Solid& {
    return at(result.tri_ref, static_cast<std::int64_t>(t)).mesh_id == 0 ? p : q;
  };
  for (std::size_t t = 0; t < nt; ++t) {
    // A negative start vertex marks a removed triangle, which gets no weights and no property
    // vertices.
    if (result.halfedge[3 * t].start_vert < 0) continue;
    const Solid& s = source(t);
    const std::int64_t f = result.tri_ref[t].face_id;
    if (f < 0 || static_cast<std::uint64_t>(3 * f + 2) >= s.halfedge.size()) continue;
    const Vec3 c0 = at(s.vert_pos, s.halfedge[3 * f].start_vert);
    const Vec3 c1 = at(s.vert_pos, s.halfedge[3 * f + 1].start_vert);
    const Vec3 c2 = at(s.vert_pos, s.halfedge[3 * f + 2].start_vert);
    for (std::size_t i = 0; i < 3; ++i) {
      const std::int32_t v = result.halfedge[3 * t + i].start_vert;
      if (v < 0 || v >= rvc) continue;
      bary[3 * t + i] = barycentric(result.vert_pos[v], c0, c1, c2, result.epsilon);
    }
  }
  // Key of a property vertex already made at a result vertex: the operand side plus the sorted
  // property vertices of the source edge, or -1, -1 for a point inside a face.
  struct BinEntry {
    std::int32_t side, z, w, index;
  };
  // Map a source property vertex to its result property vertex, -1 until first used. P and Q need
  // separate tables because their numbering overlaps.
  std::vector<std::int32_t> table_p(prop_vert_count(p), -1);
  std::vector<std::int32_t> table_q(prop_vert_count(q), -1);
  // One bin per result vertex, plus a last one at index rvc for corners that have no source
  // properties; those share a single zero-filled entry per side.
  std::vector<std::vector<BinEntry>> bins(static_cast<std::size_t>(rvc) + 1);
  std::vector<double> props;
  std::int32_t next = 0;
  for (std::size_t t = 0; t < nt; ++t) {
    if (result.halfedge[3 * t].start_vert < 0) continue;
    const TriRef ref = result.tri_ref[t];
    const std::int32_t side = ref.mesh_id == 0 ? 0 : 1;
    const Solid& s = side == 0 ? p : q;
    std::vector<std::int32_t>& table = side == 0 ? table_p : table_q;
    const std::int64_t f = ref.face_id;
    const std::uint64_t m = s.num_prop;
    const bool has_tri = f >= 0 && static_cast<std::uint64_t>(3 * f + 2) < s.halfedge.size();
    std::array<std::int32_t, 3> pv = {-1, -1, -1};
    if (has_tri)
      for (int j = 0; j < 3; ++j) pv[j] = s.halfedge[static_cast<std::size_t>(3 * f + j)].prop_vert;
    bool flip = false;
    if (side == 1 && invert_q && q.num_prop >= 3 && has_tri) {
      // Difference turns Q inside out, so normals stored in the first three channels must be
      // negated, but only for source meshes whose relation has fixed_normals set.
      const auto it = q.relations.find(at(q.tri_ref, f).mesh_id);
      flip = it != q.relations.end() && it->second.fixed_normals;
    }
    for (std::size_t i = 0; i < 3; ++i) {
      Halfedge& corner = result.halfedge[3 * t + i];
      const std::int32_t r = corner.start_vert;
      const Vec3 u = bary[3 * t + i];
      const double uu[3] = {u.x, u.y, u.z};
      std::int32_t y = rvc, z = -1, w = -1;
      if (m > 0 && has_tri) {
        int one = -1, zero = -1;
        for (int j = 0; j < 3; ++j) {
          if (uu[j] == 1.0 && one < 0) one = j;
          if (uu[j] == 0.0) zero = j;
        }
        if (one >= 0) {
          // y stays rvc here, so the key is the source property vertex alone and its corners share
          // one result entry through the table.
          z = pv[one];
        } else if (zero >= 0) {
          // Sorting the pair gives both triangles at a source edge the same key, whichever way
          // each runs along it. With pv = {7, 4, 9} and zero = 1, corners 2 and 0 give z = 7, w =
          // 9. Where the two sides of an edge use different property vertices, the keys differ and
          // the seam survives.
          y = r;
          z = std::min(pv[(zero + 1) % 3], pv[(zero + 2) % 3]);
          w = std::max(pv[(zero + 1) % 3], pv[(zero + 2) % 3]);
        } else {
          y = r;
        }
      }
      std::int32_t index = -1;
      if (y == rvc && z >= 0) {
        std::int32_t& entry = at(table, z);
        if (entry >= 0)
          index = entry;
        else
          entry = next;
      } else {
        auto& bin = at(bins, y);
        for (const BinEntry& b : bin)
          if (b.side == side && b.z == z && b.w == w) {
            index = b.index;
            break;
          }
        // Stores next before it is advanced below, so the entry names the row about to be
        // appended.
        if (index < 0) bin.push_back({side, z, w, next});
      }
      if (index >= 0) {
        corner.prop_vert = index;
        continue;
      }
      // Each new index goes with exactly num_prop pushed values, which keeps next equal to the
      // number of rows in props.
      corner.prop_vert = next++;
      for (std::uint64_t k = 0; k < num_prop; ++k) {
        double value = 0.0;
        if (k < m) {
          for (int j = 0; j < 3; ++j) {
            const std::uint64_t idx = m * static_cast<std::uint64_t>(pv[j]) + k;
            const double pvv = pv[j] < 0 || idx >= s.properties.size() ? 0.0 : s.properties[idx];
            value += uu[j] * pvv;
          }
        }
        if (flip && k < 3) value = -value;
        props.push_back(value);
      }
    }
  }
  result.properties = std::move(props);
}

// Replaces operand-local references with the operands' own. Q's mesh ids move by one offset in
// both tri_ref and relations, so lookups still match, while P's ids stay as they are.
void update_reference(Solid& result, const Solid& p, const Solid& q, bool invert_q) {
  const auto offset = static_cast<std::int32_t>(
      next_mesh_id(static_cast<std::uint32_t>(q.relations.size() & 0xFFFFFFFFu)));
  // Each reference is rewritten from its own operand face alone.
  impl_mesh::for_each_index(result.tri_ref.size(), [&](std::size_t i) {
    TriRef& ref = result.tri_ref[i];
    const std::int64_t t = ref.face_id;
    if (ref.mesh_id == 0) {
      if (t >= 0 && static_cast<std::uint64_t>(t) < p.tri_ref.size()) ref = p.tri_ref[t];
    } else if (t >= 0 && static_cast<std::uint64_t>(t) < q.tri_ref.size()) {
      ref = q.tri_ref[t];
      // Added as unsigned so that an overflow wraps instead of being undefined; the relation keys
      // below use the same arithmetic.
      ref.mesh_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(ref.mesh_id) +
                                              static_cast<std::uint32_t>(offset));
    }
  });
  for (const auto& [id, rel] : p.relations) result.relations[id] = rel;
  for (const auto& [id, rel] : q.relations) {
    Relation r = rel;
    // On booleans, != is exclusive or: a difference toggles Q's back_side and the other operations
    // leave it alone.
    r.back_side = r.back_side != invert_q;
    result.relations[static_cast<std::int32_t>(static_cast<std::uint32_t>(id) +
                                               static_cast<std::uint32_t>(offset))] = r;
  }
}

Solid assemble_result(const Solid& p, const Solid& q, BooleanOp op, const Boolean3& record,
                      const CancelFlag* cancel) {
  // Fewer than three halfedges means no triangle. These cases are settled before the record is
  // looked at, so it need not be valid for them.
  const bool p_empty = p.halfedge.size() < 3;
  const bool q_empty = q.halfedge.size() < 3;
  if (p_empty) return op == BooleanOp::Union && !q_empty ? q.clone() : Solid::empty();
  if (q_empty) return op == BooleanOp::Intersection ? Solid::empty() : p.clone();
  // Too many crossings to number: geometry would silently vanish, so say so.
  if (!record.valid) return Solid::invalid(SolidStatus::ResultTooLarge);
  if (is_cancelled(cancel)) return Solid::cancelled();

  TimingStart timer = timing_start();
  const Constants c = constants_of(op);
  const bool invert_q = op == BooleanOp::Difference;
  std::vector<std::int32_t> inc_pq = affine(record.counts_pq, 0, c.c3);
  std::vector<std::int32_t> inc_qp = affine(record.counts_qp, 0, c.c3);
  std::vector<std::int32_t> inc_p = affine(record.winding_p, c.c1, c.c3);
  std::vector<std::int32_t> inc_q = affine(record.winding_q, c.c2, c.c3);
  if (inc_p.size() != p.vert_pos.size() || inc_q.size() != q.vert_pos.size() ||
      inc_pq.size() != record.pairs_pq.size() || inc_qp.size() != record.pairs_qp.size() ||
      record.points_pq.size() != record.pairs_pq.size() ||
      record.points_qp.size() != record.pairs_qp.size())
    internal_error("intersection record does not match its operands");

  // Vertex counts are summed in 64 bits first: a result that 32-bit indices cannot number is
  // refused instead of wrapping. Each list's offsets and count come from one scan.
  constexpr std::int64_t kMaxIndex = std::numeric_limits<std::int32_t>::max();
  // Each scan starts where the previous one ended, laying out vertices as P, Q, P-Q crossings, Q-P
  // crossings. With ends 5, 8, 10 and 12, first_new is 8 and count is 12.
  ScanWithEnd scan_p = abs_sum_scan_with_end(inc_p, 0);
  ScanWithEnd scan_q = abs_sum_scan_with_end(inc_q, scan_p.end);
  ScanWithEnd scan_pq = abs_sum_scan_with_end(inc_pq, scan_q.end);
  ScanWithEnd scan_qp = abs_sum_scan_with_end(inc_qp, scan_pq.end);
  if (scan_qp.end > kMaxIndex) return Solid::invalid(SolidStatus::ResultTooLarge);
  const auto first_new = static_cast<std::int32_t>(scan_q.end);
  const auto count = static_cast<std::int32_t>(scan_qp.end);
  std::vector<std::int32_t> vmap_p = std::move(scan_p.entries);
  std::vector<std::int32_t> vmap_q = std::move(scan_q.entries);
  std::vector<std::int32_t> vmap_pq = std::move(scan_pq.entries);
  std::vector<std::int32_t> vmap_qp = std::move(scan_qp.entries);

  Solid result = Solid::empty();
  if (count == 0) return result;
  result.epsilon = max_ignore_nan(p.epsilon, q.epsilon);
  result.tolerance = max_ignore_nan(p.tolerance, q.tolerance);

  // The new storage need not be initialised, since the four placements below together write all
  // count vertices.
  impl_mesh::sized_for_overwrite(result.vert_pos, static_cast<std::size_t>(count), Vec3{});
  place_vertices(result.vert_pos, p.vert_pos, inc_p, vmap_p);
  place_vertices(result.vert_pos, q.vert_pos, inc_q, vmap_q);
  place_vertices(result.vert_pos, record.points_pq, inc_pq, vmap_pq);
  place_vertices(result.vert_pos, record.points_qp, inc_qp, vmap_qp);
  if (is_cancelled(cancel)) return Solid::cancelled();

  EdgeMap edges_p, edges_q;
  FacePairMap face_pairs;
  add_new_edge_verts(edges_p, face_pairs, record.pairs_pq, inc_pq, vmap_pq, p.halfedge, true, 0);
  add_new_edge_verts(edges_q, face_pairs, record.pairs_qp, inc_qp, vmap_qp, q.halfedge, false,
                     static_cast<std::int32_t>(record.pairs_pq.size()));
  if (is_cancelled(cancel)) return Solid::cancelled();

  OutputSizes sizes =
      size_output(p, q, inc_p, inc_q, inc_pq, inc_qp, record.pairs_pq, record.pairs_qp);
  if (sizes.too_large) return Solid::invalid(SolidStatus::ResultTooLarge);
  if (is_cancelled(cancel)) return Solid::cancelled();

  // The polygons live only until triangulation, which writes the result's own halfedges: as
  // a pool array they cost no serial fill. Their normals are the operand faces' own, read
  // from there.
  impl_mesh::PoolArray<Halfedge> polygons(sizes.halfedges, Halfedge{});

  const auto tri_count_p = static_cast<std::int32_t>(p.halfedge.size() / 3);
  // A working copy for the append steps; sizes.face_edge itself must stay intact because the
  // triangulation reads it later.
  impl_mesh::PoolArray<std::uint32_t> face_ptr(sizes.face_edge.size(), impl_mesh::for_overwrite);
  impl_mesh::for_each_index(face_ptr.size(),
                            [&](std::size_t i) { face_ptr[i] = sizes.face_edge[i]; });
  // Every halfedge starts out flagged as whole. The partial-edge step takes these flags before the
  // whole-edge step does, so the two must keep this order.
  impl_mesh::PoolArray<char> whole_p(p.halfedge.size(), char{1});
  impl_mesh::PoolArray<char> whole_q(q.halfedge.size(), char{1});

  // face_map holds P's faces first and Q's from tri_count_p on, hence the shifted pointer in the Q
  // calls.
  append_partial_edges(polygons, result, whole_p, face_ptr, edges_p, p, inc_p, vmap_p,
                       sizes.face_map.data());
  append_partial_edges(polygons, result, whole_q, face_ptr, edges_q, q, inc_q, vmap_q,
                       sizes.face_map.data() + tri_count_p);
  edges_p.clear();
  edges_q.clear();
  if (is_cancelled(cancel)) return Solid::cancelled();

  append_new_edges(polygons, result, face_ptr, face_pairs, sizes.face_map, tri_count_p);
  face_pairs.clear();
  if (is_cancelled(cancel)) return Solid::cancelled();

  append_whole_edges(polygons, face_ptr, p, whole_p, inc_p, vmap_p, sizes.face_map.data());
  append_whole_edges(polygons, face_ptr, q, whole_q, inc_q, vmap_q,
                     sizes.face_map.data() + tri_count_p);
  timing_report("Assembly", timer);
  if (is_cancelled(cancel)) return Solid::cancelled();

  // The vertex and face maps of the assembly are not read again: they go before the
  // triangulation makes its lists, and the polygons once it has read them.
  for (std::vector<std::int32_t>* done :
       {&inc_p, &inc_q, &inc_pq, &inc_qp, &vmap_p, &vmap_q, &vmap_pq, &vmap_qp, &sizes.face_map})
    std::vector<std::int32_t>().swap(*done);
  whole_p = {};
  whole_q = {};
  face_ptr = {};
  timer = timing_start();
  // The callback lets the polygons be released as soon as they have been read, which lowers peak
  // memory. A false return is reported as cancellation.
  if (!face_op_triangulate::triangulate_faces_by_face(
          result, polygons, {p.face_normal, q.face_normal, invert_q}, sizes.face_edge,
          sizes.face_ref, false, cancel, [&] { polygons = {}; }))
    return Solid::cancelled();
  polygons = {};
  face_op::reorder_halfedges(result);
  timing_report("Triangulation", timer);
  if (is_cancelled(cancel)) return Solid::cancelled();

  timer = timing_start();
  // Properties come first because update_reference overwrites the operand face indices they are
  // looked up by.
  create_properties(result, p, q, invert_q);
  if (is_cancelled(cancel)) return Solid::cancelled();
  update_reference(result, p, q, invert_q);
  if (is_cancelled(cancel)) return Solid::cancelled();
  // first_new separates vertices copied from the operands from those created at crossings.
  edge_op::simplify_topology(result, first_new);
  edge_op::swap_collinear_faces(result, 0.0);
  flat_shells::remove(result);
  // Comes after the removals above, so that vertices they leave unused are marked as well.
  impl_mesh::mark_unused_verts_nan(result);
  timing_report("Simplification", timer);

  timer = timing_start();
  impl_mesh::calculate_bbox(result);
  sort::finish(result);
  result.reassign_mesh_ids();
  timing_report("Sorting", timer);
  if (is_cancelled(cancel)) return Solid::cancelled();
  return result;
}

}  // namespace ov::kernel::boolean_result
