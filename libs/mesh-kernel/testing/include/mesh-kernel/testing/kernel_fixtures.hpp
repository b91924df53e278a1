#pragma once
// Small solids for the kernel tests and one whole-structure checker.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "mesh-kernel/impl_mesh.hpp"
#include "mesh-kernel/solid.hpp"

namespace ov::kernel::test {

using Tris = std::vector<impl_mesh::TriangleVerts>;

// A solid from positions and triangles: halfedges built and paired, one TriRef per face
// (mesh id 1, coplanar id = face index), bbox of the positions.
inline Solid make_solid(std::vector<Vec3> positions, const Tris& tris) {
  Solid s;
  s.vert_pos = std::move(positions);
  impl_mesh::create_halfedges(s, tris);
  for (std::size_t f = 0; f < tris.size(); ++f)
    s.tri_ref.push_back({1, 1, -1, static_cast<std::int32_t>(f)});
  for (const Vec3& p : s.vert_pos) s.bbox.unite(p);
  return s;
}

// The unit cube [0,1]^3 as 12 outward triangles (reversed: every face turned inward).
inline Solid unit_cube(bool reversed = false, Vec3 offset = {}) {
  std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                         {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (Vec3& v : p) v = v + offset;
  Tris t = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
            {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  if (reversed)
    for (auto& tri : t) std::swap(tri[1], tri[2]);
  return make_solid(std::move(p), t);
}

// Two disjoint outward tetrahedra; the second uses vertices 4..7.
inline Solid two_tetrahedra() {
  std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                         {5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {5, 0, 1}};
  Tris t = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}, {4, 6, 5}, {4, 5, 7}, {5, 6, 7}, {4, 7, 6}};
  return make_solid(std::move(p), t);
}

inline void expect_near(Vec3 actual, Vec3 expected, double tol) {
  EXPECT_NEAR(actual.x, expected.x, tol);
  EXPECT_NEAR(actual.y, expected.y, tol);
  EXPECT_NEAR(actual.z, expected.z, tol);
}

// Checks the halfedge invariants of a solid: whole faces, one TriRef per face, and for
// every live halfedge a mutual pair running the other way between in-range vertices.
inline void expect_valid_solid(const Solid& s) {
  ASSERT_EQ(s.halfedge.size() % 3, 0u);
  EXPECT_EQ(s.tri_ref.size(), s.halfedge.size() / 3);
  const auto nv = static_cast<std::int32_t>(s.vert_pos.size());
  const auto nh = static_cast<std::int32_t>(s.halfedge.size());
  for (std::int32_t h = 0; h < nh; ++h) {
    const Halfedge& e = s.halfedge[h];
    if (e.start_vert < 0) continue;
    ASSERT_LT(e.start_vert, nv) << "halfedge " << h;
    ASSERT_LT(e.end_vert, nv) << "halfedge " << h;
    ASSERT_GE(e.paired_halfedge, 0) << "halfedge " << h;
    ASSERT_LT(e.paired_halfedge, nh) << "halfedge " << h;
    const Halfedge& p = s.halfedge[e.paired_halfedge];
    EXPECT_EQ(p.paired_halfedge, h) << "halfedge " << h;
    EXPECT_EQ(p.start_vert, e.end_vert) << "halfedge " << h;
    EXPECT_EQ(p.end_vert, e.start_vert) << "halfedge " << h;
    EXPECT_EQ(s.halfedge[next_halfedge(h)].start_vert, e.end_vert) << "halfedge " << h;
  }
}

}  // namespace ov::kernel::test

namespace ov::kernel::test {

// The surface of the cube [0, k]^3 cut into k x k unit squares per side, two outward
// triangles each: a closed manifold with 6k^2 + 2 vertices.
inline Solid grid_cube(int k) {
  std::vector<Vec3> pos;
  std::map<std::array<int, 3>, std::uint32_t> index;
  auto vert = [&](std::array<int, 3> p) {
    const auto [it, fresh] = index.emplace(p, static_cast<std::uint32_t>(pos.size()));
    if (fresh) pos.push_back({double(p[0]), double(p[1]), double(p[2])});
    return it->second;
  };
  Tris tris;
  for (int axis = 0; axis < 3; ++axis) {
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (const int side : {0, k}) {
      for (int i = 0; i < k; ++i) {
        for (int j = 0; j < k; ++j) {
          std::array<int, 3> c[4];
          for (int q = 0; q < 4; ++q) {
            c[q][axis] = side;
            c[q][u] = i + (q == 1 || q == 2);
            c[q][v] = j + (q >= 2);
          }
          // (u, v) turns counter-clockwise about +axis: keep it on the far side, flip it on the
          // near side, so every triangle faces out.
          const std::uint32_t a = vert(c[0]), b = vert(c[1]), cc = vert(c[2]), d = vert(c[3]);
          if (side == k) {
            tris.push_back({a, b, cc});
            tris.push_back({a, cc, d});
          } else {
            tris.push_back({a, cc, b});
            tris.push_back({a, d, cc});
          }
        }
      }
    }
  }
  return make_solid(std::move(pos), tris);
}

}  // namespace ov::kernel::test
