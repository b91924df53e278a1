#include "ov-solid/brep_solid_mesh.hpp"

#include <cmath>

#include "ov-geometry/brep_shell.hpp"
#include "ov-geometry/nurbs_surface.hpp"
#include "ov-solid/backend.hpp"
#include "ov-solid/native_mesh.hpp"
#include "ov-solid/planar_region.hpp"

namespace ov::solid {
namespace {

// The nearest f32 value (ties to even) as f64. GCC 12's SLP vectoriser turns three such round
// trips of x, y and z written side by side into the identity for two of them; the volatile
// store keeps every rounding.
double round_to_f32(double v) {
  volatile const float f = static_cast<float>(v);
  return static_cast<double>(f);
}

}  // namespace

std::expected<SolidMesh, SolidError> brep_solid_mesh(const ov::geometry::Brep& brep) {
  if (auto shell = ov::geometry::brep::check_shell(brep); !shell) {
    return solid_failure(shell.error().message);
  }
  std::vector<Point3> positions;
  std::vector<Triangle> triangles;
  for (const ov::geometry::BrepFace& face : brep.faces) {
    std::vector<Ring> rings;
    rings.reserve(1 + face.inner_loops.size());
    rings.push_back(face.outer_loop);
    rings.insert(rings.end(), face.inner_loops.begin(), face.inner_loops.end());
    auto region = repair_planar_region(rings);
    if (!region) return std::unexpected(region.error());
    if (triangles.size() + region->triangles.size() > kMaxBrepTriangles) {
      return solid_failure("B-rep exceeds triangle budget");
    }
    const auto surface = ov::geometry::nurbs_surface::ValidSurface::check(face.surface);
    if (!surface) return solid_failure(surface.error().message);
    const auto base = static_cast<std::uint32_t>(positions.size());
    for (const Point2& uv : region->points) {
      auto p = surface->evaluate(uv);
      if (!p) return solid_failure(p.error().message);
      positions.push_back(*p);
    }
    for (const auto& t : region->triangles) {
      if (face.reversed) {
        triangles.push_back({base + t[0], base + t[2], base + t[1]});
      } else {
        triangles.push_back({base + t[0], base + t[1], base + t[2]});
      }
    }
  }
  auto mesh = build_native_mesh(positions, triangles, kMaxBrepTriangles);
  if (!mesh) return mesh;
  if (auto ok = check_backend_solid(*mesh); !ok) return std::unexpected(ok.error());
  return mesh;
}

std::expected<SolidMesh, SolidError> brep_solid_mesh_checked(const ov::geometry::Brep& brep,
                                                             double storage_error) {
  if (!std::isfinite(storage_error) || storage_error < 0.0001 || storage_error > 0.1) {
    return solid_failure("B-rep storage error must be 0.0001..0.1 mm");
  }
  auto mesh = brep_solid_mesh(brep);
  if (!mesh) return mesh;
  for (Point3& p : mesh->positions) {
    // B-rep coordinates are bounded far inside the f32 range (|c| <= 1e12), so the
    // conversion is defined; a value beyond it would round to infinity and fail below.
    const Point3 r{round_to_f32(p.x), round_to_f32(p.y), round_to_f32(p.z)};
    const double dx = r.x - p.x, dy = r.y - p.y, dz = r.z - p.z;
    const double moved = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!std::isfinite(moved) || moved > storage_error) {
      return solid_failure("B-rep exceeds chosen f32 storage error");
    }
    p = r;
  }
  if (auto ok = check_backend_solid(*mesh); !ok) return std::unexpected(ok.error());
  return mesh;
}

}  // namespace ov::solid
