#pragma once
// Assembly of the exact Boolean's kept faces into a kernel solid: vertices shared by point,
// vertex fan and property row, properties interpolated exactly at new points, runs of faces by
// their source's original id, the soup-accepting import and the cleanup passes. Sequential on
// the calling thread (the import and passes may use the pool inside the kernel).

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/robust/exact/rational.hpp"
#include "mesh-kernel/robust/exact_points.hpp"
#include "mesh-kernel/robust/graph_types.hpp"
#include "mesh-kernel/robust/pairing.hpp"
#include "mesh-kernel/robust/result_use.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::kernel::robust {

// What assembly needs of the operands: soups, corner property rows (three rows per triangle of
// width_p / width_q values) and, when either operand carries the face-source flag, both
// operands' triangle references.
struct OperandSources {
  std::span<const Triangle9> soup_p;
  std::span<const Triangle9> soup_q;
  std::span<const double> props_p;
  std::span<const double> props_q;
  std::uint64_t width_p = 0;
  std::uint64_t width_q = 0;
  std::optional<std::span<const TriRef>> refs_p;
  std::optional<std::span<const TriRef>> refs_q;
};

namespace assemble {

// The key of an output vertex: point id, fan id and property row, the row compared by the bit
// patterns of its values (0.0 and −0.0 differ, equal NaN bits are equal).
struct FaceKey {
  std::uint32_t point = 0;
  std::uint32_t fan = 0;
  std::vector<std::uint64_t> row_bits;
  friend bool operator==(const FaceKey&, const FaceKey&) = default;
};
struct FaceKeyHash {
  std::size_t operator()(const FaceKey& k) const noexcept;
};
using FaceKeyMap = std::unordered_map<FaceKey, std::uint64_t, FaceKeyHash>;

// The vertex map's lookup: the index stored under `key` and false, or — when absent — stores
// `index_if_new` under it and returns that with true.
std::pair<std::uint64_t, bool> face_key_entry(FaceKeyMap& map, FaceKey key,
                                              std::uint64_t index_if_new);

// The W property values of the corner at exact point `corner` of `face`: the source triangle's
// constant row when its three rows agree, otherwise the barycentric blend of the rows at the
// point (exact λ rounded to doubles) per varying channel; channels past the operand's width are
// 0. Errors (InternalError): an operand other than 0/1, a source outside the lists, a
// degenerate source triangle whose rows differ.
std::vector<double> interpolate_properties(const OperandSources& sources, const GraphFace& face,
                                           const ExactPoint3& corner, std::uint64_t width);

// Whether some edge (point pair) carries four or more of the triangles, whose point ids are
// below `points`; without one, pairing::pair_halfedges answers nothing. Linear in the
// triangles, on the pool for many points; the same answer on every thread count.
bool has_edge_for_fans(std::span<const pairing::PointTriple> triangles, std::size_t points);

// The kept faces over the given point lists as a Solid (see the header comment); an empty list
// gives the empty solid with NoError. Errors: "KZ robust assembly requires a discrete source for
// every input face" when references are given and a source's original id is negative, and ids
// outside their lists (InternalError). A failed import is returned with its status.
//
// `rounded` marks (1) the points whose doubles are not their exact value (empty: none). The
// faces around those, and the faces the import's clean-up passes made (remade_faces.hpp: a
// collapse re-fans its vertex, which around a pinch of a self-crossing operand can fold the
// new faces through the other fan's), are checked for crossings and zero-area faces
// (rounded_crossings::defects_near); where there are some, the near-duplicate points around
// them (within 1e-7 of the largest coordinate, one of the two rounded) are merged and the
// faces assembled and checked again, for a few rounds. Where merging does not clear them, the
// kept faces are assembled once more without the same-face collapse (finish_import_with),
// whose re-fanning is what folds faces around a pinch; crossings left then give
// invalid(SelfIntersectingResult), never a crossing result with NoError.
//
// `widest_edge` bounds the number of kept faces on one edge (point pair) from above, as the
// cell complex knows it. Below four no vertex of the kept faces can need splitting into fans
// (pairing::pair_halfedges would answer nothing), so the fan search is not run for them.
//
// `use` says whether the vertex normals are computed (finish_import).
Solid assemble_and_import(std::span<const GraphFace> kept, const ExactPointsView& points,
                          std::span<const Point3d> points_f64, const OperandSources* sources,
                          std::span<const std::uint8_t> rounded = {},
                          std::uint64_t widest_edge = std::numeric_limits<std::uint64_t>::max(),
                          ResultUse use = ResultUse::Finished);

// The cleanup of a soup-accepting import: returned unchanged when its status is not NoError,
// it is soup-flagged or has no triangle; otherwise pinched vertices split, duplicate edges
// removed, short and same-face edges collapsed, vertex normals, unused vertices marked NaN,
// the box recomputed (not finite: emptied with NoError, face-source flag kept) and finished.
// `result` is as Solid::from_kernel_mesh or import_before_passes (solid_kernel_mesh.hpp)
// returned it; either gives the same solid here. With ResultUse::Operand the vertex normals
// are not computed, and nothing else changes.
Solid finish_import(Solid result, ResultUse use = ResultUse::Finished);

// Whether the cleanup collapses the vertices that lie inside one face or on a straight edge
// between two (edge_op::collapse_same_face_edges).
enum class SameFaceCollapse : std::uint8_t { Run, Skip };

// finish_import with the same-face collapse run or skipped; finish_import runs it.
Solid finish_import_with(Solid result, ResultUse use, SameFaceCollapse same_face);

}  // namespace assemble
}  // namespace ov::kernel::robust
