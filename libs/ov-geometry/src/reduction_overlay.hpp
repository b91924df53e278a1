// Overlay samples of a coarse triangle over the fine grid triangles it covers, and the
// per-thread memo that shares them between triangles of the same shape.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace ov::geometry::surface_export_reduction::detail {

// A grid point (row, column) of the sampled grid.
struct GridPoint {
  std::uint64_t row = 0;
  std::uint64_t col = 0;
  bool operator==(const GridPoint&) const = default;
};

using GridTriangle = std::array<GridPoint, 3>;

// One vertex of the overlap of a coarse triangle and a fine triangle, in grid coordinates
// relative to the coarse triangle's bounding-box minimum.
struct OverlaySample {
  std::array<GridPoint, 3> fine;         // the fine triangle's grid points
  std::array<double, 3> fine_weights;    // barycentric weights in the fine triangle
  std::array<double, 3> coarse_weights;  // barycentric weights in the coarse triangle
};

// The six grid coordinates of a coarse triangle after subtracting its minimum row and column,
// vertex order kept.
using ShapeKey = std::array<std::uint64_t, 6>;

using OverlaySamples = std::shared_ptr<const std::vector<OverlaySample>>;

// Samples of every fine triangle of the shape's bounding box clipped against the coarse
// triangle (Sutherland-Hodgman against V0V1, V1V2, V2V0). The shape must have a positive
// doubled area (c2 - c0)(r1 - r0) - (c1 - c0)(r2 - r0).
std::vector<OverlaySample> compute_overlay_samples(const ShapeKey& shape);

// The samples of a shape from this thread's memo, computing and caching them on a miss.
// A list above the 200,000-sample budget is returned uncached; otherwise the memo is emptied
// first when the list would take it past the budget. Results never depend on what it holds.
OverlaySamples shape_samples(const ShapeKey& shape);

// Samples this thread's memo holds now (for tests of the budget rule).
std::uint64_t cached_sample_count();

}  // namespace ov::geometry::surface_export_reduction::detail
