// Shadow predicates of the fast Boolean; see boolean3_kernels.hpp.

#include "mesh-kernel/boolean3_kernels.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace ov::kernel::boolean3_kernels {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const Vec3& pos(const Solid& s, std::int32_t v) { return at(s.vert_pos, v); }
const Halfedge& he(const Solid& s, std::int32_t h) { return at(s.halfedge, h); }
bool is_forward(const Halfedge& e) { return e.start_vert < e.end_vert; }

// Sum of one component of the normals of the two faces of edge h.
double edge_normal_term(const Solid& s, std::int32_t h, int axis) {
  const std::int32_t p = he(s, h).paired_halfedge;
  return at(s.face_normal, h / 3)[axis] + at(s.face_normal, p / 3)[axis];
}

// Two end points chosen from candidates offered in order: the first offered; then the first
// later one whose count differs in being non-zero from the first end's.
template <class Point>
struct TwoPoints {
  Point p[2];
  int k = 0;
  bool shadows = false;
  void offer(const Point& pt, std::int32_t count) {
    if (k == 2) return;
    const bool nonzero = count != 0;
    if (k == 0 || nonzero != shadows) {
      shadows = nonzero;
      p[k++] = pt;
    }
  }
  // The second end; the first when only one was offered (then every interpolation falls back
  // to the first end).
  const Point& second() const { return k == 2 ? p[1] : p[0]; }
};

}  // namespace

Point2 interpolate_at(Vec3 p0, Vec3 p1, double t) {
  const double db = p1.y - p0.y;
  const double dc = p1.z - p0.z;
  double lambda;
  Point2 r;
  if (std::abs(t - p1.x) > std::abs(t - p0.x)) {
    lambda = (t - p0.x) / (p1.x - p0.x);
    r = {p0.y + lambda * db, p0.z + lambda * dc};
  } else {
    lambda = (t - p1.x) / (p1.x - p0.x);
    r = {p1.y + lambda * db, p1.z + lambda * dc};
  }
  if (!std::isfinite(lambda) || !std::isfinite(db) || !std::isfinite(dc)) return {p0.y, p0.z};
  return r;
}

SegmentCrossing intersect_segments(Vec3 a0, Vec3 a1, Vec3 b0, Vec3 b1) {
  const double d0 = b0.y - a0.y;
  const double d1 = b1.y - a1.y;
  const int k = std::abs(d0) < std::abs(d1) ? 0 : 1;
  double lambda = (k == 0 ? d0 : d1) / (d0 - d1);
  if (!std::isfinite(lambda)) lambda = 0.0;
  const Vec3& ak = k == 0 ? a0 : a1;
  const Vec3& bk = k == 0 ? b0 : b1;
  SegmentCrossing r;
  r.a = ak.x + lambda * (a1.x - a0.x);
  r.b = std::abs(b1.y - b0.y) > std::abs(a1.y - a0.y) ? ak.y + lambda * (a1.y - a0.y)
                                                      : bk.y + lambda * (b1.y - b0.y);
  r.c_a = ak.z + lambda * (a1.z - a0.z);
  r.c_b = bk.z + lambda * (b1.z - b0.z);
  return r;
}

EdgeShadow vertex_edge_shadow(std::int32_t v, std::int32_t h, const Solid& x, const Solid& y,
                              bool is_union, bool p_to_q) {
  const double s_p = is_union ? 1.0 : -1.0;
  const Halfedge& e = he(y, h);
  const Vec3& pv = pos(x, v);
  const Vec3& ps = pos(y, e.start_vert);
  const Vec3& pe = pos(y, e.end_vert);
  const double nv = at(x.vert_normal, v).x;
  const double ns = at(y.vert_normal, e.start_vert).x;
  const double ne = at(y.vert_normal, e.end_vert).x;
  std::int32_t count;
  if (p_to_q) {
    count = static_cast<std::int32_t>(perturbed_less(pv.x, nv, pe.x, ne, s_p)) -
            static_cast<std::int32_t>(perturbed_less(pv.x, nv, ps.x, ns, s_p));
  } else {
    count = static_cast<std::int32_t>(perturbed_less(ps.x, ns, pv.x, nv, s_p)) -
            static_cast<std::int32_t>(perturbed_less(pe.x, ne, pv.x, nv, s_p));
  }
  if (count == 0) return {0, kNaN, kNaN};
  const Point2 yz = interpolate_at(ps, pe, pv.x);
  const double ny = edge_normal_term(y, h, 1);
  const bool below =
      p_to_q ? perturbed_less(pv.y, 0.0, yz.b, ny, s_p) : perturbed_less(yz.b, ny, pv.y, 0.0, s_p);
  if (!below) count = 0;
  return {count, yz.b, yz.c};
}

