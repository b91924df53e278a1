#pragma once
// SolidMesh, the triangle mesh in which solids enter and leave the kernel, with its cheap
// kernel-free validation and its signed volume.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ov-geometry/transform.hpp"
#include "ov-solid/solid_error.hpp"

namespace ov::solid {

using Point3 = ov::geometry::Point3d;
// Three vertex indices; (a, b, c) faces the side from which they turn counter-clockwise.
using Triangle = std::array<std::uint32_t, 3>;

// A triangle mesh in model units (mm). Outward normal of (a, b, c): (p[b] - p[a]) x (p[c] - p[a]).
struct SolidMesh {
  std::vector<Point3> positions;
  std::vector<Triangle> triangles;
  friend bool operator==(const SolidMesh&, const SolidMesh&) = default;
};

// A borrowed mesh: the lists of a SolidMesh or of any record holding the same two lists (an
// attributed operand), read without copying them.
struct MeshView {
  std::span<const Point3> positions;
  std::span<const Triangle> triangles;

  MeshView(std::span<const Point3> p, std::span<const Triangle> t) : positions(p), triangles(t) {}
  MeshView(const SolidMesh& mesh)  // NOLINT: a SolidMesh is its own view
      : positions(mesh.positions), triangles(mesh.triangles) {}
  SolidMesh copy() const {
    return {{positions.begin(), positions.end()}, {triangles.begin(), triangles.end()}};
  }
};

// Limits of an evaluated solid mesh.
inline constexpr std::size_t kMaxSolidVertices = 600'000;
inline constexpr std::size_t kMaxSolidTriangles = 200'000;

// Signed volume: sum over triangles of ((p[a]-o) . ((p[b]-o) x (p[c]-o))) / 6, o the first
// position, each term divided by 6 before it is added, plain left-to-right sum. No triangles: 0.
// Every index must be in range (callers pass validated or kernel-exported meshes).
double mesh_signed_volume(const SolidMesh& mesh);

// Success when the mesh can be a closed, consistently wound solid of bounded size; else the
// first failing rule, checked in this order:
//   allow_empty and no vertices: success when there are no triangles either;
//   "solid requires at least four vertices and triangles";
//   "solid exceeds the 200000-triangle evaluation limit" (> 600,000 vertices or > 200,000
//     triangles; checked before anything is allocated);
//   "solid contains a non-finite position" (every vertex, used or not);
//   per triangle i in order: "triangle i has an out-of-range vertex", "triangle i is degenerate"
//     (zero or non-finite cross product);
//   the first edge in key order not used exactly once each way:
//     "edge (a, b) is open, nonmanifold or inconsistently wound ((uses, balance))";
//   "solid contains isolated vertices";
//   "solid needs positive outward-oriented volume".
// Shells are not looked at: disjoint or nested shells pass. The mesh is only read.
std::expected<void, SolidError> validate_solid_mesh(const SolidMesh& mesh, bool allow_empty);

}  // namespace ov::solid
