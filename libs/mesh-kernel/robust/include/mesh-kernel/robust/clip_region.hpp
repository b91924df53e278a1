#pragma once
// The prepared form of one convex coplanar clip polygon of the intersection graph: its
// vertices projected along the dominant axis of its normal (counter-clockwise), the edge
// vectors, the homogeneous forms, and one edge line per edge for regions of at most 64
// vertices. Immutable once built. It owns a copy of the polygon's 3-D vertices, so it stays
// valid after the caller's polygon is gone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mesh-kernel/robust/exact/rational.hpp"

namespace ov::kernel::robust {

struct ClipRegion {
  // The largest region that gets edge lines: one bit per edge in a 64-bit mask.
  static constexpr std::size_t k_max_edge_lines = 64;

  // The vertices projected by `axis`, counter-clockwise in the projected plane.
  std::vector<ExactPoint2> projected;
  // Entry i: projected[(i + 1) mod n] − projected[i].
  std::vector<std::array<Rational, 2>> edge_vectors;
  // Entry i: the homogeneous form of projected[i].
  std::vector<HomogeneousPoint2> homogeneous;
  // Entry i, for vertices i and j = i + 1 (closing to 0): (Y_i·W_j − W_i·Y_j,
  // W_i·X_j − X_i·W_j, X_i·Y_j − Y_i·X_j); its value at a homogeneous point is negative
  // exactly when the point lies strictly right of the directed edge i → j. Empty when the
  // region has more than 64 vertices.
  std::vector<IntTriple> edge_lines;
  // The caller's 3-D vertices, in the caller's order (an owned copy).
  std::vector<ExactPoint3> vertices;
  // The dropped axis, 0, 1 or 2 (as rational::project_point).
  int axis = 2;

  // The number of boundary vertices.
  std::size_t vertex_count() const { return projected.size(); }

  // Prepares a convex polygon of at least three vertices given in either turning direction.
  // The axis is the dominant axis of the integer normal of the first three vertices (ties to
  // the higher axis; collinear first three give axis 2); the projected list is reversed when
  // those three turn clockwise (collinear: kept). Edge lines only for n <= 64. Fewer than
  // three vertices: InternalError (index out of range).
  static ClipRegion prepare(std::span<const ExactPoint3> polygon);

  // The part of the segment a→b inside the region or on its boundary, as (start, end) running
  // from the a side to the b side, exact points of the segment; nothing when the segment
  // misses the region or (a ≠ b) touches it in a single point. a = b gives (a, a) when a is
  // inside or on the boundary. Two polygon vertices give (a, b) at once. Inputs are meant to be
  // coplanar with the region; others are clipped in the projection without complaint.
  std::optional<std::pair<ExactPoint3, ExactPoint3>> clip_segment(const ExactPoint3& a,
                                                                  const ExactPoint3& b) const;

  // True when p's projection lies inside the region or on its boundary.
  bool contains(const ExactPoint3& p) const;
};

// Where an exact point lies against a clip region's edge lines: `classified` is false (and the
// mask 0) for a region too large to have edge lines; otherwise bit i of `mask` is set exactly
// when the point lies strictly on the negative side of edge line i.
struct EndpointCode {
  bool classified = false;
  std::uint64_t mask = 0;
  friend bool operator==(const EndpointCode&, const EndpointCode&) = default;
};

}  // namespace ov::kernel::robust
