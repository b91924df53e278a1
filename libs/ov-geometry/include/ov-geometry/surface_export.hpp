// Surface export: validates a uniform cubic B-spline control grid into a sampling plan,
// predicts the mesh it yields, and turns the grid into a triangle mesh.
//
// A surface is `rows` x `columns` control points (row-major, point (r, c) at r * columns + c),
// padded at each end of each direction by a phantom row/column (flag 0) or wrapped around
// (closed), and sampled `*_subdivision` times per span. Every size limit is checked by the plan
// before anything is allocated.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ov-core/cancel.hpp"
#include "ov-geometry/contour_triangulation.hpp"
#include "ov-geometry/geometry_error.hpp"
#include "ov-geometry/point.hpp"

namespace ov::geometry {

// The grid description as the geometry functions take it (filled from the JCD Surface words).
// Flags are tested for zero only.
struct SurfaceGrid {
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
  std::uint32_t row_start_flag = 0;     // 0: a phantom row before the first row
  std::uint32_t column_start_flag = 0;  // 0: a phantom column before the first column
  std::uint32_t row_end_flag = 0;       // 0: a phantom row after the last row
  std::uint32_t column_end_flag = 0;    // 0: a phantom column after the last column
  std::uint32_t row_closed = 0;         // non-zero: rows wrap around, row flags ignored
  std::uint32_t column_closed = 0;      // non-zero: columns wrap around, column flags ignored
  std::int32_t row_subdivision = 0;     // samples per span across rows; <= 0 selects coarse
  std::int32_t column_subdivision = 0;  // samples per span across columns; <= 0 selects coarse
  std::int32_t orientation = 0;         // winding: >= 0 or < 0
};

// A validated sampling plan: every count below is bounded by the plan's limits.
struct SurfacePlan {
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
  std::uint64_t row_steps = 0;     // row_subdivision, raised to 1 when below 2
  std::uint64_t column_steps = 0;  // column_subdivision, raised to 1 when below 2
  std::uint32_t row_start_flag = 0;
  std::uint32_t column_start_flag = 0;
  std::uint32_t row_end_flag = 0;
  std::uint32_t column_end_flag = 0;
  std::uint32_t row_closed = 0;
  std::uint32_t column_closed = 0;
  std::uint64_t padded_rows = 0;  // closed: rows + 3; open: rows + phantoms
  std::uint64_t padded_columns = 0;
  std::uint64_t sampled_rows = 0;     // (padded_rows - 3) * row_steps + 1
  std::uint64_t sampled_columns = 0;  // (padded_columns - 3) * column_steps + 1
  bool coarse = false;                // a subdivision of 0 or less in either direction
  bool operator==(const SurfacePlan&) const = default;
};

// What prepare_surface_mesh would produce and the bytes it needs.
struct SurfaceMeshEstimate {
  std::uint64_t points = 0;
  std::uint64_t grid_triangles = 0;
  std::uint64_t cap_triangles = 0;
  std::uint64_t bytes = 0;
  bool operator==(const SurfaceMeshEstimate&) const = default;
};

// Three indices into SurfaceMesh::points; their order carries the winding.
using IndexTriple = std::array<std::uint64_t, 3>;

// The triangle mesh of one surface.
// Invariant: triangles holds 2 * (rows - 1) * (columns - 1) entries, quad by quad in row-major
// order, every index below rows * columns (the reduction of surface_export_reduction may later
// replace them by fewer triangles over the same points).
struct SurfaceMesh {
  std::vector<Point3f> points;            // the sampled grid, point (r, c) at r * columns + c
  std::vector<IndexTriple> triangles;     // two per quad of the sampled grid
  std::vector<Triangle3f> cap_triangles;  // end caps with their own coordinates
  std::uint64_t rows = 0;                 // sampled rows of the plan
  std::uint64_t columns = 0;              // sampled columns of the plan
};

namespace surface_export {

// Validates grid against the number of controls that will be used with it and derives the
// padded and sampled counts. Allocates nothing. Errors, first failing check wins:
//  "surface requires at least two control rows and columns"       rows or columns below 2
//  "surface control grid size or coordinates are invalid"         control_count above 1,000,000,
//                                                                  rows * columns overflowing or
//                                                                  differing from control_count
//  "surface subdivision limit exceeded"                           a subdivision above 4096
//                                                                  (negative values pass)
//  "surface endpoint flags leave fewer than four padded rows or columns"
//  "padded surface point limit exceeded"                          padded points above 1,000,000
//  "surface row count overflow" / "surface column count overflow"
//  "sampled surface point limit exceeded"    (sampled_rows + 2) * (sampled_columns + 2) above
//                                            1,000,000 (the two extra rows and columns count)
//  "surface coefficient limit exceeded"      more than 250,000 patches, bicubic plans only
std::expected<SurfacePlan, GeometryError> plan_surface(const SurfaceGrid& grid,
                                                       std::uint64_t control_count);

// Whether a surface mesh closes its open borders with end caps.
enum class Caps : std::uint8_t { Without, With };

// Whether append_cap triangulates a border ring in the order given or reversed first.
enum class RingOrder : std::uint8_t { Reverse, Keep };

// The counts and working bytes of prepare_surface_mesh for the same arguments, from the plan
// alone (or the plan's message). caps must be the value later given to the preparation.
// With caps, every sampled point on an open border costs 8 cap triangles and 2048 bytes.
std::expected<SurfaceMeshEstimate, GeometryError> estimate_surface_mesh(const SurfaceGrid& grid,
                                                                        std::uint64_t control_count,
                                                                        Caps caps);

// The triangle mesh of a surface: plans the grid, checks every control coordinate, pads and
// samples it (bicubic, or coarse when a subdivision is 0 or less), makes closed seams exact
// (the last sampled row, then each row's last point, become copies of the first), builds two
// triangles per quad and, with Caps::With, closes the open borders with end caps.
// - orientation >= 0: quad (r, c) with a = r * columns + c, C = columns gives (a, a + C, a + C + 1)
//   and (a, a + C + 1, a + 1); orientation < 0 swaps the last two indices of each.
// - Caps, in this order: unless columns are closed, the last column then the first column (rows
//   first to last); unless rows are closed, the first row then the last row (columns first to
//   last). The first of each pair is triangulated as given when orientation >= 0, the second
//   when orientation < 0; the other is reversed first.
// Errors, in the order they can arise:
//   "surface preparation cancelled"                (checked first, before the plan; again before
//                                                   each row of triangles and before the caps)
//   the messages of plan_surface
//   "surface control coordinates are invalid"      a NaN or infinite control coordinate
//   "surface control-grid allocation failed"       the padded grid cannot be allocated
//   "surface padding coordinate overflow"          a phantom point overflowed f32
//   "coarse surface allocation failed or cancelled" / "surface coefficient allocation failed or
//   cancelled" / "surface evaluation allocation failed or cancelled"
//   "sampled surface coordinate overflow"          a non-finite sampled coordinate
//   the messages of the contour triangulation of a cap
// The controls are only read; cancel is only read and may be set by another thread.
std::expected<SurfaceMesh, GeometryError> prepare_surface_mesh(
    const SurfaceGrid& grid, std::span<const Point3f> controls, Caps caps,
    const core::CancelFlag* cancel = nullptr);

// Triangulates one border ring as a closed contour and appends its triangles, in the order
// produced, to caps. A ring of fewer than 3 points adds nothing; with RingOrder::Reverse the
// ring is reversed first. Errors: those of the contour triangulation (caps is then unchanged).
std::expected<void, GeometryError> append_cap(std::vector<Triangle3f>& caps,
                                              std::vector<Point3f> ring, RingOrder order,
                                              const core::CancelFlag* cancel = nullptr);

}  // namespace surface_export
}  // namespace ov::geometry
