#pragma once
// Per-face arrangements of the robust Boolean: each cut face is projected to 2-D along the
// dominant axis of its exact normal, its cut segments are crossed with one another and split
// at every vertex lying on them, and the face is triangulated with every piece as a
// constrained edge. The 2-D machinery (frame, approximations, padded boxes, overlap search,
// filtered orientation) is shared by the crossing search and the arrangement.
//
// Floating filters and boxes decide first; exact arithmetic settles only what lies within a
// filter's error bound, so every result is a pure function of the exact input. All functions
// may run concurrently on different faces; the only shared state is the cancel flag (read) and
// the caller's ArrangementCounters, if any (atomic additions).

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/robust/cdt.hpp"
#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/exact/rational.hpp"
#include "mesh-kernel/robust/graph_types.hpp"

namespace ov::kernel::robust {

// An axis-aligned 2-D box in a face's approximation frame.
struct SegmentBox {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// Overlapping box pairs as rows: row i is partners[row_starts[i] .. row_starts[i + 1]) and
// lists, ascending, every j > i whose box overlaps box i (each unordered pair once).
struct OverlapPairs {
  std::vector<std::uint32_t> row_starts;  // n + 1 entries
  std::vector<std::uint32_t> partners;
};

// The projection frame of one face: exact corners, exact normal (b − a) × (c − a) and the
// dropped axis (the normal's dominant axis).
struct FaceFrame {
  std::array<ExactPoint3, 3> corners;
  ExactPoint3 normal;
  int axis = 2;
};

// The arrangement of one face. Vertex ids are dense in insertion order (corners a, b, c, then
// segment ends, then cut points, then crossings), no two with the same projection. The
// triangles are counter-clockwise in the projected plane; `flipped` (the normal's component on
// the dropped axis is negative) means they are clockwise on the face itself.
struct FaceArrangement {
  std::vector<ExactPoint3> vertices;
  std::vector<CdtTriple> triangles;
  bool flipped = false;
};

// Phase times (nanoseconds of a monotonic clock) and sizes of the build_face calls given them;
// one set per Boolean whose timing is on.
struct ArrangementCounters {
  std::atomic<std::uint64_t> setup_ns{0}, norm_ns{0}, crossings_ns{0}, on_seg_ns{0}, cdt_ns{0};
  std::atomic<std::uint64_t> calls{0}, segs{0}, pts{0};
};
// One reading of the counters.
struct ArrangementCounterValues {
  std::uint64_t setup_ns = 0, norm_ns = 0, crossings_ns = 0, on_seg_ns = 0, cdt_ns = 0;
  std::uint64_t calls = 0, segs = 0, pts = 0;
};

// Exact 2-D points by value (their projections), for the projection set.
using ProjectionSet = std::unordered_set<ExactPoint2, ExactPointHash>;
// Ids into a list of points by the hash of their projection (ExactPointHash); the list holds
// the points themselves, so a point already met is found without copying it.
using VertexMap = std::unordered_multimap<std::size_t, std::uint64_t>;

namespace arrangement {

// ---- Face frame and approximations ----------------------------------------------------------

// The exact frame of a face given as nine doubles. A non-finite coordinate: InternalError
// "robust engine: coordinate must be finite".
FaceFrame face_frame(const Triangle9& tri);

// The axis face_frame(tri) drops, from the floating normal where its error bound settles the
// comparisons of the components' magnitudes (ties included), else from the exact frame.
int face_axis(const Triangle9& tri);

// a − b rounded once to the nearest double, and whether that is exact.
RoundedF64 approx_difference(const Rational& a, const Rational& b);
// num / den rounded once (a zero numerator is exactly 0.0); the sign is negative when the
// signs differ. den = 0: InternalError (division by zero).
RoundedF64 quotient_to_f64(const mpz_class& num, const mpz_class& den);

// The box of a segment from its two endpoint approximations, each side padded outward by
// |v|·1e-15 + 2^-1022 (so a segment parallel to an axis still has width). A NaN value is
// passed over in favour of the other.
SegmentBox segment_box(const CdtApprox& p0, const CdtApprox& p1);

// Every pair of overlapping boxes (closed intervals; a NaN comparison is no overlap). Up to 64
// boxes: all pairs directly, never cancelled. More: sweep and prune along the more selective
// axis, polling `cancel` before every 1024th box of each of its two passes (absent result when
// set). Both paths give the same rows for finite boxes. More than 2^32 − 1 boxes or pairs:
// InternalError "overlap pairs exceed 32-bit indices".
std::optional<OverlapPairs> box_overlap_pairs(std::span<const SegmentBox> boxes,
                                              const CancelFlag* cancel);

// Orientation of p, q, r (Positive: counter-clockwise) from their approximations, decided in
// doubles when beyond the bound 2^-49·(Σ|x|)·(Σ|y|) (a finite one, at least the smallest normal
// double), else exactly on the homogeneous points.
Sign orient_approx(const CdtApprox& p, const CdtApprox& q, const CdtApprox& r,
                   const HomogeneousPoint2& hp, const HomogeneousPoint2& hq,
                   const HomogeneousPoint2& hr);
// The same on vertex ids of parallel lists (ids must be in range); a repeated id is Zero with
// no arithmetic.
Sign orient_vertices(std::span<const CdtApprox> approx,
                     std::span<const HomogeneousPoint2> homogeneous, std::uint64_t p,
                     std::uint64_t q, std::uint64_t r);

// Segments s0–s1 and t0–t1 cross properly: each one's ends lie strictly on opposite sides of
// the other's line. Touching ends, T-junctions and collinear overlaps are not crossings.
bool crosses_properly(Sign o1, Sign o2, Sign o3, Sign o4);
// The same for the segments s0–s1 and t0–t1 of vertex ids (as orient_vertices reads them),
// with each orientation made only while the answer is open: segments that share a vertex
// never cross properly, and they make no orientation at all.
bool segments_cross_properly(std::span<const CdtApprox> approx,
                             std::span<const HomogeneousPoint2> homogeneous, std::uint64_t s0,
                             std::uint64_t s1, std::uint64_t t0, std::uint64_t t1);

// The two coordinates of p that rational::project_point keeps along `axis`, read in place. Any
// other axis: InternalError "axis must be 0, 1, or 2".
std::pair<const Rational&, const Rational&> projected_coordinates(const ExactPoint3& p, int axis);

// The index in `list` of the point with `point`'s projection along `axis`: the one already
// there, or `point` appended (`seen` indexes `list` by projection hash, as a VertexMap does).
std::size_t add_unique_projection(int axis, const ExactPoint3& point,
                                  std::vector<ExactPoint3>& list, VertexMap& seen);

// ---- Face crossings -----------------------------------------------------------------------

// The face's cut points, then its segment ends (start, end per segment), then every proper
// crossing of two segments (pairs in row order), each kept only when its projection is new;
// all lie in the face's plane. Absent when `cancel` is seen set (before every 1024th
// overlapping pair, and inside the overlap search). A proper crossing without a crossing
// point: InternalError "properly crossing segments are not parallel".
std::optional<std::vector<ExactPoint3>> face_crossings(const Triangle9& tri, const FaceCuts& cuts,
                                                       const CancelFlag* cancel);

// ---- Face arrangement ---------------------------------------------------------------------

// The id of the vertex with point's projection: the stored one, or a new id (the current
// count) after appending the point and its projection. `map` indexes `projected`.
std::uint64_t intern_vertex(int axis, VertexMap& map, const ExactPoint3& point,
                            std::vector<ExactPoint3>& vertices,
                            std::vector<ExactPoint2>& projected);

// The arrangement of the face `tri` with its cut points and cut segments (tags unused), or
// absent when cancelled. Splits every segment at every vertex on it (crossings included),
// passes the pieces (lower id, higher id, ascending, unique) as constraints to the
// triangulation, and adds its phase times and sizes to `counters` when given (without them it
// reads no clock). A segment whose two ends coincide adds no piece. Errors: those of
// face_crossings and cdt::triangulate_constrained.
std::optional<FaceArrangement> build_face(const Triangle9& tri, std::span<const ExactPoint3> points,
                                          std::span<const CutSegment> segments,
                                          const CancelFlag* cancel,
                                          ArrangementCounters* counters = nullptr);
// The same with the points given by address (not null), for a caller that holds them elsewhere.
std::optional<FaceArrangement> build_face_with_points_at(const Triangle9& tri,
                                                         std::span<const ExactPoint3* const> points,
                                                         std::span<const CutSegment> segments,
                                                         const CancelFlag* cancel,
                                                         ArrangementCounters* counters = nullptr);

// Reads every counter and resets it to 0 (one atomic exchange each).
ArrangementCounterValues take_counters(ArrangementCounters& counters);
// "setup 0.001s (norm 0.000s), crossings …s, on-seg …s, cdt …s (C calls, S segs, P pts)".
std::string counters_text(const ArrangementCounterValues& v);

}  // namespace arrangement
}  // namespace ov::kernel::robust
