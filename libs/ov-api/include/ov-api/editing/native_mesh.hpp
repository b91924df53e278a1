// Triangle meshes of Blocks and Surfaces sampled the way the document samples them, returned as
// new Facet objects carrying the source's header. The production variants are watertight: open
// grid edges are resampled from the control curves so neighbouring pieces share exact edge
// points, open ends get caps from those points, poles are exact, and the caps' unchecked
// fallback is refused.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "orvacad-jcd/model.hpp"
#include "ov-api/error.hpp"
#include "ov-geometry/contour_triangulation.hpp"
#include "ov-geometry/point.hpp"
#include "ov-geometry/surface_export.hpp"

namespace ov::api {

// The sampling description of a JCD Surface: its grid size, end flags, closures, subdivisions
// and orientation as the geometry functions take them.
geometry::SurfaceGrid surface_grid_of(const ov::jcd::Surface& surface);

inline constexpr std::uint64_t kNativeMeshVertexLimit = 1'000'000;
inline constexpr std::uint64_t kNativeMeshIndexLimit = 6'000'000;

// Working mesh of one call: 16-byte vertices (fourth word 0) and triangle indices.
struct NativeMeshAccumulator {
  std::vector<ov::jcd::JcdPoint> vertices;
  std::vector<std::uint32_t> indices;

  ApiResult<void> append_grid_mesh(std::span<const ov::geometry::Point3f> points,
                                   std::span<const std::array<std::uint64_t, 3>> triangles);
  ApiResult<void> append_triangles(std::span<const ov::geometry::Triangle3f> triangles);
};

// The result Facet: the source's header with flags bits 16-18 set to 0b011.
ApiResult<ov::jcd::JcdObject> finish_native_facet(NativeMeshAccumulator accumulator,
                                                  const ov::jcd::JcdObject& source);

struct SurfacePoles {
  std::uint32_t present = 0;
  ov::geometry::Point3f first;
  ov::geometry::Point3f second;
};

ApiResult<ov::jcd::JcdObject> native_block_mesh(const ov::jcd::JcdObject& object);
ApiResult<ov::jcd::JcdObject> native_block_production_mesh(const ov::jcd::JcdObject& object);
ApiResult<ov::jcd::JcdObject> native_surface_mesh(const ov::jcd::JcdObject& object, bool caps);
// mode 1 reduces the sampled mesh within `tolerance`; other modes keep it as sampled.
ApiResult<ov::jcd::JcdObject> native_surface_production_mesh(const ov::jcd::JcdObject& object,
                                                             const SurfacePoles& poles,
                                                             std::uint32_t mode, double tolerance);

// A closed boundary sampled at `subdivision`, its last point set exactly to its first.
ApiResult<std::vector<ov::geometry::Point3f>> production_boundary_samples(
    std::span<const ov::geometry::Point3f> controls, std::uint32_t subdivision);
// One edge curve of a surface grid; a collapsed edge (all controls equal) gives copies of its
// point, and a count that is not positive is refused.
ApiResult<std::vector<ov::geometry::Point3f>> surface_edge_samples(
    std::span<const ov::geometry::Point3f> controls, std::uint32_t start_flag,
    std::uint32_t end_flag, std::uint32_t closed, std::uint32_t subdivision);

}  // namespace ov::api
