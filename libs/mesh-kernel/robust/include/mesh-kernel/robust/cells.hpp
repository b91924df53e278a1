#pragma once
// The cell complex of the cut surfaces: every face of the intersection graph has a front and a
// back side, and two sides belong to one cell when they face the same wedge of space across a
// shared edge. Where three or more faces share an edge (or two coplanar ones), the wedges come
// from the exact radial order of the faces' half-planes around the edge. The same pass
// collects faces with the same three points and how the winding numbers step across them.
//
// Floating filters with error bounds decide first; exact arithmetic settles the rest, so the
// result is a pure function of the exact points. The sorts and per-edge decisions run on the
// kernel's pool; the result is the same on any number of threads.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mesh-kernel/cancel_flag.hpp"
#include "mesh-kernel/progress.hpp"
#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/exact/rational.hpp"
#include "mesh-kernel/robust/exact_points.hpp"
#include "mesh-kernel/robust/graph_types.hpp"

namespace ov::kernel::robust {

// One face on one edge lo < hi. `face` is the caller's index of the face (a graph face, or a
// halfedge for the soup pairing); `forward` is true when the face runs from lo to hi;
// `opposite` is the face's third point id.
struct EdgeIncidence {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  std::uint64_t face = 0;
  bool forward = false;
  std::uint32_t opposite = 0;
  friend auto operator<=>(const EdgeIncidence&, const EdgeIncidence&) = default;
};

struct RadialEntry {
  std::uint64_t face = 0;
  std::uint32_t opposite = 0;
  bool forward = false;
  friend bool operator==(const RadialEntry&, const RadialEntry&) = default;
};

// The non-degenerate faces of an edge in order of increasing angle about the edge directed from
// a to b (right-handed), starting at the first such face's half-plane; `runs` are consecutive
// [start, end) ranges of entries whose half-planes coincide, faces in one run by index.
struct RadialOrder {
  std::vector<RadialEntry> entries;
  std::vector<std::pair<std::size_t, std::size_t>> runs;
};

// A double vector with a non-negative error bound per component.
struct BoundedVector {
  std::array<double, 3> value{};
  std::array<double, 3> error{};
};

// One distinct unordered point triple: its lowest face index and the winding step across it
// per operand (+1 per face oriented like the representative, −1 per face oriented against it).
struct DistinctFace {
  std::uint64_t face = 0;
  std::array<std::int32_t, 2> jump{};
  friend bool operator==(const DistinctFace&, const DistinctFace&) = default;
};

// side_cells[2f] is the cell of face f's front side (toward (b − a) × (c − a)), side_cells[2f + 1]
// of its back side; cells are numbered densely by their lowest side. `distinct_faces` is sorted
// by face. `widest_edge` is the most faces on one edge (point pair), which bounds it for any
// subset of the faces.
struct CellComplex {
  std::vector<std::uint32_t> side_cells;
  std::vector<DistinctFace> distinct_faces;
  std::uint64_t cell_count = 0;
  std::uint64_t widest_edge = 0;
};

namespace cells {

// (q − p) × (r − p) in doubles with an error bound per component (each rounding accounted for);
// a component's sign is certain when its magnitude exceeds its bound. Ids must be in range
// (InternalError otherwise).
BoundedVector float_face_normal(std::uint32_t p, std::uint32_t q, std::uint32_t r,
                                std::span<const Point3d> points);
// (q − p) × (r − p), exact.
ExactPoint3 exact_face_normal(std::uint32_t p, std::uint32_t q, std::uint32_t r,
                              const ExactPointsView& points);
// orient3d_ids's answer when the doubles settle it: beyond the filter's bound, or exactly when
// the four points' doubles are their exact values; none when rational points must decide.
std::optional<Sign> orient3d_by_doubles(std::uint32_t p, std::uint32_t q, std::uint32_t r,
                                        std::uint32_t s, const ExactPointsView& exact,
                                        std::span<const Point3d> doubles);
// Sign of (s − p) · ((q − p) × (r − p)) (as ray_shoot::orient3d_exact), behind a double filter.
Sign orient3d_ids(std::uint32_t p, std::uint32_t q, std::uint32_t r, std::uint32_t s,
                  const ExactPointsView& exact, std::span<const Point3d> doubles);

// From `position` on, the first incidence whose face (a, b, opposite) has a non-zero normal, as
// an entry, with the position after it; none when the group has no further such face.
std::optional<std::pair<RadialEntry, std::size_t>> next_nondegenerate(
    std::span<const EdgeIncidence> group, std::size_t position, std::uint32_t a, std::uint32_t b,
    const ExactPointsView& exact, std::span<const Point3d> doubles);

// A plane key that matches no other (see radial_order).
inline constexpr std::uint64_t k_unknown_plane = UINT64_MAX;

// The radial order of the group's faces around the edge a → b; faces whose opposite point lies
// on the edge's line are dropped, and none is returned when no face is left. `planes`, when not
// empty, holds a key per incidence: faces with one key other than k_unknown_plane are known to
// lie in one plane (the faces cut from one source triangle, whose arrangement vertices all lie
// in its plane), so their orientation test is zero without arithmetic. Errors: an id outside
// the point lists, `planes` neither empty nor of the group's size, and the impossible zero dot
// of two coplanar non-zero normals ("internal error: entered unreachable code: parallel nonzero
// radial rays have nonzero dot").
std::optional<RadialOrder> radial_order(std::uint32_t a, std::uint32_t b,
                                        std::span<const EdgeIncidence> group,
                                        const ExactPointsView& exact,
                                        std::span<const Point3d> doubles,
                                        std::span<const std::uint64_t> planes = {});

// For an edge a → b with exactly the two faces x then y (in group order): whether their
// half-planes coincide (true) or differ (false), by the same tests radial_order makes; none
// when either face's opposite point lies on the edge's line (radial_order drops that face).
// `one_plane` says the faces are known to lie in one plane (as equal plane keys do for
// radial_order), which spares their orientation test. Errors as radial_order's.
std::optional<bool> two_faces_coincide(std::uint32_t a, std::uint32_t b, const EdgeIncidence& x,
                                       const EdgeIncidence& y, const ExactPointsView& exact,
                                       std::span<const Point3d> doubles, bool one_plane = false);

// two_faces_coincide's answer for the faces (a, b, u) and (a, b, h) when double filters alone
// settle it, none when they cannot tell: both faces certainly not degenerate, and either one
// opposite point (coincide) or normals (b − a) × (u − a), (b − a) × (h − a) whose dot is
// certainly negative (differ, coplanar or not). Most edges of a surface are of the second kind,
// which needs no orientation test. Ids must be in range (InternalError otherwise).
std::optional<bool> two_faces_coincide_filtered(std::uint32_t a, std::uint32_t b, std::uint32_t u,
                                                std::uint32_t h, std::span<const Point3d> doubles);

// The cells of the graph's face sides and its distinct faces, or none when the flag is seen set
// (checked before every edge group's decisions). Progress stage kCellComplex with the number of
// edge incidences (three per face) as total. Errors: more than 2^31 − 1 faces, an operand other
// than 0 or 1, or a point id outside the lists.
std::optional<CellComplex> build_cell_complex(const IntersectionGraph& graph,
                                              const CancelFlag* cancel, ProgressReporter* progress);

}  // namespace cells
}  // namespace ov::kernel::robust
