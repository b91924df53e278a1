// STL export reduction: replaces the two-per-quad grid triangles of a sampled surface mesh by a
// coarser triangulation of the same points, within a distance tolerance, keeping the open
// boundary and every seam edge for edge.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ov-geometry/point.hpp"
#include "ov-geometry/surface_export.hpp"

namespace ov::geometry {

// The edges of a triangle set that are not cancelled by an oppositely wound neighbour: a map
// from an undirected point pair (keyed by the two points' bit patterns) to a signed count,
// without zero counts. Entries are sorted by key, so two signatures are equal exactly when
// they hold the same keys with the same counts.
struct BoundarySignature {
  using PointBits = std::array<std::uint32_t, 3>;  // bit patterns of x, y, z
  struct Entry {
    PointBits first;   // the smaller point: x bits, then y, then z, compared as unsigned
    PointBits second;  // the larger (or equal) point
    std::int32_t count = 0;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;
  bool operator==(const BoundarySignature&) const = default;
};

namespace surface_export_reduction {

// Whether a boundary signature compares the points as given or quantized to a step.
enum class PointForm : std::uint8_t { Exact, Quantized };

// The boundary signature of `triangles` over `points`.
// - The points are copied first; with PointForm::Quantized each coordinate becomes
//   f32(round(x / step) * step) in f64, halves rounded away from zero. In both modes -0
//   becomes +0.
// - A triangle whose (P1 - P0) x (P2 - P0), in f64 from the f32 copies, is exactly the zero
//   vector is skipped.
// - Each edge (P0,P1), (P1,P2), (P2,P0) adds +1 to (P, Q) when P's bits are below Q's, else
//   -1 to (Q, P). Zero counts are dropped.
// An index at or beyond points.size() is a broken precondition that stops the program.
BoundarySignature boundary_signature(std::span<const Point3f> points,
                                     std::span<const IndexTriple> triangles, PointForm form,
                                     double step);

// Replaces mesh.triangles by a coarser triangulation of the same sampled grid and returns the
// larger step of the candidate applied (2 to 32), or returns 1 and leaves the mesh as it was.
// points, cap_triangles, rows and columns are never changed.
// - tolerance is the largest allowed distance between the coarse and the fine surface; 0,
//   negative, infinite, NaN, or so small that min(tolerance * 0.1, 0.0001) is 0 or subnormal,
//   leaves the mesh unchanged, as do fewer than 3 rows or columns.
// - orientation is the surface's winding sign: negative swaps the second and third index of
//   every triangle produced, as the mesh preparation does.
// - Twenty candidate cell sizes are tried in a fixed order; a cell whose coarse triangles
//   leave the tolerance keeps its fine triangles, and its neighbours then keep the shared
//   side's fine points. The best result is accepted only when its boundary signature equals
//   that of the input triangles, both exact and quantized to min(tolerance * 0.1, 0.0001);
//   otherwise the input stays and, when the environment variable OV_STL_TRACE is set, the line
//   "EXCHANGE reduction kept original topology rows=<rows> cols=<columns>" goes to stderr.
// Each thread keeps a memo of overlay samples by triangle shape (at most 200,000 samples); it
// never changes a result. mesh.points must hold at least rows * columns points and every
// triangle index must index them (broken preconditions that stop the program).
std::uint64_t reduce_surface_mesh(SurfaceMesh& mesh, double tolerance, std::int32_t orientation);

}  // namespace surface_export_reduction
}  // namespace ov::geometry
