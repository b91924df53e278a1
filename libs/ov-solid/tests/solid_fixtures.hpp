#pragma once
// Small meshes shared by the solid backend's tests.

#include "ov-solid/representation.hpp"

namespace ov::solid::fixtures {

// (0,0,0), (1,0,0), (0,1,0), (0,0,1), outward; volume 1/6.
inline SolidMesh tetrahedron() {
  return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
          {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}};
}

// Appends an axis-aligned cube [lo, lo + size]^3 as 8 vertices and 12 triangles, facing
// outward or inward.
inline void add_cube(SolidMesh& mesh, Point3 lo, double size, bool outward = true) {
  const auto base = static_cast<std::uint32_t>(mesh.positions.size());
  for (int i = 0; i < 8; ++i) {
    mesh.positions.push_back({lo.x + ((i & 1) ? size : 0.0), lo.y + ((i & 2) ? size : 0.0),
                              lo.z + ((i & 4) ? size : 0.0)});
  }
  const Triangle faces[12] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                              {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (Triangle t : faces) {
    if (!outward) std::swap(t[1], t[2]);
    mesh.triangles.push_back({base + t[0], base + t[1], base + t[2]});
  }
}

inline SolidMesh cube(Point3 lo = {0, 0, 0}, double size = 1.0) {
  SolidMesh m;
  add_cube(m, lo, size);
  return m;
}

// The unit cube whose top face (z = 1) has an extra vertex M = (0.5, 0, 1) on its edge
// (0,0,1)-(1,0,1), which the side face y = 0 does not have: that edge is open on both sides.
inline SolidMesh box_with_top_edge_vertex() {
  SolidMesh m = cube();
  // Vertices: 4 = (0,0,1), 5 = (1,0,1), 6 = (0,1,1), 7 = (1,1,1); M = 8.
  m.positions.push_back({0.5, 0, 1});
  // Top was (4,5,6), (5,7,6); now 4-M-5 along y = 0.
  m.triangles[2] = {4, 8, 6};
  m.triangles[3] = {8, 7, 6};
  m.triangles.push_back({8, 5, 7});
  return m;
}

}  // namespace ov::solid::fixtures
