#pragma once
// Coplanar clipping of cut geometry: a segment clipped exactly to a convex polygon, and the
// cross-copy that carries one face's cuts inside a coplanar overlap onto the other face.
//
// Pure except copy_clipped_cuts, which appends to the target record it is given.

#include <optional>
#include <span>
#include <utility>

#include "mesh-kernel/robust/graph_types.hpp"

namespace ov::kernel::robust::graph_geom {

// The part of the segment a→b inside the convex polygon (either turning direction) or on its
// boundary, as ClipRegion::prepare + ClipRegion::clip_segment would give it, without keeping
// the preparation. Fewer than three vertices: InternalError (index out of range).
std::optional<std::pair<ExactPoint3, ExactPoint3>> clip_segment_to_polygon(
    const ExactPoint3& a, const ExactPoint3& b, std::span<const ExactPoint3> polygon);

// Appends to `target` the pieces of source's segments clipped to the polygon (source order,
// each with its source tag; skipped when target already holds a segment with that tag and the
// same two end points in either order), then source's points that lie in the polygon or on
// its boundary (skipped when target holds an equal point with that tag). `source` must not be
// `target`.
void copy_clipped_cuts(std::span<const ExactPoint3> polygon, const FaceCuts& source,
                       FaceCuts& target);

}  // namespace ov::kernel::robust::graph_geom
