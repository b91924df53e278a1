#pragma once
// The prepared form of one convex coplanar clip polygon of the intersection graph: its
// vertices projected along the dominant axis of its normal (counter-clockwise), the edge
// vectors, the homogeneous forms, and one edge line per edge for regions of at most 64
// vertices. Immutable once built; it views the caller's polygon and must not outlive it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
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
    // The caller's 3-D vertices, in the caller's order (a view, not a copy).
    std::span<const ExactPoint3> vertices;
    // The dropped axis, 0, 1 or 2 (as rational::project_point).
    int axis = 2;

    // The number of boundary vertices.
    std::size_t vertex_count() const { return projected.size(); }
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
