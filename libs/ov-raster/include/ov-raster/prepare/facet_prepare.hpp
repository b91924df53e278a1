// Facet mesh objects (kind 4) prepared for a band of image rows: in material shading (the
// snapshot's shading mode 1) every polygon is triangulated and goes through the triangle plans;
// in vertex-colour shading the polygons are kept with their edges set up for scan conversion.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ov-geometry/transform.hpp"
#include "ov-raster/prepare/prepared_object.hpp"
#include "ov-raster/snapshot/snapshot_view.hpp"

namespace ov::raster {

// The model-to-screen matrix of an object: (placement x) view x projection, the placement
// applied when bit 0 of the record's flags is set.
Mat4 object_view_matrix(const SnapshotView& view, const ObjectRecord& record);

// `p` as a row vector through `m` (accumulated in f64), divided by w unless w is exactly 0:
// column x, row y, depth z.
Point3f project_point(const Mat4& m, Point3f p);

// The model points of a facet payload that keeps its layout (the checks of
// prepare_facet_object); nothing otherwise.
std::optional<std::vector<Point3f>> facet_payload_points(const SnapshotView& view,
                                                         const ObjectRecord& record);

// One prepared object for rows first..last, or nothing when the object cannot be seen there: a
// payload that breaks its layout (polygons of 3..1024 corners, indices below the point count,
// enough bytes), no point in the band, a polygon that cannot be triangulated (material shading)
// or no edge in the band (vertex-colour shading). The error is an allocation failure message of
// the triangle plans. The element-wise steps (reading, projection, normals, triangulation, the
// triangle plans) run in ranges on up to `workers` raster-pool workers: the same bytes on any
// count.
std::expected<std::optional<PreparedObject>, std::string> prepare_facet_object(
    const SnapshotView& view, const ObjectRecord& record, std::int32_t first, std::int32_t last,
    std::uint64_t workers = 1);

}  // namespace ov::raster