namespace {

// The forward halfedge of the edge of halfedge g, and whether g is it.
std::pair<std::int32_t, bool> forward_of(const Solid& s, std::int32_t g) {
  const Halfedge& e = he(s, g);
  const bool forward = is_forward(e);
  return {forward ? g : e.paired_halfedge, forward};
}

// Vertex v of X against each edge of face f of Y, in the face's halfedge order.
std::array<EdgeShadow, 3> face_edge_shadows(std::int32_t v, std::int32_t f, const Solid& x,
                                            const Solid& y, bool is_union, bool p_to_q) {
  std::array<EdgeShadow, 3> out;
  for (std::int32_t k = 0; k < 3; ++k)
    out[static_cast<std::size_t>(k)] =
        vertex_edge_shadow(v, forward_of(y, 3 * f + k).first, x, y, is_union, p_to_q);
  return out;
}

// vertex_face_shadow from the vertex's shadows on the face's edges (face_edge_shadows).
FaceShadow face_shadow_from(std::int32_t v, std::int32_t f, const Solid& x, const Solid& y,
                            bool is_union, bool p_to_q, const std::array<EdgeShadow, 3>& edges) {
  const double s_p = is_union ? 1.0 : -1.0;
  std::int32_t count = 0;
  TwoPoints<Vec3> ends;  // (y, z, z)
  for (std::int32_t k = 0; k < 3; ++k) {
    const bool forward = forward_of(y, 3 * f + k).second;
    const EdgeShadow& sh = edges[static_cast<std::size_t>(k)];
    if (std::isfinite(sh.y)) {
      count += forward != p_to_q ? sh.count : -sh.count;
      ends.offer({sh.y, sh.z, sh.z}, sh.count);
    }
  }
  if (count == 0) return {0, kNaN};
  const Vec3& pv = pos(x, v);
  const double z = interpolate_at(ends.p[0], ends.second(), pv.y).b;
  const double nz = at(y.face_normal, f).z;
  const bool below =
      p_to_q ? perturbed_less(pv.z, 0.0, z, nz, s_p) : perturbed_less(z, nz, pv.z, 0.0, s_p);
  if (!below) count = 0;
  return {count, z};
}

// The ends of forward halfedge e of X against forward halfedge h of Y.
std::array<EdgeShadow, 2> end_shadows(std::int32_t e, std::int32_t h, const Solid& x,
                                      const Solid& y, bool is_union, bool p_to_q) {
  const Halfedge& edge = he(x, e);
  return {vertex_edge_shadow(edge.start_vert, h, x, y, is_union, p_to_q),
          vertex_edge_shadow(edge.end_vert, h, x, y, is_union, p_to_q)};
}

// edge_edge_crossing from the shadows of p's ends on q and of q's ends on p (end_shadows).
EdgeEdge edge_edge_from(std::int32_t p, std::int32_t q, const Solid& sp, const Solid& sq,
                        bool is_union, const std::array<EdgeShadow, 2>& ends_of_p,
                        const std::array<EdgeShadow, 2>& ends_of_q) {
  const double s_p = is_union ? 1.0 : -1.0;
  std::int32_t count = 0;
  struct Pair {
    Vec3 on_p;  // (x, y, z)
    Vec3 on_q;
  };
  TwoPoints<Pair> ends;
  const Halfedge& ep = he(sp, p);
  const Halfedge& eq = he(sq, q);
  const std::int32_t verts_p[2] = {ep.start_vert, ep.end_vert};
  const std::int32_t verts_q[2] = {eq.start_vert, eq.end_vert};
  for (int i = 0; i < 2; ++i) {
    const EdgeShadow& sh = ends_of_p[static_cast<std::size_t>(i)];
    if (!std::isfinite(sh.y)) continue;
    count += i == 0 ? -sh.count : sh.count;
    const Vec3& v = pos(sp, verts_p[i]);
    ends.offer({v, {v.x, sh.y, sh.z}}, sh.count);
  }
  for (int i = 0; i < 2; ++i) {
    const EdgeShadow& sh = ends_of_q[static_cast<std::size_t>(i)];
    if (!std::isfinite(sh.y)) continue;
    count += i == 0 ? -sh.count : sh.count;
    const Vec3& v = pos(sq, verts_q[i]);
    ends.offer({{v.x, sh.y, sh.z}, v}, sh.count);
  }
  if (count == 0) return {0, kNaN, kNaN, kNaN, kNaN};
  const Pair& e0 = ends.p[0];
  const Pair& e1 = ends.second();
  const SegmentCrossing c = intersect_segments(e0.on_p, e1.on_p, e0.on_q, e1.on_q);
  if (!perturbed_less(c.c_a, edge_normal_term(sp, p, 2), c.c_b, edge_normal_term(sq, q, 2), s_p))
    count = 0;
  return {count, c.a, c.b, c.c_a, c.c_b};
}

}  // namespace

