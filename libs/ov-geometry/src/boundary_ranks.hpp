// The points of a boundary signature, normalised and ranked by bit pattern, so that several
// triangle lists over the same points share one ranking.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ov-geometry/surface_export_reduction.hpp"

namespace ov::geometry::surface_export_reduction::detail {

struct RankedPoints {
  std::vector<BoundarySignature::PointBits> bits;  // per point, after quantization and -0 -> +0
  std::vector<std::uint32_t> rank;  // per point: its pattern's place among the distinct ones
  std::vector<std::uint32_t> representative;  // per rank: a point with that pattern
};

// Copies, normalises (see boundary_signature) and ranks the points. At most 2^32 - 1 points.
RankedPoints rank_points(std::span<const Point3f> points, PointForm form, double step);

// The boundary signature of triangles over ranked points.
BoundarySignature signature_of(const RankedPoints& points, std::span<const IndexTriple> triangles);

}  // namespace ov::geometry::surface_export_reduction::detail
