#pragma once
// The boundary between SolidMesh and the kernel's Solid: shell-checked import, export under
// the 200,000-triangle limit, finished-part simplification, and the import of reference
// operands with their repairs (T-junction stitching, three-edge hole patches, sliver
// collapse) and rejected-geometry dumps.
//
// Kernel statuses other than NoError become "solid backend rejected geometry: " + the
// status's display text. None of these functions keeps state between calls; the inputs are
// only read. check_backend_solid and simplify_solid_mesh run under the panic guard
// (panic_guard.hpp); the others rely on a guarded caller.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "mesh-kernel/solid.hpp"
#include "ov-solid/edge_table.hpp"
#include "ov-solid/representation.hpp"
#include "ov-solid/solid_error.hpp"

namespace ov::solid {

// "solid backend rejected geometry: " + to_text(status) when status is not NoError.
std::expected<void, SolidError> check_status(const ov::kernel::Solid& solid);

// The exchange mesh of a SolidMesh: three properties per vertex, 64-bit indices, tolerance 0,
// no runs.
ov::kernel::KernelMesh to_kernel_mesh(MeshView mesh);
// The first three properties of every vertex row and the indices three at a time; an index
// of 2^32 or more gives "backend vertex index exceeds u32". A trailing partial triangle is
// dropped.
std::expected<SolidMesh, SolidError> from_kernel_mesh(const ov::kernel::KernelMesh& mesh);

// validate_solid_mesh (no empty mesh), kernel import without soup, then the shell check: no
// self-intersection ("solid contains self-intersections or overlapping shells"), at most 32
// shells ("solid exceeds the 32-shell validation limit"), every shell of non-zero finite
// volume ("solid has a zero-volume shell"), shells disjoint or nested ("solid has overlapping
// shell volumes"), each oriented by its nesting depth ("shell m has incorrect orientation at
// nesting depth d"). Returns the imported solid.
std::expected<ov::kernel::Solid, SolidError> import_validated_solid(const SolidMesh& mesh);

// import_validated_solid for its verdict, under the panic guard.
std::expected<void, SolidError> check_backend_solid(const SolidMesh& mesh);

// The solid as a mesh: status checked, more than 200,000 triangles refused ("Boolean result
// exceeds the 200000-triangle limit"), indices checked against u32, then validated with the
// empty mesh allowed. An empty solid gives an empty mesh.
std::expected<SolidMesh, SolidError> export_backend_solid(const ov::kernel::Solid& solid);

// export_backend_solid, and a non-empty result must import again (import_validated_solid).
std::expected<SolidMesh, SolidError> export_checked_solid(const ov::kernel::Solid& solid);

// The finished-part simplification within `tolerance` mm (0.000001..0.01, else
// "成品简化公差须在 0.000001..0.01 mm"), under the panic guard. The mesh is imported as a
// reference operand (stitch budget 0.00002); a soup is refused
// ("成品部件为非流形集合，保留原网格"); a result without triangles or with more triangles than the
// input is refused
// ("成品简化返回空网格或增加面数，保留原网格"). The simplified mesh must pass the rules of
// validate_solid_mesh (up to the operand limit of 8,000,000 triangles instead of the
// evaluation limit), so a broken simplification is an error and the caller keeps its mesh.
std::expected<SolidMesh, SolidError> simplify_solid_mesh(const SolidMesh& mesh, double tolerance);

// Imports a reference operand, repairing it when it is open. `stitch_tolerance` (mm) is the
// distance budget of every repair; `original_ids`, when given, holds one kernel original id
// per triangle: the solid carries them as runs and gets its face-source flag. Closed meshes
// (every edge used at least twice and balanced) are imported with soup allowed; open ones are
// stitched, patched or collapsed and imported again, pass after pass, holding only the current
// repaired mesh; an operand still open after the last repair (or after 64 passes) is refused
// with "open reference Boolean operand: ..." and dumped (dump_rejected_geometry). Other
// errors: "reference source IDs differ from face count", "invalid reference Boolean operand"
// (no vertex or triangle, more than 8,000,000 triangles, a non-finite coordinate), "reference
// Boolean vertex index out of range", the kernel's status.
// With `EdgeCheck::BesideImport` a large operand (65,536 triangles or more, on an arena of
// two threads or more) is imported while its edges are checked, for a caller that waits on
// the answer; the import is dropped when an edge is open. The answers are the same, at the
// cost of both held at once.
enum class EdgeCheck { BeforeImport, BesideImport };
std::expected<ov::kernel::Solid, SolidError> to_backend_solid(
    MeshView mesh, double stitch_tolerance,
    std::optional<std::span<const std::uint32_t>> original_ids,
    EdgeCheck edge_check = EdgeCheck::BeforeImport);

inline constexpr std::size_t kMaxOperandTriangles = 8'000'000;

// Where a rejected-geometry dump went: no value when OV_STL_DIAGNOSTIC_DIR is not set, the
// file written, or why it was not (an existing file is never overwritten: file_exists).
using DumpOutcome = std::expected<std::optional<std::filesystem::path>, std::error_code>;

// When OV_STL_DIAGNOSTIC_DIR is set, writes "rejected-" + T + ".mesh" into that folder (which
// is not created): V and T as u64, then V positions as three f64, then T triangles as three
// u32, little-endian. The file appears complete or not at all (written under a temporary name,
// flushed, then linked into place with mode 0600). Callers may ignore the outcome: a failed
// dump never changes an import's result.
DumpOutcome dump_rejected_geometry(MeshView mesh);

// A stitched operand: the new mesh and, when asked for, the input triangle of every output
// triangle.
struct StitchedMesh {
  SolidMesh mesh;
  std::optional<std::vector<std::uint64_t>> face_map;
};

// Closes seams where a vertex lies on an open edge within `budget` mm: every open edge is
// split at the open vertices on it and each touched triangle becomes a fan around its
// centroid. No existing vertex moves. Gives nothing when there is nothing to do or the result
// is not good enough: more than 8192 open edges or open vertices, a budget not above 0, a fan
// triangle facing the wrong way (a tight budget, <= 1e-10, refuses any; a wide one any higher
// than the budget), more than 8,000,000 triangles, or open edges left (a tight budget accepts
// fewer than before). `edges` is the table of `mesh`. With OV_STL_TRACE set (any value) an
// accepted stitch writes one line to standard error.
std::optional<StitchedMesh> stitch_t_junctions(MeshView mesh, const EdgeTable& edges, double budget,
                                               bool with_face_map);

}  // namespace ov::solid
