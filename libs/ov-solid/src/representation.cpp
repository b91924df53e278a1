/*
 * Checks that an indexed triangle mesh is a closed, consistently wound solid with positive volume,
 * and computes that volume. Validation stops at the first broken rule and returns it as an error.
 * The checks run from cheap to dependent: counts, finite positions, then indices, which must be in
 * range before any triangle's corners are read. Edge pairing, vertex use and volume come last
 * because they rely on those earlier results.
 */
#include "ov-solid/representation.hpp"

#include <cmath>

#include <fmt/format.h>

#include "mesh_rules.hpp"
#include "ov-solid/edge_table.hpp"

namespace ov::solid {
namespace {

constexpr auto fail = solid_failure;

bool finite(const Point3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

}  // namespace

// Sums signed tetrahedra from the first vertex to each triangle, so faces touching that vertex add
// zero. With the apex at the origin, face (1,0,0), (0,1,0), (0,0,1) gives triple 1 and volume 1/6;
// reversing the winding negates it. Indices are not checked here, so they must already be in
// range.
double mesh_signed_volume(const SolidMesh& mesh) {
  const Point3 o = mesh.positions.empty() ? Point3{} : mesh.positions.front();
  double sum = 0.0;
  for (const Triangle& t : mesh.triangles) {
    const Point3& pa = mesh.positions[t[0]];
    const Point3& pb = mesh.positions[t[1]];
    const Point3& pc = mesh.positions[t[2]];
    const double ux = pa.x - o.x, uy = pa.y - o.y, uz = pa.z - o.z;
    const double vx = pb.x - o.x, vy = pb.y - o.y, vz = pb.z - o.z;
    const double wx = pc.x - o.x, wy = pc.y - o.y, wz = pc.z - o.z;
    const double triple =
        ux * (vy * wz - vz * wy) + uy * (vz * wx - vx * wz) + uz * (vx * wy - vy * wx);
    sum += triple / 6.0;
  }
  return sum;
}

std::expected<void, SolidError> validate_solid_mesh(const SolidMesh& mesh, bool allow_empty) {
  return validate_mesh_within(mesh, allow_empty, kMaxSolidVertices, kMaxSolidTriangles);
}

std::expected<void, SolidError> validate_mesh_within(const SolidMesh& mesh, bool allow_empty,
                                                     std::size_t max_vertices,
                                                     std::size_t max_triangles) {
  const std::size_t nv = mesh.positions.size();
  const std::size_t nt = mesh.triangles.size();
  constexpr const char* kTooSmall = "solid requires at least four vertices and triangles";
  if (allow_empty && nv == 0) {
    if (nt == 0) return {};
    return fail(kTooSmall);
  }
  if (nv < 4 || nt < 4) return fail(kTooSmall);
  if (nv > max_vertices || nt > max_triangles) {
    return fail("solid exceeds the 200000-triangle evaluation limit");
  }
  for (const Point3& p : mesh.positions) {
    if (!finite(p)) return fail("solid contains a non-finite position");
  }
  std::vector<std::uint8_t> used(nv, 0);
  for (std::size_t i = 0; i < nt; ++i) {
    const Triangle& t = mesh.triangles[i];
    if (t[0] >= nv || t[1] >= nv || t[2] >= nv) {
      return fail(fmt::format("triangle {} has an out-of-range vertex", i));
    }
    const Point3& a = mesh.positions[t[0]];
    const Point3& b = mesh.positions[t[1]];
    const Point3& c = mesh.positions[t[2]];
    const double ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
    const double fx = c.x - a.x, fy = c.y - a.y, fz = c.z - a.z;
    const double nx = ey * fz - ez * fy;
    const double ny = ez * fx - ex * fz;
    const double nz = ex * fy - ey * fx;
    // A repeated index or collinear corners give a zero normal. Squaring can also underflow: edges
    // near 1e-100 give a normal near 1e-200, whose square is 0, so such slivers are rejected too.
    if (!std::isfinite(nx) || !std::isfinite(ny) || !std::isfinite(nz) ||
        nx * nx + ny * ny + nz * nz == 0.0) {
      return fail(fmt::format("triangle {} is degenerate", i));
    }
    used[t[0]] = used[t[1]] = used[t[2]] = 1;
  }
  const EdgeTable edges = EdgeTable::build(mesh.triangles);
  for (const EdgeEntry& e : edges.entries()) {
    if (e.record.uses != 2 || e.record.balance != 0) {
      return fail(
          fmt::format("edge ({}, {}) is open, nonmanifold or inconsistently wound (({}, {}))",
                      e.key.lo, e.key.hi, e.record.uses, e.record.balance));
    }
  }
  // The edge test can't notice a vertex that no triangle references.
  for (const std::uint8_t u : used) {
    if (u == 0) return fail("solid contains isolated vertices");
  }
  const double volume = mesh_signed_volume(mesh);
  // A closed mesh wound inside out passes the edge test but sums to a negative volume here.
  if (!std::isfinite(volume) || !(volume > 0.0)) {
    return fail("solid needs positive outward-oriented volume");
  }
  return {};
}

}  // namespace ov::solid
