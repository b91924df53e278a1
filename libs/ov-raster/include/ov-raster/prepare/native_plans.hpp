// Triangle plans and row plans: every triangulated object reaches the renderer as triangles
// ordered by their first image row plus, per row of the band, the list of triangles covering it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ov-raster/prepare/prep_helpers.hpp"
#include "ov-raster/prepare/prepared_object.hpp"

namespace ov::raster {

// Row spans from this size on are not bucketed, and get no row plan.
inline constexpr std::int64_t kRowBucketLimit = std::int64_t{1} << 20;

// Which corner of a triangle comes first so that it has the smallest row, winding kept: the
// positions (0, 1, 2), (1, 2, 0) or (2, 0, 1) of the corners with rows y0, y1, y2.
std::array<std::uint32_t, 3> row_rotation(float y0, float y1, float y2);

// Positions 0..n-1 in plan order: first row ascending, equal first rows by position
// descending, whatever the rows span (a bucket pass below 2^20 rows, the comparison sort of
// order_by_first_row otherwise: both give the same order). Nothing on allocation failure. The
// bucket pass runs in ranges on up to `workers` raster-pool workers with the same order.
std::optional<std::vector<std::uint32_t>> order_triangles_by_row(std::span<const TriangleKey> keys,
                                                                 std::int32_t first_row,
                                                                 std::int32_t end_row,
                                                                 std::uint64_t workers = 1);

// The row plan of `triangles` (first and end rows) for rows first..last: each triangle listed
// for the rows max(first row, first)..min(end row, last + 1) - 1. The empty plan (base row
// `first`) when last < first, the span overflows or reaches 2^20, there are no triangles or a
// count does not fit 32 bits. Nothing on allocation failure. Ranges of triangles are counted and
// filed on up to `workers` raster-pool workers, each into its own share of every row.
std::optional<RowPlan> build_row_plan(std::span<const PreparedTriangle> triangles,
                                      std::int32_t first, std::int32_t last,
                                      std::uint64_t workers = 1);

// The vertex colour of a normal: turned towards the viewer when its z is below -0.001, its z
// over its length (z itself when the squared length is at most 1e-10) clamped to 0..1 (NaN: 0),
// times the diffuse colour, each channel at most 1.
Colour vertex_colour(Point3f normal, const Colour& diffuse);

// A triangle-representation object from screen points, one attribute record per point and index
// triples (each index below the point count): rows snapped to the integer within 0.001 below,
// triangles rotated to start at their smallest row, ordered, kept when they reach rows
// first..last, coloured and indexed by row. Nothing without triples; the messages
// "native triangle plan allocation failed" / "native row plan allocation failed" when an
// ordering or row plan cannot be allocated. The element-wise steps run on up to `workers`
// raster-pool workers with the same result.
std::expected<std::optional<PreparedObject>, std::string> build_native_plans(
    std::vector<Point3f> screen, std::vector<VertexAttributes> attributes,
    std::vector<std::array<std::uint32_t, 3>> triples, std::uint32_t material_index,
    const Colour& diffuse, std::int32_t first, std::int32_t last, std::uint64_t workers = 1);

// The same object from triples handed over in parts: the parts' triples in part order are the
// one list above, so nothing needs to join them first. With `material_only` (an object that is
// drawn in material shading alone) the object gets no colours, and with `normals_beside` its
// triangle normals instead (worth their memory when the attributes are one per corner: the
// renderer then reads them in triangle order rather than scattered).
std::expected<std::optional<PreparedObject>, std::string> build_native_plans_from_parts(
    std::vector<Point3f> screen, std::vector<VertexAttributes> attributes,
    std::vector<std::vector<std::array<std::uint32_t, 3>>> triple_parts,
    std::uint32_t material_index, const Colour& diffuse, std::int32_t first, std::int32_t last,
    std::uint64_t workers = 1, bool material_only = false, bool normals_beside = true);

}  // namespace ov::raster
