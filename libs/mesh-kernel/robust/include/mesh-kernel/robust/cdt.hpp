#pragma once
// Constrained Delaunay triangulation of one cut face, projected to 2-D: the face's three
// corners form the base triangle, every further vertex is inserted by point location and
// splitting, and the constraint segments are made edges afterwards (cdt_constraints). Every
// decision is an exact sign behind two floating filters, so the output is a pure function of
// the exact input and the id orders, never of rounding.
//
// Triangle records are only appended: a replaced triangle stays with `live` false, so triangle
// ids never change during a call. The output follows record ids, which fixes its order.
//
// Every broken precondition is InternalError with a fixed message (listed per function);
// cancellation is not an error and gives an absent result.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/exact/rational.hpp"

namespace ov::kernel::robust {

// A vertex's coordinates relative to vertex 0, each the exact difference rounded once.
using CdtApprox = std::array<double, 2>;
// Three vertex ids, counter-clockwise in the projected plane.
using CdtTriple = std::array<std::uint64_t, 3>;
// A constraint segment by its two vertex ids (either order).
using CdtSegment = std::array<std::uint64_t, 2>;

// One triangle record. Edge k runs verts[k] → verts[(k+1) % 3]; nbrs[k] is the triangle
// across it (-1 on the face boundary); constrained[k] marks constraint edges (set on both
// sides of an edge alike).
struct CdtTriangle {
  CdtTriple verts{};
  std::array<std::int32_t, 3> nbrs{-1, -1, -1};
  std::array<bool, 3> constrained{};
  bool live = true;
};

// The working state of one triangulation call.
struct Cdt {
  std::vector<HomogeneousPoint2> homogeneous;  // exact vertex positions
  std::vector<CdtApprox> approx;               // rounded positions relative to vertex 0
  std::vector<bool> exact;                     // true when both approx values are exact
  std::vector<CdtTriangle> triangles;          // live and dead, in creation order
  std::vector<std::uint64_t> flip_stack;       // triangles waiting for legalize (LIFO)
  std::vector<std::uint32_t> vertex_triangle;  // hint: newest triangle around each vertex
  std::vector<std::uint32_t> rank;             // position in the stable (x, y) order
};

namespace cdt {

// ---- Predicates ---------------------------------------------------------------------------
// Vertex ids must be < the vertex count (else InternalError "index I out of range for length
// N"). Each test tries a tight filter (only when every vertex's approximation is exact), then
// a magnitude filter, then the exact sign on the homogeneous points. A filter stage whose
// determinant or bound is not finite, or whose bound is below the smallest normal double
// (rounding in the subnormal range is absolute, not relative), is skipped.

// Positive when a, b, c turn counter-clockwise, Zero when collinear.
Sign orient2d_filtered(const Cdt& cdt, std::uint64_t a, std::uint64_t b, std::uint64_t c);
// For a counter-clockwise triangle: Positive when d lies strictly inside its circumcircle,
// Zero on it, Negative outside.
Sign incircle_filtered(const Cdt& cdt, const CdtTriple& tri, std::uint64_t d);
// The exact in-circle sign of d against the counter-clockwise triangle a, b, c.
Sign incircle_exact(const HomogeneousPoint2& a, const HomogeneousPoint2& b,
                    const HomogeneousPoint2& c, const HomogeneousPoint2& d);
// The in-circle matrix row of p relative to d, scaled by the positive square of W_p·W_d:
// (u·w, v·w, u² + v²) with u = X·Wd − Xd·W, v = Y·Wd − Yd·W, w = W·Wd.
std::array<mpz_class, 3> lifted_row(const HomogeneousPoint2& d, const HomogeneousPoint2& p);

// ---- Triangulation ------------------------------------------------------------------------

// Triangulates the face whose corners are points 0, 1, 2, inserting points 3.. in id order
// and then each segment in order. `approx` and `exact` need one entry per point (else an
// index error). Returns the live triangles in record order, or none when `cancel` was seen set
// (checked before every point id that is a multiple of 64 and before every segment).
//
// A point equal to an earlier vertex is left out. Preconditions (InternalError otherwise):
// at least 3 points ("need the three corner points"); corners not collinear ("degenerate base
// triangle in CDT input"); every point inside or on the base triangle; segment ends distinct,
// inserted vertices (a left-out id: "vertex not in any live triangle"); no vertex inside a
// segment; no two segments crossing ("constrained pinch edge (a,b) was not reproduced by the
// rebuild"). Above 2^31 − 1 triangle records: InternalError "CDT triangle ids exceed 32 bits".
// `homogeneous` may bring the points' homogeneous forms (rational::points2_to_homogeneous of
// `points`) when the caller has made them already; empty, they are made here.
std::optional<std::vector<CdtTriple>> triangulate_constrained(
    std::span<const ExactPoint2> points, std::span<const CdtSegment> segments,
    std::vector<CdtApprox> approx, std::vector<bool> exact, const CancelFlag* cancel,
    std::vector<HomogeneousPoint2> homogeneous = {});

// ---- Inner operations (shared with cdt_constraints and its tests) -------------------------

// Builds the store with the base triangle alone: checks the corners, makes the homogeneous
// points (unless given, as for triangulate_constrained) and ranks. Same preconditions as
// triangulate_constrained.
Cdt make(std::span<const ExactPoint2> points, std::vector<CdtApprox> approx,
         std::vector<bool> exact, std::vector<HomogeneousPoint2> homogeneous = {});

// Appends a live triangle record and returns its id (the 2^31 limit above).
std::uint32_t push_triangle(Cdt& cdt, const CdtTriangle& t);

// The entry of triangle u that names t as its neighbour; "adjacency tables out of sync" when
// none does.
int back_entry(const Cdt& cdt, std::uint32_t u, std::uint32_t t);

// A live triangle having vertex v: the hint when valid, else the newest live one; none:
// "vertex not in any live triangle".
std::uint32_t triangle_with_vertex(const Cdt& cdt, std::uint64_t v);

// A live triangle containing p and its three edge orientations (o0, o1, o2), each Zero or
// Positive: a bounded walk from the newest live triangle, then a scan in id order. None:
// "internal error: entered unreachable code: point P not located in any live triangle".
struct Location {
  std::uint32_t triangle = 0;
  std::array<Sign, 3> orient{};
};
Location locate_point(const Cdt& cdt, std::uint64_t p);

// Replaces t by three triangles around p (appended as L, L+1, L+2).
void split_triangle(Cdt& cdt, std::uint32_t t, std::uint64_t p);
// Replaces t by two triangles split at p on edge k (appended as L, L+1); both keep the old
// neighbour across edge k, which the caller relinks.
void split_edge(Cdt& cdt, std::uint32_t t, int k, std::uint64_t p);
// Inserts vertex p (location, split, relink, legalize). A point on an existing vertex is
// left out.
void insert_point(Cdt& cdt, std::uint64_t p);
// Pops triangles off the flip stack and flips every unconstrained edge that fails the in-circle
// test; a cocircular quadrilateral keeps the diagonal through its lowest-ranked vertex.
void legalize(Cdt& cdt);
// Marks the edge a–b constrained on both sides when it exists; returns whether it does.
bool mark_constrained_edge(Cdt& cdt, std::uint64_t a, std::uint64_t b);
// Pushes the ids first..end of the store on the flip stack in increasing order.
void push_new_triangles(Cdt& cdt, std::size_t first);

}  // namespace cdt
}  // namespace ov::kernel::robust
