#pragma once
// Geometric predicates and the two per-direction stages of the fast floating-point Boolean.
//
// The predicates decide, for two solids P and Q, whether a vertex of one lies under an edge or
// a face of the other, whether an edge of P crosses an edge of Q, and whether an edge of one
// crosses a face of the other. They work axis by axis: projected along z and ordered along x,
// then along y, and only then compared in z. Equal coordinates are told apart by a symbolic
// perturbation: P's surface is moved infinitesimally along its normals (outward for a Union,
// inward otherwise; s_P = +1 / -1 multiplies every P-side normal term) and Q's outward, so every
// question has a definite, mutually consistent answer for touching, coplanar or coincident
// input. All arithmetic is f64; NaN marks "no value". The solids are only read and must carry
// vert_normal and face_normal; edges are always given through their forward halfedge
// (start_vert < end_vert). p_to_q: the tested vertex or edge belongs to P and the edge or face
// it is tested against to Q; false for the opposite roles.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::kernel::boolean3_kernels {

// a (P side, perturbation n_a) < b (Q side, n_b): true when a < b, or when a == b and
// s_p * n_a < n_b. Any NaN gives false.
inline bool perturbed_less(double a, double n_a, double b, double n_b, double s_p) {
  if (a < b) return true;
  if (a == b) return s_p * n_a < n_b;
  return false;
}

struct Point2 {
  double b;
  double c;
};

// (b, c) at first coordinate t on the line through (a0, b0, c0) and (a1, b1, c1), stepped from
// the nearer end ((a0, ...) when |t - a1| > |t - a0|, else (a1, ...)) to keep rounding small.
// A non-finite ratio or difference falls back to (b0, c0).
Point2 interpolate_at(Vec3 p0, Vec3 p1, double t);

struct SegmentCrossing {
  double a;    // first coordinate of the crossing
  double b;    // crossing coordinate
  double c_a;  // carried coordinate on A
  double c_b;  // carried coordinate on B
};

// Where segment A (a0 -> a1) and segment B (b0 -> b1), whose ends share the first coordinate,
// cross in the second coordinate; the third is carried along each. Points are (first,
// crossing, carried). A non-finite parameter falls back to the base end.
SegmentCrossing intersect_segments(Vec3 a0, Vec3 a1, Vec3 b0, Vec3 b1);

struct EdgeShadow {
  std::int32_t count;  // -1, 0 or +1
  double y;            // of the edge at the vertex's x, or NaN
  double z;
};
// Vertex v of X against forward halfedge h of Y. The count is +1 when the edge passes the
// vertex towards +x, -1 towards -x, 0 when it does not pass it or the vertex is not below
// (in y) the edge; (y, z) is returned whenever the x test passed, even if y cleared the count.
EdgeShadow vertex_edge_shadow(std::int32_t v, std::int32_t h, const Solid& x, const Solid& y,
                              bool is_union, bool p_to_q);

struct FaceShadow {
  std::int32_t count;
  double z;  // of the face at the vertex's (x, y), or NaN
};
// Vertex v of X against face f of Y: a non-zero count when the vertex's vertical line passes
// through the face with the vertex below it (P side below Q side in the perturbed order).
FaceShadow vertex_face_shadow(std::int32_t v, std::int32_t f, const Solid& x, const Solid& y,
                              bool is_union, bool p_to_q);

struct EdgeEdge {
  std::int32_t count;
  double x, y, z_p, z_q;  // all NaN without a crossing
};
// Forward halfedge p of P against forward halfedge q of Q in projection along z.
EdgeEdge edge_edge_crossing(std::int32_t p, std::int32_t q, const Solid& sp, const Solid& sq,
                            bool is_union);

struct EdgeFace {
  std::int32_t count;
  Vec3 point;  // NaN without a crossing
};
// Forward halfedge h of X against face f of Y; sp and sq are P and Q (one of them is X).
EdgeFace edge_face_crossing(std::int32_t h, std::int32_t f, const Solid& x, const Solid& y,
                            const Solid& sp, const Solid& sq, bool is_union, bool p_to_q);

// The crossings of one direction: pair (P index, Q index), signed count, point; aligned.
struct Crossings {
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  std::vector<std::int32_t> counts;
  std::vector<Vec3> points;
};

// The crossings of halfedge h of the edges operand with the faces of the other (nothing for a
// backward halfedge), appended to `out` in increasing face index.
void edge_crossings(std::int32_t h, const Solid& sp, const Solid& sq, bool is_union, bool p_to_q,
                    Crossings& out);

// Every edge of P (p_to_q) or of Q against the faces of the other, edge_crossings for each
// halfedge in order (so sorted by (edge, face)). From 10,000 halfedges on the edges run in
// parallel with the same result. Nothing (cancelled) when the flag is seen set before a
// halfedge.
std::optional<Crossings> crossings_edge_by_edge(const Solid& sp, const Solid& sq, bool is_union,
                                                bool p_to_q, const CancelFlag* cancel);

// The list of crossings_edge_by_edge. When the edges' solid has a Collider leaf for every face,
// the pairs of faces whose boxes overlap are found by walking the two solids' trees together
// (the same (edge, face) tests, far fewer box tests) and the crossings sorted afterwards.
// Nothing (cancelled) when the flag is seen set.
std::optional<Crossings> intersect12(const Solid& sp, const Solid& sq, bool is_union, bool p_to_q,
                                     const CancelFlag* cancel);

// Both directions at once, (intersect12(.., true, ..), intersect12(.., false, ..)): one walk of
// the two trees gives the face pairs of both. Nothing (cancelled) when the flag is seen set.
std::optional<std::pair<Crossings, Crossings>> intersect12_both(const Solid& sp, const Solid& sq,
                                                                bool is_union,
                                                                const CancelFlag* cancel);

// The winding number of the vertex of X = P (p_to_q) or Q around the other solid Y: the
// signed count of Y's faces above it along +z.
std::int32_t vertex_winding(std::int32_t v, const Solid& x, const Solid& y, bool is_union,
                            bool p_to_q);

// One winding number per vertex of X. Vertices joined by edges that cross no face of the other
// (edges absent from `pairs`, whose edge column names halfedges of X) share one query. From 1,000
// regions on the queries run in parallel. Nothing (cancelled) when the flag is seen set.
std::optional<std::vector<std::int32_t>> winding03(
    const Solid& sp, const Solid& sq,
    const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs, bool is_union, bool p_to_q,
    const CancelFlag* cancel);

}  // namespace ov::kernel::boolean3_kernels
