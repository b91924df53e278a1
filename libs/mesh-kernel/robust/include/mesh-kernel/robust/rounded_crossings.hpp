#pragma once
// Crossings that rounding an exact result to doubles can make. The exact Boolean's result is
// free of crossings in exact arithmetic; its new points are then rounded to the nearest
// doubles, which moves each by up to half a unit in the last place. Where the exact result has
// features below that scale (new points a hair apart, slivers whose corner lies within an ulp
// of another face) the rounded faces can fold over or pass through each other. Only faces that
// touch a moved vertex can, so the test visits those and their neighbours in the face
// hierarchy: a result without rounded points costs nothing, one with few costs little.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "mesh-kernel/robust/exact/predicates.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::kernel::robust::rounded_crossings {

// True when the open interiors of two non-degenerate triangles meet (exact): an edge of one
// passes through the interior of the other (its ends strictly on both sides of the plane, the
// line strictly inside the three edges), or the two are coplanar and overlap in an area.
// Meeting along shared or touching edges and corners is not a crossing.
bool faces_cross(const Triangle9& a, const Triangle9& b);

// The defects of `solid` near the vertices marked in `suspect` (one entry per vertex; a shorter
// list marks the rest 0): every pair of live faces {f, g}, f < g, at least one of them touching
// a marked vertex, that cross; and {f, f} for a live face touching a marked vertex whose
// corners are collinear (zero area). Sorted, each once; the same on any number of threads.
// Uses the solid's own face hierarchy when it has one leaf per face (as sort::finish leaves
// it), otherwise compares against every face.
std::vector<std::pair<std::uint32_t, std::uint32_t>> defects_near(
    const Solid& solid, std::span<const std::uint8_t> suspect);

}  // namespace ov::kernel::robust::rounded_crossings