FaceShadow vertex_face_shadow(std::int32_t v, std::int32_t f, const Solid& x, const Solid& y,
                              bool is_union, bool p_to_q) {
  return face_shadow_from(v, f, x, y, is_union, p_to_q,
                          face_edge_shadows(v, f, x, y, is_union, p_to_q));
}

EdgeEdge edge_edge_crossing(std::int32_t p, std::int32_t q, const Solid& sp, const Solid& sq,
                            bool is_union) {
  return edge_edge_from(p, q, sp, sq, is_union, end_shadows(p, q, sp, sq, is_union, true),
                        end_shadows(q, p, sq, sp, is_union, false));
}

EdgeFace edge_face_crossing(std::int32_t h, std::int32_t f, const Solid& x, const Solid& y,
                            const Solid& sp, const Solid& sq, bool is_union, bool p_to_q) {
  std::int32_t count = 0;
  // Candidates as (x, z, y): first coordinate x, crossing coordinate z, carried y.
  struct Pair {
    Vec3 edge_side;
    Vec3 face_side;
  };
  TwoPoints<Pair> ends;
  const Halfedge& e = he(x, h);
  const std::int32_t verts[2] = {e.start_vert, e.end_vert};
  // The shadows of the edge's ends on the face's edges serve both the ends' face shadows and,
  // as the edge's side of them, the edge-edge crossings below: each is computed once.
  const std::array<EdgeShadow, 3> on_face[2] = {
      face_edge_shadows(verts[0], f, x, y, is_union, p_to_q),
      face_edge_shadows(verts[1], f, x, y, is_union, p_to_q)};
  for (int i = 0; i < 2; ++i) {
    const FaceShadow sh = face_shadow_from(verts[i], f, x, y, is_union, p_to_q, on_face[i]);
    if (!std::isfinite(sh.z)) continue;
    const std::int32_t sign = (i == 0) == p_to_q ? 1 : -1;
    count += sign * sh.count;
    const Vec3& v = pos(x, verts[i]);
    ends.offer({{v.x, v.z, v.y}, {v.x, sh.z, v.y}}, sh.count);
  }
  // The face's side of the edge-edge crossings: the shadows of the ends of its edges on the
  // edge. Each corner ends two of the face's edges, so each is computed once and looked up by
  // its vertex the second time.
  struct Known {
    std::int32_t vert;
    EdgeShadow shadow;
  };
  std::array<Known, 6> known;
  std::size_t known_count = 0;
  const auto on_edge = [&](std::int32_t v) {
    for (std::size_t i = 0; i < known_count; ++i)
      if (known[i].vert == v) return known[i].shadow;
    const EdgeShadow sh = vertex_edge_shadow(v, h, y, x, is_union, !p_to_q);
    known[known_count++] = {v, sh};
    return sh;
  };
  for (std::int32_t g = 0; g < 3; ++g) {
    const auto [k, forward] = forward_of(y, 3 * f + g);
    const std::array<EdgeShadow, 2> of_edge = {on_face[0][static_cast<std::size_t>(g)],
                                               on_face[1][static_cast<std::size_t>(g)]};
    const Halfedge& face_edge = he(y, k);
    const std::array<EdgeShadow, 2> of_face_edge = {on_edge(face_edge.start_vert),
                                                    on_edge(face_edge.end_vert)};
    const EdgeEdge ee = p_to_q ? edge_edge_from(h, k, sp, sq, is_union, of_edge, of_face_edge)
                               : edge_edge_from(k, h, sp, sq, is_union, of_face_edge, of_edge);
    if (!std::isfinite(ee.x)) continue;
    count += forward ? -ee.count : ee.count;
    const double z_edge = p_to_q ? ee.z_p : ee.z_q;
    const double z_face = p_to_q ? ee.z_q : ee.z_p;
    ends.offer({{ee.x, z_edge, ee.y}, {ee.x, z_face, ee.y}}, ee.count);
  }
  if (count == 0) return {0, {kNaN, kNaN, kNaN}};
  const Pair& e0 = ends.p[0];
  const Pair& e1 = ends.second();
  const SegmentCrossing c =
      intersect_segments(e0.edge_side, e1.edge_side, e0.face_side, e1.face_side);
  return {count, {c.a, c.c_a, c.b}};
}

}  // namespace ov::kernel::boolean3_kernels
